/*
 * Reads and rewrites the voice settings of phone numbers through twilio_request_text. Errors from
 * that call are passed on unchanged; a body that does not parse becomes an unexpected-answer error
 * here. VoiceConfig stands between the two directions: voice_config_from_number fills it from a
 * number that was read, and voice_config_form turns it into the pairs to post.
 * twilio_number_save_prev_voice records what Twilio holds at that moment, so it has to finish
 * before twilio_number_set_webhooks replaces it.
 */
#include "telephony/rest/numbers.hpp"

#include "db/access.hpp"
#include "db/module_keys.hpp"
#include "db/numbers.hpp"
#include "json/record.hpp"
#include "runtime/runtime.hpp"

namespace corvane::twilio {

namespace {

// Encoding keeps a "/" or "?" in the SID inside its one path segment.
std::string number_path(std::string_view sid) { return "/IncomingPhoneNumbers/" + twilio_path_segment(sid) + ".json"; }

std::string text_or_empty(const std::optional<std::string>& text) { return text.value_or(""); }

std::string method_or_post(const std::optional<std::string>& method) {
  return method && !method->empty() ? *method : std::string("POST");
}

}  // namespace

Async<Result<std::vector<RawNumber>>> twilio_numbers_list(TwilioClient client) {
  constexpr int kPageLimit = 100;
  std::vector<RawNumber> listed;
  std::string url = twilio_account_url(client, "/IncomingPhoneNumbers.json?PageSize=1000");
  // The bound ends a chain of page links that never stops: 100 pages of 1000 make 100,000 numbers,
  // and what was gathered by then is returned as a normal result.
  for (int page = 0; page < kPageLimit; ++page) {
    auto get = twilio_request_text(client, HttpRequest::get(url), texts::kLabelNumberList);
    auto body = co_await std::move(get);
    // One failed page fails the whole listing; the pages already gathered are dropped.
    if (!body) co_return std::move(body).error();
    auto read = json::read_text<numbers::twilio::NumberPage>(body.value());
    if (!read) co_return twilio_unexpected_error(texts::kLabelNumberList, read.error().message);
    auto& numbers = read->incoming_phone_numbers;
    listed.insert(listed.end(), std::make_move_iterator(numbers.begin()), std::make_move_iterator(numbers.end()));
    const auto& next = read->next_page_uri;
    if (!next || next->empty()) break;
    // The next page stays on the account's API: the credentials go nowhere else.
    if (!next->starts_with(kAccountsPath)) {
      co_return twilio_unexpected_error(texts::kLabelNumberList, "next_page_uri: " + *next);
    }
    // The link is a path, joined to a base without a trailing "/". Its leading "/", checked above,
    // ends the host name; a link such as ".example/x" would otherwise extend the host.
    url = client.base_url + *next;
  }
  co_return listed;
}

Async<Result<RawNumber>> twilio_number_get(TwilioClient client, std::string sid) {
  // Built first, because the next statement moves client away.
  std::string url = twilio_account_url(client, number_path(sid));
  auto op = twilio_request_text(std::move(client), HttpRequest::get(std::move(url)), db::texts::kNumberSubject);
  auto body = co_await std::move(op);
  if (!body) co_return std::move(body).error();
  auto number = json::read_text<RawNumber>(body.value());
  if (!number) co_return twilio_unexpected_error(db::texts::kNumberSubject, number.error().message);
  co_return std::move(number).value();
}

std::vector<std::pair<std::string, std::string>> voice_config_form(const VoiceConfig& config) {
  return {{"VoiceUrl", config.voice_url},
          {"VoiceMethod", config.voice_method},
          {"StatusCallback", config.status_callback},
          {"StatusCallbackMethod", config.status_callback_method},
          {"VoiceApplicationSid", config.voice_application_sid},
          {"TrunkSid", config.trunk_sid}};
}

Async<Result<RawNumber>> twilio_number_set_webhooks(TwilioClient client, std::string sid, VoiceConfig config) {
  HttpRequest request = HttpRequest::post(twilio_account_url(client, number_path(sid)));
  request.bytes(twilio_form_body(voice_config_form(config)), "application/x-www-form-urlencoded");
  auto op = twilio_request_text(std::move(client), std::move(request), db::texts::kNumberSubject);
  auto body = co_await std::move(op);
  if (!body) co_return std::move(body).error();
  auto number = json::read_text<RawNumber>(body.value());
  if (!number) co_return twilio_unexpected_error_no_label(number.error().message);
  co_return std::move(number).value();
}

bool voice_config_worth_keeping(const VoiceConfig& config) {
  return !config.voice_application_sid.empty() || !config.trunk_sid.empty();
}

Async<void> twilio_number_save_prev_voice(TwilioClient client, runtime::Runtime& rt, std::shared_ptr<db::DbLock> db,
                                          std::string sid) {
  auto get = twilio_number_get(std::move(client), sid);
  auto number = co_await std::move(get);
  if (!number) co_return;
  VoiceConfig config = voice_config_from_number(number.value());
  // A number already on the configuration of twilio_voice_webhook has neither SID and stops here,
  // so a second run does not replace the stored original with the application's own URLs.
  if (!voice_config_worth_keeping(config)) co_return;
  std::string key = db::keys::twilio_prev_voice_key(sid);
  // The lambda refers to db, key and config in this coroutine's frame, so the frame has to outlive
  // the job; that is why the job is awaited and not left to run alone.
  auto store = rt.spawn_blocking([&db, &key, &config] { return db::db_setting_update_map(*db, key, config); });
  auto stored = co_await std::move(store);
  (void)stored;  // a failed save leaves the stored configuration as it was
}

VoiceConfig voice_config_from_number(const RawNumber& number) {
  // The values go in by position: URL, method, status URL, status method, application SID, trunk
  // SID. They are all strings, so two swapped ones would still compile.
  return VoiceConfig{text_or_empty(number.voice_url),
                     method_or_post(number.voice_method),
                     text_or_empty(number.status_callback),
                     method_or_post(number.status_callback_method),
                     text_or_empty(number.voice_application_sid),
                     text_or_empty(number.trunk_sid)};
}

VoiceConfig voice_config_cleared() { return VoiceConfig{"", "POST", "", "POST", "", ""}; }

VoiceConfig twilio_voice_webhook(std::string_view base) {
  return VoiceConfig{std::string(base) + "/twilio/voice", "POST", std::string(base) + "/twilio/status", "POST", "",
                     ""};
}

}  // namespace corvane::twilio
