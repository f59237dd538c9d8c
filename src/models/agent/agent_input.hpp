#pragma once
// The agent as the interface edits it (`AgentInput`) and as it receives a
// stored one (`AgentRecord`), plus the two command payloads that carry an
// agent draft.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/agent/advanced.hpp"
#include "models/agent/after_call.hpp"
#include "models/agent/knowledge_price.hpp"
#include "models/agent/language_profile.hpp"
#include "models/agent/mcp_records.hpp"
#include "models/agent/tool_def.hpp"
#include "models/agent/webhooks_privacy.hpp"
#include "models/enums.hpp"
#include "models/stage.hpp"

namespace corvane {

struct AgentInput {
  std::string name;
  std::string description;
  AgentStatus status = AgentStatus::active;
  AgentColor color = AgentColor::blue;
  std::string first_message;
  std::string prompt;
  AgentLanguage language = AgentLanguage::ro_RO;  // "auto" is kept as read
  std::vector<LanguageProfile> languages;
  StageConfig stt;
  StageConfig llm;
  StageConfig tts;
  bool fallback_local = false;
  StageFallbacks fallbacks;
  std::vector<ToolDef> tools;
  AgentWebhooks webhooks;
  AgentAdvanced advanced;
  AgentPrivacy privacy;
  std::vector<std::string> knowledge_doc_ids;  // older form of knowledge_access
  std::vector<KnowledgeRule> knowledge_access;
  std::vector<AgentMcpServer> mcp_servers;
  AfterCall after_call;
  friend bool operator==(const AgentInput&, const AgentInput&) = default;
};
CORVANE_JSON_RECORD(AgentInput);

// local when all three stages run locally, cloud when all run in the cloud,
// hybrid otherwise; fallbacks play no part.
EngineMode agent_engine_mode(const AgentInput& agent);

// Only ever written: `id`, the input's 21 keys at the same level, `mode`,
// `created_at`, `updated_at`.
struct AgentRecord {
  std::string id;
  AgentInput input;
  EngineMode mode = EngineMode::hybrid;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const AgentRecord&, const AgentRecord&) = default;
};

// The `request` of test_voice_start / test_chat_start.
struct TestStartRequest {
  std::optional<std::string> agent_id;
  std::optional<AgentInput> draft;
  bool speak = false;
  std::optional<std::string> caller_number;
  friend bool operator==(const TestStartRequest&, const TestStartRequest&) = default;
};
CORVANE_JSON_RECORD(TestStartRequest);

// The `request` of after_call_probe: a trial run of edited settings on a call.
struct AfterCallProbeRequest {
  std::string call_id;
  AgentInput draft;
  friend bool operator==(const AfterCallProbeRequest&, const AfterCallProbeRequest&) = default;
};
CORVANE_JSON_RECORD(AfterCallProbeRequest);

// The text the agent store keeps in the `advanced` column: the advanced
// settings as a general value (keys in byte order, floats widened) with the
// agent's `after_call` and `fallbacks` among its keys.
std::string agent_advanced_column_text(const AgentInput& agent);

}  // namespace corvane

namespace corvane::json {

// Writers only: nothing reads an AgentRecord back.
template <>
struct Codec<AgentRecord> {
  static void write(std::string& out, const AgentRecord& r);
  static Value to_value(const AgentRecord& r);
};

}  // namespace corvane::json
