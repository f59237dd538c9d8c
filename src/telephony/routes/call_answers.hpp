#pragma once
// The voice webhook's answers by what names a request: the carrier's call id
// (Twilio `CallSid`, when it has the carrier's form) and what the carrier
// signed (the URL as signed and the signature). A signed webhook carries no
// time or nonce, so the same request can come again: from the carrier when
// its first answer was lost, or from whoever copied it, and spelled anew
// (the signature leaves names and values unseparated and repeats uncounted,
// so a field repeated or a character moved across a name's end signs the
// same). One call id, or one signature, starts one session only:
//   - while that session waits for its media stream (its token not yet
//     redeemed), a repeat gets the same answer and no second session;
//   - once the stream has opened, the session has ended, or the program has
//     restarted since (what was answered is kept in the database as long
//     as the calls are), a repeat is refused and starts nothing.
// Requests that share a call id or a signature and arrive together are
// answered in turn.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace corvane {
struct AppState;
}

namespace corvane::telephony {

// The right to answer one request's names, held by one request at a time;
// let go when dropped.
class VoiceRequestTurn {
 public:
  explicit VoiceRequestTurn(std::vector<std::string> keys) : keys_(std::move(keys)) {}
  VoiceRequestTurn(VoiceRequestTurn&& other) noexcept
      : keys_(std::move(other.keys_)), held_(std::exchange(other.held_, false)) {}
  VoiceRequestTurn& operator=(VoiceRequestTurn&&) = delete;
  VoiceRequestTurn(const VoiceRequestTurn&) = delete;
  VoiceRequestTurn& operator=(const VoiceRequestTurn&) = delete;
  ~VoiceRequestTurn();
  const std::vector<std::string>& keys() const { return keys_; }

 private:
  std::vector<std::string> keys_;
  bool held_ = true;
};

struct VoiceRequestSeen {
  enum class Kind { fresh, waiting, used };
  Kind kind = Kind::fresh;
  std::string answer;                    // waiting: the answer already given
  std::optional<VoiceRequestTurn> turn;  // fresh: held until this request is answered
};

// The key kept for what the carrier signed: its SHA-256, marked so that no
// call id reads the same.
std::string twilio_signed_key(std::string_view signed_as);

// Waits while another request with the call id (empty: none) or the same
// signed text is being answered, then says what this one may do. Blocking
// (the database).
VoiceRequestSeen twilio_voice_request_seen(AppState& state, std::string_view call_sid, std::string_view signed_as);

// Keeps the answer of the session started under `turn` for its repeats, and
// the request's names in the database. Blocking.
Status twilio_voice_request_answered(AppState& state, VoiceRequestTurn turn, std::string call_id, std::string answer);
// Keeps the names of a request answered without a session in the database.
// Blocking.
Status twilio_voice_request_declined(AppState& state, VoiceRequestTurn turn);

}  // namespace corvane::telephony
