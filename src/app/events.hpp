#pragma once
// Interface events: emitters (one per broadcast event; they take the
// application handle and the payload record) and envelope builders (one per
// sink event; they turn a payload record into a name and a JSON value for an
// EventSink). Emitting never fails its caller: a failure is logged at warn
// under `corvane_lib::events` and the event is not sent again.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "models/call/data_changed.hpp"

namespace corvane {

struct App;

// Where the call engine, the knowledge indexer, the after-call runner and
// the SIP user agents report events without the application handle.
using EventSink = std::function<void(std::string_view name, json::Value payload)>;

struct Envelope {
  std::string_view name;
  json::Value value;
};

// Payload of `calls:delete_progress`.
struct CallsDeleteProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const CallsDeleteProgress&) const = default;
};
CORVANE_JSON_RECORD(CallsDeleteProgress);

// Payload of `local:progress`.
enum class LocalProgressState { downloading, verifying, done, cancelled, error };
CORVANE_JSON_ENUM(LocalProgressState, "downloading", "verifying", "done", "cancelled", "error")
struct LocalProgress {
  std::string id;
  LocalProgressState state = LocalProgressState::downloading;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;  // null while not known
  std::optional<std::string> error;
  bool operator==(const LocalProgress&) const = default;
};
CORVANE_JSON_RECORD(LocalProgress);

namespace events_detail {
// Hands the written payload to the broadcast; logs a refusal.
void broadcast(const App& app, std::string_view name, const std::string& payload_json);
void log_write_failure(std::string_view name, std::string_view what);

template <class R>
void emit_record(const App& app, std::string_view name, const R& payload) {
  std::string text;
  try {
    text = json::to_text(payload);
  } catch (const std::exception& e) {
    log_write_failure(name, e.what());
    return;
  }
  broadcast(app, name, text);
}

template <class R>
std::optional<Envelope> envelope(std::string_view name, const R& payload) {
  try {
    return Envelope{name, json::to_value(payload)};
  } catch (const std::exception& e) {
    log_write_failure(name, e.what());
    return std::nullopt;
  }
}
}  // namespace events_detail

// Any event name with any JSON payload: what the running application's
// EventSink calls.
void events_emit(const App& app, std::string_view name, const json::Value& payload);
// An EventSink that forwards to events_emit on this application.
EventSink events_sink(const App& app);

void events_emit_data_changed(const App& app, DataEntity entity, const std::optional<std::string>& id);
void events_emit_calls_delete_progress(const App& app, const CallsDeleteProgress& payload);
void events_emit_local_progress(const App& app, const LocalProgress& payload);

// Emitters whose payload records belong to the emitting module.
template <class R> void events_emit_update_status(const App& a, const R& p) { events_detail::emit_record(a, "update:status", p); }
template <class R> void events_emit_mcp_status(const App& a, const R& p) { events_detail::emit_record(a, "mcp:status", p); }
template <class R> void events_emit_server_status(const App& a, const R& p) { events_detail::emit_record(a, "server:status", p); }
template <class R> void events_emit_transfer_progress(const App& a, const R& p) { events_detail::emit_record(a, "transfer:progress", p); }
template <class R> void events_emit_chatgpt_status(const App& a, const R& p) { events_detail::emit_record(a, "chatgpt:status", p); }
template <class R> void events_emit_availability_status(const App& a, const R& p) { events_detail::emit_record(a, "availability:status", p); }
template <class R> void events_emit_tunnel_status(const App& a, const R& p) { events_detail::emit_record(a, "tunnel:status", p); }

// Envelope builders.
std::optional<Envelope> events_envelope_data_changed(const DataChanged& payload);
template <class R> std::optional<Envelope> events_envelope_call_started(const R& p) { return events_detail::envelope("call:started", p); }
template <class R> std::optional<Envelope> events_envelope_call_state(const R& p) { return events_detail::envelope("call:state", p); }
template <class R> std::optional<Envelope> events_envelope_call_partial(const R& p) { return events_detail::envelope("call:partial", p); }
template <class R> std::optional<Envelope> events_envelope_call_turn(const R& p) { return events_detail::envelope("call:turn", p); }
template <class R> std::optional<Envelope> events_envelope_call_level(const R& p) { return events_detail::envelope("call:level", p); }
template <class R> std::optional<Envelope> events_envelope_call_audio(const R& p) { return events_detail::envelope("call:audio", p); }
template <class R> std::optional<Envelope> events_envelope_call_ended(const R& p) { return events_detail::envelope("call:ended", p); }
template <class R> std::optional<Envelope> events_envelope_knowledge_progress(const R& p) { return events_detail::envelope("knowledge:progress", p); }
template <class R> std::optional<Envelope> events_envelope_after_call_progress(const R& p) { return events_detail::envelope("after_call:progress", p); }
template <class R> std::optional<Envelope> events_envelope_sip_status(const R& p) { return events_detail::envelope("sip:status", p); }

// Calls the sink with the envelope when there is one.
inline void events_send(const EventSink& sink, std::optional<Envelope> env) {
  if (env && sink) sink(env->name, std::move(env->value));
}

}  // namespace corvane
