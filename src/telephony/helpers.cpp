/*
 * Shapes number records, provisioning results and user texts for the carrier commands. Most of it
 * works on its arguments alone; the two exceptions read the watch's start function from the shared
 * state under its mutex and the stored numbers through a database lock the caller already holds.
 */
#include "telephony/helpers.hpp"

#include "db/numbers.hpp"
#include "app/app_state.hpp"
#include "json/record.hpp"
#include "util/text.hpp"

namespace corvane::telephony {

namespace texts {
CORVANE_TEXT(kTwilioNotConnected, "telephony.twilio_not_connected", "Contul Twilio nu este conectat.",
             "The Twilio account isn't connected.", "L'account Twilio non è collegato.",
             "La cuenta de Twilio no está conectada.");
}  // namespace texts

namespace {

constexpr std::size_t kListTextChars = 120;

}  // namespace

void numbers_watch_start(const App& app, std::string carrier) {
  std::function<void(const App&, std::string)> start;
  {
    // The lock covers just the copy; the function is called after its release, so a slow start or
    // one that takes the same mutex can't block here.
    std::lock_guard lock(app.state->telephony.watch_mu);
    start = app.state->telephony.numbers_watch_start;
  }
  if (start) start(app, std::move(carrier));
}

void carrier_numbers_collect(std::vector<NumberRecord> numbers, numbers::SidSet& sids) {
  for (auto& n : numbers) sids.insert(std::move(n.sid));
}

std::vector<NumberSyncResult> twilio_numbers_page_map(const std::vector<NumberRecord>& numbers,
                                                      std::string_view error) {
  std::vector<NumberSyncResult> rows;
  rows.reserve(numbers.size());
  // The false marks each row as failed.
  for (const auto& n : numbers) rows.push_back(NumberSyncResult{n.id, n.e164, false, std::string(error)});
  return rows;
}

std::vector<NumberSyncResult> twilio_not_connected_page(const std::vector<NumberRecord>& numbers) {
  return twilio_numbers_page_map(numbers, i18n::tr(texts::kTwilioNotConnected));
}

std::vector<NumberRecord> numbers_in_error(db::DbLock& db, NumberProvider carrier) {
  auto stored = db::db_numbers_by_provider(db, carrier);
  // A read failure looks the same to the caller as a carrier without failed numbers.
  if (!stored) return {};
  std::vector<NumberRecord> out;
  for (auto& n : stored.value()) {
    if (n.status == NumberStatus::error) out.push_back(std::move(n));
  }
  return out;
}

void provision_step_push(std::vector<sip::ProvisionStep>& steps, std::string_view key, std::string_view label,
                         const AppError& error) {
  steps.push_back(sip::ProvisionStep{std::string(key), std::string(label), false, error.message});
}

Result<std::string> telephony_record_to_json(sip::ProvisionReport report) {
  std::string out;
  out.reserve(128);
  json::append_text(out, report);
  return out;
}

void text_list_clean(std::vector<std::string>& texts) {
  // Built aside because the trimmed views point into the old strings, which must live until the
  // last copy is made.
  std::vector<std::string> kept;
  kept.reserve(texts.size());
  for (const auto& text : texts) {
    std::string_view t = util::trim(text);
    if (t.empty()) continue;
    std::size_t end = 0;
    // Counts characters but advances by their byte size, so no character is split: 130 two-byte
    // letters are cut to 120, which is 240 bytes.
    for (std::size_t chars = 0; end < t.size() && chars < kListTextChars; ++chars) end += util::utf8_next(t, end).size;
    kept.emplace_back(t.substr(0, end));
  }
  texts = std::move(kept);
}

void text_blank_to_none(std::optional<std::string>& text) {
  if (text && util::trim(*text).empty()) text.reset();
}

}  // namespace corvane::telephony
