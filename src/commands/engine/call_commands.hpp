#pragma once
// The bodies of the interface commands of test sessions and live calls. The
// command table registers them (src/commands); each runs as its own command
// task and talks to a session only through its live-call registry entry.
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "app/events.hpp"
#include "base/result.hpp"
#include "models/agent/agent_input.hpp"
#include "models/call/live_call_snapshot.hpp"

namespace corvane {
struct AppState;
}

namespace corvane::engine {

struct TestVoiceStarted {
  std::string session_id;
  std::string call_id;
  std::string ws_url;  // ws://127.0.0.1:{port}/local/voice
  std::string token;
  std::uint32_t sample_rate = 16000;
  friend bool operator==(const TestVoiceStarted&, const TestVoiceStarted&) = default;
};
CORVANE_JSON_RECORD(TestVoiceStarted);

struct TestChatStarted {
  std::string session_id;
  std::string call_id;
  friend bool operator==(const TestChatStarted&, const TestChatStarted&) = default;
};
CORVANE_JSON_RECORD(TestChatStarted);

// What the interface needs to listen to a live telephone call.
struct MonitorListenInfo {
  std::string call_id;
  std::string ws_url;  // ws://127.0.0.1:{port}/local/monitor
  std::string token;   // serves once, within 30 s
  std::uint32_t sample_rate = 16000;
  std::uint16_t channels = 2;
  friend bool operator==(const MonitorListenInfo&, const MonitorListenInfo&) = default;
};
CORVANE_JSON_RECORD(MonitorListenInfo);

Result<TestVoiceStarted> test_voice_start(AppState& state, const TestStartRequest& request);
Result<TestChatStarted> test_chat_start(AppState& state, EventSink sink, const TestStartRequest& request);
// Hands the session one caller text, exactly as typed.
Status test_chat_send(AppState& state, const std::string& session_id, const std::string& text);
// Ends the session (`test_stopped`); nothing for an unknown or ended one.
void test_stop(AppState& state, const std::string& session_id);

// The running calls with their live phase and texts, earliest first.
std::vector<LiveCallSnapshot> active_calls(AppState& state);
// Asks the session to hang up, without waiting for it.
Status call_hangup(AppState& state, const std::string& call_id);
// A one-time listen token for a telephone call in progress, with the
// monitor socket's address; refused while the loopback listener is down.
Result<MonitorListenInfo> call_monitor_listen(AppState& state, const std::string& call_id);

extern const i18n::Text kVoiceTestServerDown;
extern const i18n::Text kWriteAMessage;
extern const i18n::Text kTestSubject;
extern const i18n::Text kActiveCallSubject;
extern const i18n::Text kMonitorServerDown;
extern const i18n::Text kMonitorNotListenable;

}  // namespace corvane::engine
