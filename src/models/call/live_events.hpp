#pragma once
// Payloads of the live-call events (`call:started`, `call:turn`,
// `call:partial`, `call:state`, `call:ended`, `call:level`, `call:audio`) and
// the messages of the voice-test and monitor sockets.
//
// Event payloads are general values, so their keys come out in ascending byte
// order. `call:level` and `call:audio` run many times a second per call and
// are also written straight to text, keys already in that order.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "json/record.hpp"
#include "models/call/call_record.hpp"
#include "models/call/call_turn.hpp"
#include "models/enums.hpp"

namespace corvane {

struct CallStartedEvent {
  CallRecord call;
  bool operator==(const CallStartedEvent&) const = default;
};
CORVANE_JSON_RECORD(CallStartedEvent);

struct CallTurnEvent {
  std::string call_id;
  CallTurn turn;
  bool operator==(const CallTurnEvent&) const = default;
};
CORVANE_JSON_RECORD(CallTurnEvent);

struct CallPartialEvent {
  std::string call_id;
  TurnRole role = TurnRole::caller;
  std::string text;  // the partial transcript so far
  bool operator==(const CallPartialEvent&) const = default;
};
CORVANE_JSON_RECORD(CallPartialEvent);

struct CallStateEvent {
  std::string call_id;
  CallPhase phase = CallPhase::connecting;
  std::optional<std::string> detail;
  bool operator==(const CallStateEvent&) const = default;
};
CORVANE_JSON_RECORD(CallStateEvent);

// The values the engine stores for the call when it ends.
struct CallEndedEvent {
  std::string call_id;
  CallSource source = CallSource::twilio;
  CallStatus status = CallStatus::resolved;
  std::int64_t duration_ms = 0;
  std::optional<std::string> error;
  std::optional<CallEndReason> end_reason;
  bool operator==(const CallEndedEvent&) const = default;
};
CORVANE_JSON_RECORD(CallEndedEvent);

struct CallLevelEvent {
  std::string call_id;
  float caller = 0;  // 0..1
  float agent = 0;   // 0..1; 0 while no agent audio plays
  bool operator==(const CallLevelEvent&) const = default;
};
CORVANE_JSON_RECORD(CallLevelEvent);

struct CallAudioEvent {
  std::string call_id;
  std::uint32_t sample_rate = 16000;
  std::string pcm16_b64;  // 16-bit LE mono samples, standard Base64
  bool operator==(const CallAudioEvent&) const = default;
};
CORVANE_JSON_RECORD(CallAudioEvent);

// Payload builders, one per event.
json::Value call_started_payload(const CallRecord& call);
json::Value call_turn_payload(const CallTurn& turn);
json::Value call_partial_payload(const CallPartialEvent& e);
json::Value call_state_payload(const CallStateEvent& e);
json::Value call_ended_payload(const CallEndedEvent& e);
json::Value call_level_payload(const CallLevelEvent& e);
json::Value call_audio_payload(const CallAudioEvent& e);

// The text of a CallPhase, as a JSON string.
json::Value call_phase_to_value(CallPhase phase);

// Straight-to-text forms of the two frequent payloads; same text as writing
// the general value.
std::string call_level_payload_text(std::string_view call_id, float caller, float agent);
std::string call_audio_payload_text(std::string_view call_id, std::uint32_t sample_rate,
                                    std::span<const std::int16_t> samples);
// Standard Base64 (with padding) of 16-bit little-endian samples.
void append_pcm16_base64(std::string& out, std::span<const std::int16_t> samples);

// ---- sockets ----

// From the browser on the voice-test socket: {"type":"playback_done"} or
// {"type":"stop"}; other keys are skipped.
struct VoiceClientMessage {
  VoiceClientMessageType type = VoiceClientMessageType::stop;
  bool operator==(const VoiceClientMessage&) const = default;
};
Result<VoiceClientMessage> voice_client_message_read(std::string_view frame);

// To the browser on the voice-test socket.
struct VoiceReady {
  std::string call_id;
};
struct VoiceClear {};
struct VoiceEnded {
  CallStatus status = CallStatus::resolved;
  std::optional<std::string> error;
};
using VoiceServerMessage = std::variant<VoiceReady, VoiceClear, VoiceEnded>;
std::string voice_server_message_write(const VoiceServerMessage& m);

// To the interface on the monitor socket.
struct MonitorReady {
  std::string call_id;
  std::uint32_t sample_rate = 16000;
  std::uint16_t channels = 2;
};
struct MonitorClear {};
struct MonitorEnded {
  CallStatus status = CallStatus::resolved;
};
using MonitorMessage = std::variant<MonitorReady, MonitorClear, MonitorEnded>;
std::string monitor_message_write(const MonitorMessage& m);

}  // namespace corvane
