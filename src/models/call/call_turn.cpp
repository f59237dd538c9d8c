#include "models/call/call_turn.hpp"

namespace corvane {

// Every member has a default, so `{}` (the column's default) and short arrays
// read; null is refused only for `interrupted`.
CORVANE_JSON_FIELDS(TurnMeta, "TurnMeta",
                    json::field<&TurnMeta::tool_name>("tool_name", json::Default),
                    json::field<&TurnMeta::tool_args>("tool_args", json::Default),
                    json::field<&TurnMeta::tool_result>("tool_result", json::Default),
                    json::field<&TurnMeta::tool_ok>("tool_ok", json::Default),
                    json::field<&TurnMeta::interrupted>("interrupted", json::Default),
                    json::field<&TurnMeta::stt_ms>("stt_ms", json::Default),
                    json::field<&TurnMeta::llm_ms>("llm_ms", json::Default),
                    json::field<&TurnMeta::tts_ms>("tts_ms", json::Default))
CORVANE_JSON_REGISTER(TurnMeta);

// Only written (call detail, `call:turn`); the reader serves the round-trip check.
CORVANE_JSON_FIELDS(CallTurn, "CallTurn",
                    json::field<&CallTurn::call_id>("call_id"),
                    json::field<&CallTurn::idx>("idx"),
                    json::field<&CallTurn::role>("role"),
                    json::field<&CallTurn::text>("text"),
                    json::field<&CallTurn::at_ms>("at_ms"),
                    json::field<&CallTurn::meta>("meta"))
CORVANE_JSON_REGISTER(CallTurn);

}  // namespace corvane
