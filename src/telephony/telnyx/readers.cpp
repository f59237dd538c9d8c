/*
 * Turns a Telnyx error body into a code and message, and decides from a number's record whether it
 * can send text messages. Missing or wrongly typed fields count as absent.
 */
#include "telephony/telnyx/readers.hpp"

#include "json/value.hpp"
#include "util/text.hpp"

namespace corvane::telnyx {

namespace {

// An element that is no object, a missing key and a value that is no string all give an empty
// string.
std::string trimmed_string(const json::Value& element, const char* key) {
  if (!element.is_object()) return {};
  auto it = element.find(key);
  if (it == element.end() || !it->is_string()) return {};
  return std::string(util::trim(it->get_ref<const std::string&>()));
}

}  // namespace

std::optional<std::pair<std::string, std::string>> telnyx_error_body_read(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto errors = doc->find("errors");
  if (errors == doc->end() || !errors->is_array() || errors->empty()) return std::nullopt;
  const json::Value& first = errors->front();

  std::string code;
  if (first.is_object()) {
    auto c = first.find("code");
    if (c != first.end()) {
      if (c->is_number()) {
        json::append_value(code, *c);
      } else if (c->is_string()) {
        code = c->get_ref<const std::string&>();
      }
    }
  }
  const std::string title = trimmed_string(first, "title");
  const std::string detail = trimmed_string(first, "detail");
  std::string message;
  // A code alone is enough for an answer, with an empty message.
  if (title.empty() && detail.empty()) {
    if (code.empty()) return std::nullopt;
  } else if (title.empty()) {
    message = detail;
  } else if (detail.empty()) {
    // With the title "Not found", the detail "Not found: no such number" is used alone, while "Bad
    // id" gives "Not found: Bad id".
    message = title;
  } else if (detail.starts_with(title)) {
    message = detail;
  } else {
    message = title + ": " + detail;
  }
  return std::make_pair(std::move(code), std::move(message));
}

bool telnyx_number_can_send_sms(const TelnyxNumber& number) {
  if (!number.messaging_profile_id) return false;
  const std::string_view profile = util::trim(*number.messaging_profile_id);
  if (profile.empty()) return false;
  // The profile is compared without regard to case, the status below exactly: "Unavailable" is
  // refused, and so is a status of "Active".
  if (util::ascii_lower(profile) == "unavailable") return false;
  if (!number.status) return true;
  return *number.status == "active";
}

}  // namespace corvane::telnyx
