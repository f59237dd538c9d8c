#pragma once
// The last stage of a call session: stops what still runs for the call,
// prices it, writes the final call row (through the call's ordered writer,
// behind its turn inserts), removes it from the live-call registry,
// announces the end (`call:ended`, `data:changed`, a notification for failed
// calls, alerts), asks the model for the summary and the verdict, sends the
// post-call webhook and hands the call to after-call processing. It never
// fails as a whole: each step logs its failure and the next one runs, except
// that a failed final write ends it right after the alerts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/hooks/call_end_hooks.hpp"
#include "engine/session/session.hpp"
#include "models/call/call_cost.hpp"

namespace corvane::engine {

// The session's teardown, as `EngineEnv::teardown` runs it.
boost::asio::awaitable<void> call_session_teardown(std::unique_ptr<CallSession> session, CallStatus status,
                                                   std::optional<std::string> note, CallEndReason reason);

// What the call used, in the form the price table prices.
CallUsage session_usage(const CallSession& s);

// The alerts of a finished real call: its provider failure, else its error,
// else a clear after a call that worked and one fallback alert per stage and
// failed provider. Raised through the call-end hooks.
void call_end_alerts(CallSession& s, CallStatus status, const std::optional<std::string>& note, bool rescued,
                     const std::vector<StageSwitchNotice>& switches);

// The alerts `call_end_alerts` raises, without raising them; `clear` tells
// whether (and with which flag) the pending alerts are cleared first.
struct CallEndAlerts {
  std::optional<bool> clear;
  std::vector<CallAlert> raise;
};
CallEndAlerts call_end_alerts_plan(const std::optional<SessionError>& failure, std::uint32_t agent_replies,
                                   CallStatus status, const std::optional<std::string>& note, bool rescued,
                                   const std::vector<StageSwitchNotice>& switches);

// The summary step: asks, reads and stores the summary, the extracted fields
// and (for `resolved` and `hangup`) the verdict, in the row and in `call`.
boost::asio::awaitable<void> call_summary_run(CallSession& s, CallStatus status, CallRecord& call);

// Stores an outcome and its reason in the row (a failure is logged) and in
// `call` whatever the write gave.
boost::asio::awaitable<void> call_verdict_store(CallSession& s, CallRecord& call, CallOutcome outcome,
                                                std::optional<std::string> reason);

// The status as the end-of-call log line writes it ("Resolved", ...).
std::string_view call_status_log_word(CallStatus status);

extern const i18n::Text kCallFailedTitle;
extern const i18n::Text kUnknownError;

}  // namespace corvane::engine
