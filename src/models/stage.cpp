/*
 * Maps the pipeline stage records to and from JSON. StageConfig is the building block: the
 * fallbacks, the snapshot and the switch record all embed it, so a change to its field list alters
 * the JSON of all three.
 */
#include "models/stage.hpp"

namespace corvane {

// `voice` may be left off the array form; the other three may not.
CORVANE_JSON_FIELDS(StageConfig, "StageConfig",
                    json::field<&StageConfig::kind>("kind"),
                    json::field<&StageConfig::provider>("provider"),
                    json::field<&StageConfig::model>("model"),
                    json::field<&StageConfig::voice>("voice", json::Default))
CORVANE_JSON_REGISTER(StageConfig);

// With all three entries marked Default, "{}" reads as an agent without backups, and {"llm": …}
// sets one backup and leaves the other two at nullopt.
CORVANE_JSON_FIELDS(StageFallbacks, "StageFallbacks",
                    json::field<&StageFallbacks::stt>("stt", json::Default),
                    json::field<&StageFallbacks::llm>("llm", json::Default),
                    json::field<&StageFallbacks::tts>("tts", json::Default))
CORVANE_JSON_REGISTER(StageFallbacks);

// Unlike the fallbacks, a snapshot has no Default marks: its members are plain StageConfig values,
// so no stage can be recorded as missing.
CORVANE_JSON_FIELDS(EngineSnapshot, "EngineSnapshot",
                    json::field<&EngineSnapshot::stt>("stt"),
                    json::field<&EngineSnapshot::llm>("llm"),
                    json::field<&EngineSnapshot::tts>("tts"))
CORVANE_JSON_REGISTER(EngineSnapshot);

// All five elements are required in the array form, `ms` included.
CORVANE_JSON_FIELDS(StageSwitch, "StageSwitch",
                    json::field<&StageSwitch::stage>("stage"),
                    json::field<&StageSwitch::to>("to"),
                    json::field<&StageSwitch::cause>("cause"),
                    json::field<&StageSwitch::at_ms>("at_ms"),
                    json::field<&StageSwitch::ms>("ms"))
CORVANE_JSON_REGISTER(StageSwitch);

}  // namespace corvane
