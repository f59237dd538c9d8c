/*
 * Ties LocalProgress to its JSON keys and holds the non-template parts of the event builders: the
 * shared failure log and the data:changed envelope.
 */
#include "models/events/event_sink.hpp"

#include "base/log.hpp"

namespace corvane {

CORVANE_JSON_REGISTER(LocalProgressState);
CORVANE_JSON_FIELDS(LocalProgress, "LocalProgress",
    json::field<&LocalProgress::id>("id"),
    json::field<&LocalProgress::state>("state"),
    json::field<&LocalProgress::downloaded_bytes>("downloaded_bytes"),
    json::field<&LocalProgress::total_bytes>("total_bytes"),
    json::field<&LocalProgress::error>("error"))
CORVANE_JSON_REGISTER(LocalProgress);

namespace events_detail {
// Runs inside the catch block of envelope, so an exception thrown here would reach the code that
// reports the event.
void log_write_failure(std::string_view name, std::string_view what) {
  log::warn("events", "eveniment {}: {}", name, what);
}
}  // namespace events_detail

std::optional<Envelope> events_envelope_data_changed(const DataChanged& payload) {
  return events_detail::envelope("data:changed", payload);
}

}  // namespace corvane
