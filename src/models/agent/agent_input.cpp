/*
 * Maps the agent and the requests that carry a draft to JSON, and derives an agent's engine mode
 * and its stored column text. The input's field table serves twice: it describes AgentInput
 * itself, and the record writer walks it to put the same keys beside the id and the timestamps. A
 * field added to that table thus appears in written records without further work.
 */
#include "models/agent/agent_input.hpp"

namespace corvane {

using json::Default;
using json::field;

// Required: name and the three stages (the array form must reach `tts`).
CORVANE_JSON_FIELDS(AgentInput, "AgentInput",
                    field<&AgentInput::name>("name"),
                    field<&AgentInput::description>("description", Default),
                    field<&AgentInput::status>("status", Default),
                    field<&AgentInput::color>("color", Default),
                    field<&AgentInput::first_message>("first_message", Default),
                    field<&AgentInput::prompt>("prompt", Default),
                    field<&AgentInput::language>("language", Default),
                    field<&AgentInput::languages>("languages", Default),
                    field<&AgentInput::stt>("stt"),
                    field<&AgentInput::llm>("llm"),
                    field<&AgentInput::tts>("tts"),
                    field<&AgentInput::fallback_local>("fallback_local", Default),
                    field<&AgentInput::fallbacks>("fallbacks", Default),
                    field<&AgentInput::tools>("tools", Default),
                    field<&AgentInput::webhooks>("webhooks", Default),
                    field<&AgentInput::advanced>("advanced", Default),
                    field<&AgentInput::privacy>("privacy", Default),
                    field<&AgentInput::knowledge_doc_ids>("knowledge_doc_ids", Default),
                    field<&AgentInput::knowledge_access>("knowledge_access", Default),
                    field<&AgentInput::mcp_servers>("mcp_servers", Default),
                    field<&AgentInput::after_call>("after_call", Default))
CORVANE_JSON_REGISTER(AgentInput);

// A `draft` of null reads as none.
CORVANE_JSON_FIELDS(TestStartRequest, "TestStartRequest",
                    field<&TestStartRequest::agent_id>("agent_id", Default),
                    field<&TestStartRequest::draft>("draft", Default),
                    field<&TestStartRequest::speak>("speak", Default),
                    field<&TestStartRequest::caller_number>("caller_number", Default))
CORVANE_JSON_REGISTER(TestStartRequest);

// Both required; `draft` must be an agent (null is a type error).
CORVANE_JSON_FIELDS(AfterCallProbeRequest, "AfterCallProbeRequest",
                    field<&AfterCallProbeRequest::call_id>("call_id"),
                    field<&AfterCallProbeRequest::draft>("draft"))
CORVANE_JSON_REGISTER(AfterCallProbeRequest);

// Comparing llm and tts with stt is enough to show that all three agree. Local, local, cloud gives
// hybrid; after the first test only uniform agents are left, and those not local count as cloud.
EngineMode agent_engine_mode(const AgentInput& agent) {
  const StageKind k = agent.stt.kind;
  if (agent.llm.kind != k || agent.tts.kind != k) return EngineMode::hybrid;
  return k == StageKind::local ? EngineMode::local : EngineMode::cloud;
}

// The two extra keys are set after the conversion, so they replace any advanced member of the same
// name. The key after_call must match the one after_call_from_advanced_text looks up, or saved
// settings would read back as defaults.
std::string agent_advanced_column_text(const AgentInput& agent) {
  json::Value column = json::to_value(agent.advanced);
  column["after_call"] = json::to_value(agent.after_call);
  column["fallbacks"] = json::to_value(agent.fallbacks);
  return json::dump(column);
}

}  // namespace corvane

namespace corvane::json {

// Appends to out without clearing it, so a record can be written inside a larger text. The members
// beside the input are spelled out here and again in to_value; a change to them belongs in both.
void Codec<AgentRecord>::write(std::string& out, const AgentRecord& r) {
  out += R"({"id":)";
  append_quoted(out, r.id);
  // The input's keys at the record's own level, as its own writer gives them.
  const RecordDesc& d = json_record(Tag<AgentInput>{});
  // The id is already written, so each field starts with a comma. The descriptor belongs to
  // AgentInput, which is why the fields receive the address of r.input and not of the record.
  for (std::size_t k = 0; k < d.fields.size(); ++k) {
    out += ',';
    out += d.heads[k];
    d.fields[k].write(out, &r.input);
  }
  out += R"(,"mode":)";
  // The mode is written as the record holds it, not recomputed from the stages, so whoever fills
  // the record must set it.
  Codec<EngineMode>::write(out, r.mode);
  out += R"(,"created_at":)";
  Codec<std::int64_t>::write(out, r.created_at);
  out += R"(,"updated_at":)";
  Codec<std::int64_t>::write(out, r.updated_at);
  out += '}';
}

// Starts from the input's object and adds the record's own keys at the same level. No input key
// may be called id, mode, created_at or updated_at, or it would be overwritten here and appear
// twice in the written text.
Value Codec<AgentRecord>::to_value(const AgentRecord& r) {
  Value v = json::to_value(r.input);
  v["id"] = r.id;
  v["mode"] = Codec<EngineMode>::to_value(r.mode);
  v["created_at"] = r.created_at;
  v["updated_at"] = r.updated_at;
  return v;
}

}  // namespace corvane::json
