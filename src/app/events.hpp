#pragma once
// Interface events: emitters (one per broadcast event; they take the
// application handle and the payload record). Emitting never fails its
// caller: a failure is logged at warn under `corvane_lib::events` and the
// event is not sent again. The sink the engines are handed, and its
// envelope builders, are in models/events/event_sink.hpp.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "models/call/data_changed.hpp"
#include "models/events/event_sink.hpp"

namespace corvane {

struct App;

// Payload of `calls:delete_progress`.
struct CallsDeleteProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const CallsDeleteProgress&) const = default;
};
CORVANE_JSON_RECORD(CallsDeleteProgress);

namespace events_detail {
// Hands the written payload to the broadcast; logs a refusal.
void broadcast(const App& app, std::string_view name, const std::string& payload_json);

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

}  // namespace corvane
