#include "store_agents/agent_fixture.hpp"

#include "db/migrations.hpp"
#include "db/open.hpp"

namespace corvane::db::testing {

AgentInput agent_minimal(const std::string& name) {
  AgentInput a;
  a.name = name;
  a.stt = StageConfig{StageKind::cloud, "deepgram", "nova-3", std::nullopt};
  a.llm = StageConfig{StageKind::cloud, "openai", "gpt-4o-mini", std::nullopt};
  a.tts = StageConfig{StageKind::cloud, "elevenlabs", "flash", std::string("v1")};
  return a;
}

AgentInput agent_full(const std::string& name) {
  AgentInput a = agent_minimal(name);
  a.description = "Recepție";
  a.status = AgentStatus::paused;
  a.color = AgentColor::teal;
  a.first_message = "Bună ziua!";
  a.prompt = "Ești recepționerul clinicii.";
  a.language = AgentLanguage::ro_RO;
  LanguageProfile en;
  en.language = AgentLanguage::en_US;
  en.stt = StageConfig{StageKind::cloud, "soniox", "stt-rt", std::nullopt};
  en.tts = StageConfig{StageKind::local, "local_piper", "amy", std::string("amy")};
  en.first_message = "Hello!";
  en.filler_phrases = {"One moment"};
  a.languages = {en};
  a.fallback_local = true;
  a.fallbacks.llm = StageConfig{StageKind::cloud, "anthropic", "claude", std::nullopt};
  ToolDef tool;
  tool.id = "t1";
  tool.name = "comanda";
  tool.enabled = true;
  tool.url = "https://api.example.test/orders/{id}";
  tool.headers = {ToolHeader{"Authorization", "\u2022\u2022\u2022\u2022abcd", true}};
  tool.params = {ToolParam{"id", ToolParamType::string, "Numărul comenzii", true, {}}};
  a.tools = {tool};
  a.webhooks.post_call_url = "https://hooks.example.test/after";
  a.advanced.vad_sensitivity = 0.35f;
  a.advanced.max_duration_s = 900;
  a.privacy.retention_days = 30;
  a.knowledge_access = {KnowledgeRule{KnowledgeNodeKind::doc, "d2", true},
                        KnowledgeRule{KnowledgeNodeKind::folder, "f1", true}};
  AgentMcpServer mcp;
  mcp.server_id = "srv";
  mcp.allowed_tools = {"search"};
  a.mcp_servers = {mcp};
  a.after_call.enabled = true;
  a.after_call.instructions = "Rezumă apelul.";
  return a;
}

void AgentDb::SetUp() {
  auto opened = db_open_file(dir_.file("corvane.sqlite"));
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  conn_ = std::move(opened).value();
}

Connection AgentDb::open_at_version(int version, const std::string& file) {
  Connection c = open_plain(dir_.file(file));
  exec(c, "PRAGMA foreign_keys = ON");
  Status st = migrate_to(c, version);
  EXPECT_TRUE(st.ok()) << st.error().text();
  return c;
}

}  // namespace corvane::db::testing
