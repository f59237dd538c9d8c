#pragma once
// The voice webhook's answers by carrier call id (Twilio `CallSid`). A
// signed webhook carries no time or nonce, so the same request can come
// again: from the carrier when its first answer was lost, or from whoever
// copied it. A call id starts one session only:
//   - while that session waits for its media stream (its token not yet
//     redeemed), a repeat gets the same answer and no second session;
//   - once the stream has opened, the session has ended, or the program has
//     restarted since (the answered call ids are kept in the database for a
//     day), a repeat is refused and starts nothing.
// Requests for one call id that arrive together are answered in turn.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace corvane {
struct AppState;
}

namespace corvane::telephony {

// The right to answer one call id, held by one request at a time; let go
// when dropped.
class CallSidTurn {
 public:
  explicit CallSidTurn(std::string call_sid) : call_sid_(std::move(call_sid)) {}
  CallSidTurn(CallSidTurn&& other) noexcept : call_sid_(std::move(other.call_sid_)), held_(std::exchange(other.held_, false)) {}
  CallSidTurn& operator=(CallSidTurn&&) = delete;
  CallSidTurn(const CallSidTurn&) = delete;
  CallSidTurn& operator=(const CallSidTurn&) = delete;
  ~CallSidTurn();
  const std::string& call_sid() const { return call_sid_; }

 private:
  std::string call_sid_;
  bool held_ = true;
};

struct CallSidSeen {
  enum class Kind { fresh, waiting, used };
  Kind kind = Kind::fresh;
  std::string answer;               // waiting: the answer already given
  std::optional<CallSidTurn> turn;  // fresh: held until this request is answered
};

// Waits while another request of the call id is being answered, then says
// what this one may do. Blocking (the database).
CallSidSeen twilio_call_sid_seen(AppState& state, std::string_view call_sid);

// Keeps the answer of the session started under `turn` for its repeats, and
// the call id in the database. Blocking.
Status twilio_call_sid_answered(AppState& state, CallSidTurn turn, std::string call_id, std::string answer);
// Keeps the call id of an answer without a session in the database. Blocking.
Status twilio_call_sid_declined(AppState& state, CallSidTurn turn);

}  // namespace corvane::telephony
