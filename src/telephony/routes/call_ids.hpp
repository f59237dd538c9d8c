#pragma once
// The carrier's call ids (Twilio `CallSid`) of the calls answered over the
// media stream, mapped to the application's call ids: filled by the voice
// webhook, emptied by the status callback and by the media stream's end.
// One process-wide map behind one lock, held for a single insert or removal.
#include <optional>
#include <string>
#include <string_view>

namespace corvane::telephony {

// Replaces an existing entry of the same call SID.
void twilio_call_ids_insert(std::string call_sid, std::string call_id);
// Takes the entry out; none when absent.
std::optional<std::string> twilio_call_ids_take(std::string_view call_sid);
// The entry without removing it (tests and diagnostics).
std::optional<std::string> twilio_call_ids_get(std::string_view call_sid);

}  // namespace corvane::telephony
