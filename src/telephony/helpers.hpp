#pragma once
// Small operations the carrier commands and their neighbours share: the
// identifiers of the stored numbers, failed rows of a webhook sync, the
// numbers the number watch repairs, a failed step of a carrier report and
// the report as JSON text, and two clean-ups of the agent validation. Plain
// functions without state; only numbers_in_error reaches the database.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/lock.hpp"
#include "i18n/text.hpp"
#include "app/app_state_handle.hpp"
#include "models/enums.hpp"
#include "models/numbers/carrier_lists.hpp"
#include "models/numbers/number_record.hpp"
#include "models/services/service_status.hpp"
#include "models/sip/sip_status.hpp"

namespace corvane::telephony {

using numbers::NumberRecord;
using services::NumberSyncResult;

namespace texts {
extern const i18n::Text kTwilioNotConnected;  // "The Twilio account isn't connected."
}  // namespace texts

// Starts one pass of the number watch over the carrier's numbers ("twilio",
// "telnyx", "zadarma") without waiting for it, when the watch is built in.
void numbers_watch_start(const App& app, std::string carrier);

// Inserts every number's `sid` into the set (the numbers are consumed).
void carrier_numbers_collect(std::vector<NumberRecord> numbers, numbers::SidSet& sids);

// One failed row per number, in order, each with a copy of `error`.
std::vector<NumberSyncResult> twilio_numbers_page_map(const std::vector<NumberRecord>& numbers,
                                                      std::string_view error);
// The same with "The Twilio account isn't connected." in the interface
// language of the moment.
std::vector<NumberSyncResult> twilio_not_connected_page(const std::vector<NumberRecord>& numbers);

// The carrier's stored numbers whose status is `error`, in stored order; a
// database failure gives none.
std::vector<NumberRecord> numbers_in_error(db::DbLock& db, NumberProvider carrier);

// Appends a failed step: the key and label, and the error's message as its
// detail (the code is not kept).
void provision_step_push(std::vector<sip::ProvisionStep>& steps, std::string_view key, std::string_view label,
                         const AppError& error);
// The report as compact JSON (`ok`, then `steps`).
Result<std::string> telephony_record_to_json(sip::ProvisionReport report);

// Each text trimmed at both ends and cut to its first 120 characters; texts
// empty after trimming are left out; order kept.
void text_list_clean(std::vector<std::string>& texts);
// A present text that is empty after trimming becomes absent; any other is
// left as it is (not trimmed).
void text_blank_to_none(std::optional<std::string>& text);

}  // namespace corvane::telephony
