#pragma once
// The live-call registry: every running call session, looked up by the
// interface (`active_calls`, monitoring, hang-up), and the call-start gate that
// keeps new calls out while an update installs.
//
// Calling order for one call:
//   call_start_gate_enter (refused: the call is not started) → session build →
//   live_call_register → release the guard (after the build returns, whatever
//   its outcome) → … → live_call_remove at teardown.
// Lock order: the gate lock before the call-map lock; no lock is held across a
// wait, a database call or a send on a session's command channel.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/live_calls_lock.hpp"
#include "base/app_error.hpp"
#include "base/result.hpp"
#include "models/call/live_call_snapshot.hpp"
#include "providers/chat_records.hpp"

namespace corvane::engine {

// What a session is doing now and the last texts of each side; the running
// session updates it, `active_calls` reads it.
struct LiveCallStateData {
  CallPhase phase = CallPhase::connecting;
  std::optional<std::string> last_caller_text;
  std::optional<std::string> last_agent_text;
};
using LiveCallState = PoisonableLock<LiveCallStateData>;

// Message of a session's command channel.
struct SessionCommand {
  enum class Kind : std::uint8_t { text, end, hangup };
  Kind kind = Kind::hangup;
  std::string text;                                 // kind text: the caller's typed text
  EndReasonKind reason = EndReasonKind::operator_hangup;  // kind end
};

// Sending end of a session's command channel. The session implements it;
// dropping the last holder closes the channel.
class SessionCommandSender {
 public:
  virtual ~SessionCommandSender() = default;
  // False once the session has ended and its receiving end is gone.
  virtual bool send(SessionCommand command) = 0;
};

struct LiveCallEntry {
  std::string session_key;                    // random UUID v4, the map key
  std::string call_id;                        // the `calls` row id
  std::optional<std::string> carrier_ref;     // from the session start request
  std::shared_ptr<SessionCommandSender> commands;
  std::shared_ptr<LiveCallState> state;       // shared with the running session
  CallSource source = CallSource::twilio;
};

class LiveCallRegistry;

// Proof that a call start passed the gate. Releasing it (explicitly or by
// destruction) lowers the count of starts in progress exactly once.
class CallStartGuard {
 public:
  CallStartGuard(CallStartGuard&& other) noexcept : registry_(std::exchange(other.registry_, nullptr)) {}
  CallStartGuard& operator=(CallStartGuard&& other) noexcept;
  CallStartGuard(const CallStartGuard&) = delete;
  CallStartGuard& operator=(const CallStartGuard&) = delete;
  ~CallStartGuard() { release(); }
  void release();

 private:
  friend class LiveCallRegistry;
  explicit CallStartGuard(LiveCallRegistry* r) : registry_(r) {}
  LiveCallRegistry* registry_;
};

struct InstallGateState {
  bool busy = false;
  std::uint64_t count = 0;
  friend bool operator==(const InstallGateState&, const InstallGateState&) = default;
};

// The two operations through which the updater closes and reopens the gate.
class InstallGate {
 public:
  virtual ~InstallGate() = default;
  virtual InstallGateState install_gate_try_close() = 0;
  virtual void install_gate_reopen() = 0;
};

class LiveCallRegistry final : public InstallGate {
 public:
  void live_call_register(LiveCallEntry entry);
  // The first entry whose call id equals `call_id`, taken out of the map.
  std::optional<LiveCallEntry> live_call_remove(std::string_view call_id);
  std::vector<LiveCallEntry> live_calls_list();
  // A copy of the entry (sender and live state shared): by call id, walking
  // the map, or by session key. None when absent or the map lock is poisoned.
  std::optional<LiveCallEntry> live_call_find(std::string_view call_id);
  std::optional<LiveCallEntry> live_call_find_session(const std::string& session_key);
  // Redeems a one-time media token: the first entry whose `carrier_ref`
  // equals `token` byte for byte has it cleared (the entry stays until its
  // session ends) and a copy comes back, without the token. None when no
  // entry holds it (unknown, used, or its session gone).
  std::optional<LiveCallEntry> server_call_lookup(std::string_view token);

  // A guard when calls may start; none while an update installs.
  std::optional<CallStartGuard> call_start_gate_enter();

  InstallGateState install_gate_try_close() override;
  void install_gate_reopen() override;

  struct TestAccess;  // lets tests poison the locks

 private:
  friend class CallStartGuard;
  struct Gate {
    std::uint64_t pending_starts = 0;
    bool installing = false;
  };
  void release_start();

  PoisonableLock<std::unordered_map<std::string, LiveCallEntry>> calls_;
  PoisonableLock<Gate> gate_;
};

// The error a refused call start becomes.
AppError call_start_refused_error();
extern const i18n::Text kCallStartRefused;

// Reads a stored call by id and converts it to its view record (numbers masked
// as the settings ask). The caller takes the settings snapshot once, before the
// collection starts, and the loader locks the database per call.
using CallViewLoader = std::function<Result<CallRecord>(const std::string& call_id)>;

// The body of `active_calls`: running calls with their live phase and texts,
// earliest start first. Entries whose call cannot be read are left out.
std::vector<LiveCallSnapshot> active_calls_collect(LiveCallRegistry& registry,
                                                   const CallViewLoader& load_view);

// One line of the transcript given to the end-of-call summary, or none.
std::optional<std::string> transcript_line(ChatRole role, std::string_view text);

}  // namespace corvane::engine
