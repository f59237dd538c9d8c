/*
 * Holds the JSON texts that record tests use as inputs and as exact expected output. Small
 * defaults are joined into larger ones, ending in a whole agent, so a change to a joined piece
 * reaches the texts built from it. Outputs are compared character by character, which makes key
 * order, spacing and number form such as `1.0` matter. A constant must stand below the ones it
 * joins, because these strings are initialised in order of definition.
 */
#pragma once
// Written forms shared by the agent record tables.
#include <string>

namespace corvane::rectest {

// A stage as given in inputs, and as every writer gives it back.
inline const std::string kStage = R"({"kind":"cloud","provider":"p","model":"m"})";
// `voice` is absent from the input form and comes back as null: an unset optional is written, not
// dropped. Expected outputs need this longer form even where the input used the short one.
inline const std::string kStageOut = R"({"kind":"cloud","provider":"p","model":"m","voice":null})";

// kConversationDefault spells out this text and the silent one itself, so a change to the written
// form of a preamble has to be made there too.
inline const std::string kPreambleFlexible = R"({"mode":"flexible","phrases":[]})";
inline const std::string kPreambleSilent = R"({"mode":"silent","phrases":[]})";

// The two preambles have different defaults: flexible for search, silent for places.
inline const std::string kConversationDefault =
    R"({"greeting_barge":"always","fillers_for_tools":true,"fillers_for_replies":true,)"
    R"("filler_after_ms":2000,"filler_phrases":["Un moment…","Imediat…","Da, o clipă…"],)"
    R"("tool_filler_phrases":["Verific acum…","Mă uit imediat…","O secundă, verific…"],)"
    R"("typing_sound":true,"dictation_patience":"normal",)"
    R"("search_preamble":{"mode":"flexible","phrases":[]},"places_preamble":{"mode":"silent","phrases":[]}})";

inline const std::string kSttTuningDefault = R"({"vocabulary":[],"denoise":false})";
inline const std::string kCallerMemoryDefault = R"({"enabled":true,"window_hours":24,"scope":"agent","max_calls":5})";

// The literals around the nested defaults carry the commas and the closing brace, so the joined
// text is a single object. Floating-point fields keep their decimal point (`0.0`, `1.0`) while
// whole-number fields such as `max_duration_s` have none.
inline const std::string kAdvancedDefault =
    R"({"vad_sensitivity":0.6,"vad_custom":false,"max_duration_s":3600,"silence_timeout_s":300,)"
    R"("goodbye_message":"","interruptible":true,"caller_speaks_first":false,"agent_can_hangup":true,)"
    R"("transfer_enabled":false,"transfer_number":null,"voicemail_detection":false,"dtmf_enabled":false,)"
    R"("response_delay":false,"inactivity_prompt":true,"noise_reduction":false,"stt_tuning":)" +
    kSttTuningDefault +
    R"(,"ambient_sound":null,"opening":null,"greeting_morning_until":"10:00","greeting_day_until":"18:00",)"
    R"("caller_memory":)" +
    kCallerMemoryDefault +
    R"(,"place_lookup":false,"inactivity_after_s":10,"llm_temperature":0.0,"conversation":)" +
    kConversationDefault + R"(,"hangup_when":"","closing_phrases":[],"tts_speed":1.0})";

// `recording` is the one field that is off by default.
inline const std::string kWebhookFieldsDefault =
    R"({"transcript":true,"summary":true,"extracted":true,"recording":false,"duration":true,"cost":true})";
inline const std::string kWebhooksDefault =
    R"({"pre_call_url":null,"post_call_url":null,"auth_header_ref":null,"fields":)" + kWebhookFieldsDefault + "}";
inline const std::string kPrivacyDefault =
    R"({"record":true,"retention_days":null,"no_personal_data":false,"dnc_detection":true,"redact_sensitive":true})";
inline const std::string kAfterCallDefault =
    R"({"enabled":false,"llm":null,"instructions":"","mcp_servers":[],"run_on_tests":false})";
// A stage with no fallback still has its key, with null as the value.
inline const std::string kFallbacksNone = R"({"stt":null,"llm":null,"tts":null})";

// {"name":"A"} plus the three stages: the smallest agent there is.
inline const std::string kMinimalAgent =
    R"({"name":"A","stt":)" + kStage + R"(,"llm":)" + kStage + R"(,"tts":)" + kStage + "}";

// The minimal agent written back: all 21 keys, defaults filled.
inline const std::string kMinimalAgentOut =
    R"({"name":"A","description":"","status":"active","color":"blue","first_message":"","prompt":"",)"
    R"("language":"ro-RO","languages":[],"stt":)" + kStageOut + R"(,"llm":)" + kStageOut +
    R"(,"tts":)" + kStageOut + R"(,"fallback_local":false,"fallbacks":)" + kFallbacksNone +
    R"(,"tools":[],"webhooks":)" + kWebhooksDefault + R"(,"advanced":)" + kAdvancedDefault +
    R"(,"privacy":)" + kPrivacyDefault +
    R"(,"knowledge_doc_ids":[],"knowledge_access":[],"mcp_servers":[],"after_call":)" +
    kAfterCallDefault + "}";

}  // namespace corvane::rectest

namespace corvane::rectest {
// `base` with the first `from` replaced by `to` (a test error when absent).
std::string edit(std::string base, const std::string& from, const std::string& to);
}  // namespace corvane::rectest
