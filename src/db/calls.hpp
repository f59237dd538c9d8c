#pragma once
// The calls table: the column list every call query selects, the row reader,
// and the writes of a call's life (insert, clock, finish, summary, webhook
// result) plus the start-up recovery of calls left live. Every
// function runs on the caller's connection under the database lock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/lock.hpp"
#include "i18n/text.hpp"
#include "models/call/call_record.hpp"

namespace corvane::db {

namespace texts {
extern const i18n::Text kCallSubject;
extern const i18n::Text kCallIdTaken;
extern const i18n::Text kCallIdExhausted;
extern const i18n::Text kCallAppStopped;
}  // namespace texts

// "c.id, c.agent_id, ..., c.outcome_reason, <after-call failure expression>".
const std::string& call_columns();
// The 27th column on its own: true when the latest after-call run failed.
const std::string& call_after_call_failed_expr();
// The failed test of one after-call run row `r`: it ended in error or was
// interrupted, or a step failed or has an unknown result and no later step
// of the same tool on the same server succeeded. The after-call history
// uses the same text.
const std::string& after_call_run_failed_test();
// Reads a row whose columns are call_columns(), by position.
Result<CallRecord> call_from_row(const Row& row);
// The not-found error of a call.
AppError call_not_found();

Result<CallRecord> calls_get_by_id(Connection& conn, std::string_view id);

struct NewCall {
  std::optional<std::string> id;  // none: a new id is made
  std::optional<std::string> agent_id;
  std::string agent_name;
  CallSource source = CallSource::twilio;
  CallDirection direction = CallDirection::inbound;
  std::optional<std::string> from_number;
  std::optional<std::string> to_number;
  std::optional<EngineSnapshot> engine;
  std::int64_t started_at = 0;
  std::optional<std::string> trunk;
  std::optional<std::string> forwarded_from;
};

struct CallFinish {
  CallStatus status = CallStatus::resolved;
  std::int64_t ended_at = 0;
  std::optional<double> cost_usd;
  std::optional<std::string> error;
  std::optional<CallLatency> latency;
  std::optional<std::string> recording_path;     // none keeps the stored path
  std::optional<CallEndReason> end_reason;       // none keeps the stored reason
};

// The mode of a snapshot: all local, all cloud, or hybrid.
std::optional<EngineMode> call_mode_of(const std::optional<EngineSnapshot>& engine);

Result<CallRecord> calls_insert(Connection& conn, const NewCall& call);
// The same with the generator of ids made for tests.
Result<CallRecord> calls_insert_with(Connection& conn, const NewCall& call,
                                     const std::function<std::string()>& new_id);
Status calls_set_clock(Connection& conn, std::string_view id, const CallClock& clock);
Result<CallRecord> calls_finish(Connection& conn, std::string_view id, const CallFinish& finish);
Status calls_set_summary(Connection& conn, std::string_view id, const std::optional<std::string>& summary,
                         const std::vector<ExtractedField>& extracted);
Status calls_set_webhook_status(Connection& conn, std::string_view id, const WebhookDelivery& delivery);
struct LiveCallsRecovery {
  std::int64_t closed = 0;  // calls closed as an error
  std::int64_t owned = 0;   // calls left to the live process running them
};
// Closes as an error every call still live whose owner is gone (a crash or
// forced exit): a call whose owner lock in the data folder `data_root` a live
// process holds is left as it is. An empty root checks no owner.
Result<LiveCallsRecovery> calls_recover_live(Connection& conn, const std::filesystem::path& data_root);

// The written forms under which the call's numbers may appear in a text, each
// with its masked form, longest form first. `variants` gives the written
// forms of one number.
using PhoneVariants = std::function<std::vector<std::string>(std::string_view number)>;
Result<std::vector<std::pair<std::string, std::string>>> calls_numbers_by_id(Connection& conn, std::string_view id,
                                                                              const PhoneVariants& variants);

// --- accesses (one hold of the lock each) ----------------------------------
Result<CallRecord> db_call_insert(DbLock& lock, const NewCall& call);
Result<CallRecord> db_call_finish(DbLock& lock, std::string_view id, const CallFinish& finish);
Status db_call_summary_set(DbLock& lock, std::string_view id, const std::optional<std::string>& summary,
                           const std::vector<ExtractedField>& extracted);
Status db_call_webhook_status_set(DbLock& lock, std::string_view id, const WebhookDelivery& delivery);
Status db_call_clock_set(DbLock& lock, std::string_view id, const CallClock& clock);
// Recovery at start-up; logs the numbers of calls closed and left.
Result<LiveCallsRecovery> db_calls_recover_live(DbLock& lock, const std::filesystem::path& data_root);
Result<CallRecord> db_call_get(DbLock& lock, std::string_view id);
Result<std::optional<std::string>> db_call_caller_number(DbLock& lock, std::string_view id);
// The ids among `ids` whose call is live, in the given order.
Result<std::vector<std::string>> db_calls_live_of(DbLock& lock, const std::vector<std::string>& ids);

}  // namespace corvane::db
