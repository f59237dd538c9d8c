/*
 * Turns payloads into JSON text and passes them to the application's event hub. Record payloads
 * are written by emit_record in the header and loose JSON values by events_emit; both meet in
 * broadcast, where a refusal ends as a log line.
 */
#include "app/events.hpp"

#include "app/app_state_handle.hpp"
#include "base/log.hpp"

namespace corvane {

CORVANE_JSON_FIELDS(CallsDeleteProgress, "CallsDeleteProgress",
    json::field<&CallsDeleteProgress::done>("done"),
    json::field<&CallsDeleteProgress::total>("total"))
CORVANE_JSON_REGISTER(CallsDeleteProgress);

namespace events_detail {

void broadcast(const App& app, std::string_view name, const std::string& payload_json) {
  // Without a hub the status is a plain success, so the event is dropped with no warning.
  Status st = app.events ? app.events->emit(name, payload_json) : Status{};
  if (!st) log::warn("events", "nu am putut emite {}: {}", name, st.error().message);
}

}  // namespace events_detail

void events_emit(const App& app, std::string_view name, const json::Value& payload) {
  std::string text;
  try {
    text = json::dump(payload);
  } catch (const std::exception& e) {
    log::warn("events", "nu am putut emite {}: {}", name, e.what());
    return;
  }
  events_detail::broadcast(app, name, text);
}

EventSink events_sink(const App& app) {
  // The sink holds the broadcast only, never the whole application.
  std::shared_ptr<EventHub> hub = app.events;
  // The captured pointer keeps the hub alive for as long as an engine holds the sink.
  return [hub](std::string_view name, json::Value payload) {
    // Only the events field is filled, the one field broadcast reads.
    App view;
    view.events = hub;
    events_emit(view, name, payload);
  };
}

void events_emit_data_changed(const App& app, DataEntity entity, const std::optional<std::string>& id) {
  events_detail::emit_record(app, "data:changed", DataChanged{entity, id});
}

void events_emit_calls_delete_progress(const App& app, const CallsDeleteProgress& payload) {
  events_detail::emit_record(app, "calls:delete_progress", payload);
}

void events_emit_local_progress(const App& app, const LocalProgress& payload) {
  events_detail::emit_record(app, "local:progress", payload);
}

}  // namespace corvane
