#pragma once
// What the session's ticks decide on their own: keypad batching, the level
// meter, the end of a barge-in pause, the closing action, the maximum
// duration and the silence rules (100 ms), and the filler check (20 ms);
// the engine's own way of ending a call.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "engine/session/session.hpp"

namespace corvane::engine {

// The 100 ms step. A transfer that fell due comes back for the session task
// to carry out (the only wait of the housekeeping).
std::optional<closing::Transfer> session_housekeeping(CallSession& s);
// The instant before which housekeeping would change nothing for a call
// without caller audio, keypad digits, a barge-in pause or a closing
// action: the end of its maximum duration. None while it has work on every
// run. A step added to the housekeeping must be reflected here.
std::optional<runtime::TimePoint> session_housekeeping_quiet_until(const CallSession& s);
// Hands the call over; the call then ends as `transferred`, or as `error`
// when the transfer failed.
boost::asio::awaitable<void> closing_transfer_run(CallSession& s, closing::Transfer transfer);

// The engine ends the call: the goodbye first when there is one (skipped
// without voice output when `skip_goodbye` says so).
void session_end_call(CallSession& s, CallStatus status, CallEndReason reason, bool skip_goodbye);
// The collected keypad digits become one caller line.
void session_dtmf_flush(CallSession& s);
// Where in the conversation something happened ("after the line …").
std::string session_context_quote(const CallSession& s);
// The second half of the 20 ms tick: plays a filler while a reply is prepared.
void session_filler_check(CallSession& s);

}  // namespace corvane::engine
