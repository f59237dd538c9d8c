#include "models/call/latency.hpp"

namespace corvane {

// The three means may be null but must be present in the array form;
// `switches` may be left off there, and is never null.
CORVANE_JSON_FIELDS(CallLatency, "CallLatency",
                    json::field<&CallLatency::stt_ms>("stt_ms"),
                    json::field<&CallLatency::llm_ms>("llm_ms"),
                    json::field<&CallLatency::tts_ms>("tts_ms"),
                    json::field<&CallLatency::switches>("switches", json::Default))
CORVANE_JSON_REGISTER(CallLatency);

}  // namespace corvane
