// AgentInput read from text and from command arguments, written back, copied,
// and the two payloads that carry an agent draft.
#include <gtest/gtest.h>

#include "cases.hpp"
#include "fixtures.hpp"
#include "models/agent/agent_input.hpp"

namespace corvane {
namespace {

using namespace rectest;

// The minimal agent with one more key (or with one of its keys replaced when
// `key` is one of the four).
std::string agent_with(const std::string& extra) {
  // Cuts off the closing brace and appends, so the minimal agent has to end in exactly one brace
  // with nothing after it. Keys are only added: one that is already there would appear twice in
  // the text.
  return kMinimalAgent.substr(0, kMinimalAgent.size() - 1) + "," + extra + "}";
}

// In the array form a short input fails at the first required member it doesn't reach, and the
// error gives that position. After name at 0, positions 1 to 7 have defaults and stt, llm and tts
// sit at 8, 9 and 10. So ["A"] reports length 8 and not 1, ten elements report 10, and eleven are
// enough: the last ten of the 21 members take their defaults.
TEST(AgentInputTable, ReadAndWrite) {
  const std::string S = kStage;
  run_cases({
      ok("AgentInput", kMinimalAgent, kMinimalAgentOut),
      ok_value("AgentInput", kMinimalAgent, kMinimalAgentOut),
      // Required fields, first missing in declaration order.
      bad("AgentInput", R"({"llm":)" + S + "}", "missing field `name`"),
      bad("AgentInput", R"({"Name":"A","stt":)" + S + R"(,"llm":)" + S + R"(,"tts":)" + S + "}",
          "missing field `name`"),
      bad("AgentInput", R"({"name":"A","stt":)" + S + R"(,"tts":)" + S + "}", "missing field `llm`"),
      bad("AgentInput", R"({"stt":)" + S + R"(,"llm":)" + S + "}", "missing field `name`"),
      bad_value("AgentInput", R"({"name":"A","stt":)" + S + R"(,"llm":)" + S + "}", "missing field `tts`"),
      // Duplicates in text, at the second occurrence.
      bad("AgentInput", agent_with(R"("tools":[],"tools":[])"), "duplicate field `tools`"),
      bad("AgentInput", agent_with(R"("color":"blue","color":"blue")"), "duplicate field `color`"),
      // No member is nullable.
      bad("AgentInput", agent_with(R"("description":null)"), "invalid type: null"),
      bad("AgentInput", agent_with(R"("tools":null)"), "invalid type: null"),
      bad_value("AgentInput", agent_with(R"("advanced":null)"), "invalid type: null"),
      // Enumerations: exact words only.
      bad("AgentInput", agent_with(R"("status":"Active")"),
          "unknown variant `Active`, expected `active` or `paused`"),
      bad("AgentInput", agent_with(R"("color":"Blue")"),
          "unknown variant `Blue`, expected one of `blue`, `green`, `violet`, `amber`, `rose`, `teal`, `slate`"),
      bad("AgentInput", agent_with(R"("language":"ro")"), "unknown variant `ro`"),
      // A failing element fails the whole payload.
      bad("AgentInput",
          agent_with(R"("tools":[{"id":"","kind":"http","name":"t","description":"","method":"GET","url":""}])"),
          "missing field `enabled`"),
      // Not an object or array.
      bad("AgentInput", R"("agent")", "invalid type: string \"agent\", expected struct AgentInput"),
      bad_value("AgentInput", "5", "invalid type: integer `5`, expected struct AgentInput"),
      // Array form.
      bad("AgentInput", R"(["A"])", "invalid length 8, expected struct AgentInput with 21 elements"),
      bad("AgentInput", "[]", "invalid length 0, expected struct AgentInput with 21 elements"),
      bad("AgentInput", R"(["A","","active","blue","","","ro-RO",[],)" + S + "," + S + "]",
          "invalid length 10, expected struct AgentInput with 21 elements"),
      ok("AgentInput", R"(["A","","active","blue","","","ro-RO",[],)" + S + "," + S + "," + S + "]",
         kMinimalAgentOut),
  });
}

TEST(AgentInputTable, KeptAsRead) {
  const std::string out_auto = [] {
    std::string s = kMinimalAgentOut;
    // 18 is the length of the text searched for, quotes included; if that text changes, the number
    // has to change with it.
    s.replace(s.find(R"("language":"ro-RO")"), 18, R"("language":"auto")");
    return s;
  }();
  // The language auto is stored as the word itself and isn't resolved to a real language.
  // Sub-records given as {} are written back in full. In the last case substr strips both outer
  // braces of the minimal agent, so that its members can be placed inside a larger object.
  run_cases({
      ok("AgentInput", agent_with(R"("language":"auto")"), out_auto),
      ok_value("AgentInput", agent_with(R"("language":"auto")"), out_auto),
      // Empty sub-records read as their defaults.
      ok("AgentInput",
         agent_with(R"("webhooks":{},"advanced":{},"privacy":{},"after_call":{},"fallbacks":{})"),
         kMinimalAgentOut),
      ok_value("AgentInput",
               agent_with(R"("webhooks":{},"advanced":{},"privacy":{},"after_call":{},"fallbacks":{})"),
               kMinimalAgentOut),
      // What a stored agent carries besides the 21 keys is skipped.
      ok("AgentInput",
         R"({"id":"a1",)" + kMinimalAgent.substr(1, kMinimalAgent.size() - 2) +
             R"(,"mode":"cloud","created_at":1,"updated_at":-2})",
         kMinimalAgentOut),
  });
}

// The two lists are independent: giving both is no error, and neither replaces or is converted
// into the other.
TEST(AgentInput, KnowledgeListsAreReadSideBySide) {
  auto r = json::read_text<AgentInput>(agent_with(
      R"("knowledge_doc_ids":["d1","d2"],"knowledge_access":[{"kind":"folder","node_id":"f","allow":false}])"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->knowledge_doc_ids, (std::vector<std::string>{"d1", "d2"}));
  ASSERT_EQ(r->knowledge_access.size(), 1u);
  EXPECT_EQ(r->knowledge_access[0].kind, KnowledgeNodeKind::folder);
}

// A stored record is the input laid out flat, with id before it and mode and the two times after
// it. Reading it as an input skips those four keys, so the result equals what was stored.
TEST(AgentInput, StoredRecordReadsAsInputWhole) {
  auto in = json::read_text<AgentInput>(agent_with(R"("prompt":"p","tools":[])"));
  ASSERT_TRUE(in.ok());
  AgentRecord rec{"a1", *in, EngineMode::cloud, 10, -5};
  const std::string text = json::to_text(rec);
  // The first 16 characters run from the opening brace to the end of the word name, which shows
  // that name follows id directly and isn't nested in an inner object.
  EXPECT_EQ(text.substr(0, 16), R"({"id":"a1","name)");
  EXPECT_NE(text.find(R"("after_call":)" + kAfterCallDefault + R"(,"mode":"cloud","created_at":10,"updated_at":-5})"),
            std::string::npos);
  auto back = json::read_text<AgentInput>(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, *in);
}

// The copy shares nothing with its source: emptying a list at the top level or two levels down
// leaves the source's tool and its three default phrases in place.
TEST(AgentInput, CopyIsDeep) {
  auto src = json::read_text<AgentInput>(
      agent_with(R"("tools":[{"id":"1","kind":"http","name":"t","description":"","enabled":true,"method":"GET","url":"https://x"}])"));
  ASSERT_TRUE(src.ok());
  AgentInput copy = *src;
  copy.tools.clear();
  copy.advanced.conversation.filler_phrases.clear();
  EXPECT_EQ(src->tools.size(), 1u);
  EXPECT_EQ(src->advanced.conversation.filler_phrases.size(), 3u);
}

// Three equal stages give that mode, and any mixture gives hybrid; one local stage beside two
// cloud stages is enough.
TEST(AgentInput, EngineModeFromTheThreeStages) {
  struct Row {
    StageKind stt, llm, tts;
    EngineMode mode;
  };
  const Row rows[] = {
      {StageKind::local, StageKind::local, StageKind::local, EngineMode::local},
      {StageKind::cloud, StageKind::cloud, StageKind::cloud, EngineMode::cloud},
      {StageKind::local, StageKind::cloud, StageKind::local, EngineMode::hybrid},
      {StageKind::cloud, StageKind::cloud, StageKind::local, EngineMode::hybrid},
  };
  for (const Row& row : rows) {
    AgentInput a;
    a.stt.kind = row.stt;
    a.llm.kind = row.llm;
    a.tts.kind = row.tts;
    // Fallbacks do not count.
    a.fallbacks.stt = StageConfig{};
    // The fallback gets the opposite kind to the main stage. If fallbacks counted, the first row,
    // local in all three stages, would come out as hybrid and fail.
    a.fallbacks.stt->kind = row.stt == StageKind::local ? StageKind::cloud : StageKind::local;
    EXPECT_EQ(agent_engine_mode(a), row.mode);
  }
}

// The draft is optional when starting a test, where null means none, but required and not nullable
// for the after-call probe. In both it is read by the full AgentInput rules: a draft without tts
// fails the whole request, and an accepted one is written back with its defaults filled in. The
// array form works here too, with missing optional members at the end taking their defaults.
TEST(DraftPayloadsTable, TestStartAndProbeRequests) {
  const std::string draft = kMinimalAgent;
  const std::string no_tts = R"({"name":"A","stt":)" + kStage + R"(,"llm":)" + kStage + "}";
  run_cases({
      ok_value("TestStartRequest", "{}", R"({"agent_id":null,"draft":null,"speak":false,"caller_number":null})"),
      ok_value("TestStartRequest", R"({"draft":null,"comment":1})",
               R"({"agent_id":null,"draft":null,"speak":false,"caller_number":null})"),
      ok_value("TestStartRequest", R"({"agent_id":"a","draft":)" + draft + R"(,"speak":true,"caller_number":"+40"})",
               R"({"agent_id":"a","draft":)" + kMinimalAgentOut + R"(,"speak":true,"caller_number":"+40"})"),
      ok_value("TestStartRequest", R"(["a",null,true])",
               R"({"agent_id":"a","draft":null,"speak":true,"caller_number":null})"),
      bad_value("TestStartRequest", R"({"speak":null})", "invalid type: null"),
      bad_value("TestStartRequest", R"({"draft":)" + no_tts + "}", "missing field `tts`"),
      bad_value("TestStartRequest", "null", "invalid type: null, expected struct TestStartRequest"),
      ok_value("AfterCallProbeRequest", R"({"call_id":"c1","draft":)" + draft + "}",
               R"({"call_id":"c1","draft":)" + kMinimalAgentOut + "}"),
      ok_value("AfterCallProbeRequest", R"(["c1",)" + draft + "]",
               R"({"call_id":"c1","draft":)" + kMinimalAgentOut + "}"),
      bad_value("AfterCallProbeRequest", R"({"draft":)" + draft + "}", "missing field `call_id`"),
      bad_value("AfterCallProbeRequest", R"({"call_id":"c1"})", "missing field `draft`"),
      bad_value("AfterCallProbeRequest", R"({"call_id":"c1","draft":null})", "invalid type: null"),
      bad_value("AfterCallProbeRequest", R"({"call_id":"c1","draft":"x"})", "invalid type: string"),
      bad_value("AfterCallProbeRequest", R"({"call_id":5,"draft":)" + draft + "}", "invalid type: integer"),
      bad_value("AfterCallProbeRequest", R"(["c1"])",
                "invalid length 1, expected struct AfterCallProbeRequest with 2 elements"),
  });
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// after_call and fallbacks are members of the agent, not of its advanced record, but share that
// record's column. Their keys are sorted in among the others: after_call comes before
// agent_can_hangup because f sorts before g, and fallbacks lands just before goodbye_message. The
// checks cover whole neighbouring pieces of text, so a key written out of order is noticed.
TEST(AgentInput, AdvancedColumnHoldsAfterCallAndFallbacksInByteOrder) {
  auto agent = json::read_text<AgentInput>(rectest::kMinimalAgent);
  ASSERT_TRUE(agent.ok());
  const std::string column = agent_advanced_column_text(*agent);
  EXPECT_EQ(column.rfind(R"({"after_call":{"enabled":false,"instructions":"","llm":null,"mcp_servers":[],)"
                         R"("run_on_tests":false},"agent_can_hangup":true,)",
                         0),
            0u)
      << column;
  EXPECT_NE(column.find(R"("fallbacks":{"llm":null,"stt":null,"tts":null},"goodbye_message")"), std::string::npos)
      << column;
  // The column uses the value form, with floats widened to double, and not the shorter 0.6 of the
  // text writer.
  EXPECT_NE(column.find(R"("vad_sensitivity":0.6000000238418579)"), std::string::npos);
}

}  // namespace
}  // namespace corvane
