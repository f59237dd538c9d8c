#pragma once
// Answers of the commands that open a live channel to the core: a voice or
// chat test of an agent and listening to a live call, with the refusals of
// those commands.
#include <cstdint>
#include <string>
#include <string_view>

#include "i18n/text.hpp"
#include "json/record.hpp"
#include "base/app_error.hpp"

namespace corvane {

extern const i18n::Text kVoiceTestServerDown;
extern const i18n::Text kMonitorServerDown;
extern const i18n::Text kMonitorNotPhoneCall;

// Rate of the 16-bit mono audio on the test and monitor sockets.
inline constexpr std::uint32_t kLiveSocketSampleRate = 16000;

// Answer of `test_voice_start`.
struct VoiceTestStart {
  std::string session_id;
  std::string call_id;
  std::string ws_url;
  std::string token;
  std::uint32_t sample_rate = kLiveSocketSampleRate;
  bool operator==(const VoiceTestStart&) const = default;
};
CORVANE_JSON_RECORD(VoiceTestStart);

// Answer of `test_chat_start`.
struct ChatTestStart {
  std::string session_id;
  std::string call_id;
  bool operator==(const ChatTestStart&) const = default;
};
CORVANE_JSON_RECORD(ChatTestStart);

// Answer of `call_monitor_listen`: two channels, caller and agent.
struct MonitorListen {
  std::string call_id;
  std::string ws_url;
  std::string token;
  std::uint32_t sample_rate = kLiveSocketSampleRate;
  std::uint16_t channels = 2;
  bool operator==(const MonitorListen&) const = default;
};
CORVANE_JSON_RECORD(MonitorListen);

// The socket addresses on the local HTTP server (always the loopback address).
std::string voice_test_ws_url(std::uint16_t port);
std::string monitor_ws_url(std::uint16_t port);

VoiceTestStart voice_test_start(std::string session_id, std::string call_id, std::uint16_t port,
                                std::string token);
MonitorListen monitor_listen(std::string call_id, std::uint16_t port, std::string token);

// Refusals, in the interface language.
AppError voice_test_server_down_error();
AppError monitor_server_down_error();
// The call has ended or is a test: code `not_found`.
AppError monitor_not_phone_call_error();

}  // namespace corvane
