#include "models/call/live_events.hpp"

#include <bit>
#include <charconv>
#include <vector>

#include <openssl/evp.h>

namespace corvane {

CORVANE_JSON_FIELDS(CallStartedEvent, "CallStartedEvent", json::field<&CallStartedEvent::call>("call"))
CORVANE_JSON_REGISTER(CallStartedEvent);

CORVANE_JSON_FIELDS(CallTurnEvent, "CallTurnEvent",
                    json::field<&CallTurnEvent::call_id>("call_id"),
                    json::field<&CallTurnEvent::turn>("turn"))
CORVANE_JSON_REGISTER(CallTurnEvent);

CORVANE_JSON_FIELDS(CallPartialEvent, "CallPartialEvent",
                    json::field<&CallPartialEvent::call_id>("call_id"),
                    json::field<&CallPartialEvent::role>("role"),
                    json::field<&CallPartialEvent::text>("text"))
CORVANE_JSON_REGISTER(CallPartialEvent);

CORVANE_JSON_FIELDS(CallStateEvent, "CallStateEvent",
                    json::field<&CallStateEvent::call_id>("call_id"),
                    json::field<&CallStateEvent::phase>("phase"),
                    json::field<&CallStateEvent::detail>("detail"))
CORVANE_JSON_REGISTER(CallStateEvent);

CORVANE_JSON_FIELDS(CallEndedEvent, "CallEndedEvent",
                    json::field<&CallEndedEvent::call_id>("call_id"),
                    json::field<&CallEndedEvent::source>("source"),
                    json::field<&CallEndedEvent::status>("status"),
                    json::field<&CallEndedEvent::duration_ms>("duration_ms"),
                    json::field<&CallEndedEvent::error>("error"),
                    json::field<&CallEndedEvent::end_reason>("end_reason"))
CORVANE_JSON_REGISTER(CallEndedEvent);

CORVANE_JSON_FIELDS(CallLevelEvent, "CallLevelEvent",
                    json::field<&CallLevelEvent::call_id>("call_id"),
                    json::field<&CallLevelEvent::caller>("caller"),
                    json::field<&CallLevelEvent::agent>("agent"))
CORVANE_JSON_REGISTER(CallLevelEvent);

CORVANE_JSON_FIELDS(CallAudioEvent, "CallAudioEvent",
                    json::field<&CallAudioEvent::call_id>("call_id"),
                    json::field<&CallAudioEvent::sample_rate>("sample_rate"),
                    json::field<&CallAudioEvent::pcm16_b64>("pcm16_b64"))
CORVANE_JSON_REGISTER(CallAudioEvent);

json::Value call_started_payload(const CallRecord& call) { return json::to_value(CallStartedEvent{call}); }
json::Value call_turn_payload(const CallTurn& turn) { return json::to_value(CallTurnEvent{turn.call_id, turn}); }
json::Value call_partial_payload(const CallPartialEvent& e) { return json::to_value(e); }
json::Value call_state_payload(const CallStateEvent& e) { return json::to_value(e); }
json::Value call_ended_payload(const CallEndedEvent& e) { return json::to_value(e); }
json::Value call_level_payload(const CallLevelEvent& e) { return json::to_value(e); }
json::Value call_audio_payload(const CallAudioEvent& e) { return json::to_value(e); }

json::Value call_phase_to_value(CallPhase phase) { return json::to_value(phase); }

// ---- straight-to-text payloads ----

std::string call_level_payload_text(std::string_view call_id, float caller, float agent) {
  // A general value holds the 32-bit levels widened to 64 bits; so does this.
  std::string out;
  out.reserve(64 + call_id.size());
  out += "{\"agent\":";
  json::append_f64(out, static_cast<double>(agent));
  out += ",\"call_id\":";
  json::append_quoted(out, call_id);
  out += ",\"caller\":";
  json::append_f64(out, static_cast<double>(caller));
  out += '}';
  return out;
}

void append_pcm16_base64(std::string& out, std::span<const std::int16_t> samples) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(samples.data());
  const std::size_t n = samples.size_bytes();
  std::vector<unsigned char> little;
  if constexpr (std::endian::native != std::endian::little) {
    little.resize(n);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      auto v = static_cast<std::uint16_t>(samples[i]);
      little[2 * i] = static_cast<unsigned char>(v & 0xFF);
      little[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
    bytes = little.data();
  }
  const std::size_t at = out.size();
  // EVP_EncodeBlock writes 4 characters per 3 bytes and a terminating NUL.
  out.resize(at + 4 * ((n + 2) / 3) + 1);
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at), bytes, static_cast<int>(n));
  out.resize(at + static_cast<std::size_t>(written));
}

std::string call_audio_payload_text(std::string_view call_id, std::uint32_t sample_rate,
                                    std::span<const std::int16_t> samples) {
  std::string out;
  out.reserve(64 + call_id.size() + (samples.size_bytes() + 2) / 3 * 4);
  out += "{\"call_id\":";
  json::append_quoted(out, call_id);
  out += ",\"pcm16_b64\":\"";
  append_pcm16_base64(out, samples);
  out += "\",\"sample_rate\":";
  char num[16];
  auto r = std::to_chars(num, num + sizeof num, sample_rate);
  out.append(num, r.ptr);
  out += '}';
  return out;
}

// ---- sockets ----

namespace {

constexpr std::string_view kVoiceClientExpected = "internally tagged enum VoiceClientMessage";

bool voice_client_object(json::TextReader& r, VoiceClientMessage& out) {
  bool seen = false;
  json::TextReader::Walk w;
  std::string key;
  while (r.next_key(w, key)) {
    if (key == "type" && seen) return r.fail("duplicate field `type`");
    if (!r.colon()) return false;
    if (key != "type") {
      if (!r.skip_value()) return false;
      continue;
    }
    seen = true;
    if (!json::Codec<VoiceClientMessageType>::read_text(r, out.type)) return false;
  }
  if (r.failed()) return false;
  return seen ? true : r.fail("missing field `type`");
}

// The positional form: the tag first; the messages carry nothing else.
bool voice_client_array(json::TextReader& r, VoiceClientMessage& out) {
  json::TextReader::Walk w;
  if (!r.next_item(w)) {
    if (r.failed()) return false;
    return r.fail("invalid length 0, expected tag of internally tagged enum VoiceClientMessage");
  }
  if (!json::Codec<VoiceClientMessageType>::read_text(r, out.type)) return false;
  while (r.next_item(w)) {
    if (!r.skip_value()) return false;
  }
  return !r.failed();
}

void append_type(std::string& out, std::string_view type) {
  out += "{\"type\":";
  json::append_quoted(out, type);
}

}  // namespace

Result<VoiceClientMessage> voice_client_message_read(std::string_view frame) {
  json::TextReader r(frame);
  VoiceClientMessage out;
  bool ok = false;
  int c = r.peek_ws();
  if (c < 0) {
    r.fail_peek("EOF while parsing a value");
  } else if (c == '{') {
    if (r.begin_object()) {
      voice_client_object(r, out);
      ok = r.end_object() || r.fix();
    }
  } else if (c == '[') {
    if (r.begin_array()) {
      voice_client_array(r, out);
      ok = r.end_array() || r.fix();
    }
  } else {
    r.invalid_type_here(kVoiceClientExpected);
  }
  if (!ok || r.failed() || !r.end_of_text()) return json::read_error(r.error_text());
  return out;
}

std::string voice_server_message_write(const VoiceServerMessage& m) {
  std::string out;
  if (const auto* ready = std::get_if<VoiceReady>(&m)) {
    append_type(out, "ready");
    out += ",\"call_id\":";
    json::append_quoted(out, ready->call_id);
  } else if (std::holds_alternative<VoiceClear>(m)) {
    append_type(out, "clear");
  } else {
    const auto& ended = std::get<VoiceEnded>(m);
    append_type(out, "ended");
    out += ",\"status\":";
    json::append_text(out, ended.status);
    out += ",\"error\":";
    json::append_text(out, ended.error);
  }
  out += '}';
  return out;
}

std::string monitor_message_write(const MonitorMessage& m) {
  std::string out;
  if (const auto* ready = std::get_if<MonitorReady>(&m)) {
    append_type(out, "ready");
    out += ",\"call_id\":";
    json::append_quoted(out, ready->call_id);
    out += ",\"sample_rate\":";
    json::append_text(out, ready->sample_rate);
    out += ",\"channels\":";
    json::append_text(out, ready->channels);
  } else if (std::holds_alternative<MonitorClear>(m)) {
    append_type(out, "clear");
  } else {
    append_type(out, "ended");
    out += ",\"status\":";
    json::append_text(out, std::get<MonitorEnded>(m).status);
  }
  out += '}';
  return out;
}

}  // namespace corvane
