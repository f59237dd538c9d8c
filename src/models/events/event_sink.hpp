#pragma once
// Where the engines report interface events without the application: the
// sink, the envelope of one event and its builders (one per sink event; they
// turn a payload record into a name and a JSON value). Building never fails
// its caller: a payload that cannot be written is logged at warn under
// `corvane_lib::events` and the event is not sent.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "models/call/data_changed.hpp"

namespace corvane {

// What the call engine, the knowledge indexer, the after-call runner and
// the SIP user agents send their events to.
using EventSink = std::function<void(std::string_view name, json::Value payload)>;

struct Envelope {
  std::string_view name;
  json::Value value;
};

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
void log_write_failure(std::string_view name, std::string_view what);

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
