// The call's tool set: engine tools by switch and language, the agent's HTTP
// tools, and the preamble instructions appended to descriptions.
#include <gtest/gtest.h>

#include "engine/tools/tool_set.hpp"
#include "json/value.hpp"

namespace corvane::engine {
namespace {

// Checks what the model is offered in a call, without running any tool. llm_tool_list_build makes
// a SessionToolSet from the language, the agent's tools and the switches; tool_prompt_instructions
// then changes that set in place, adding a sentence to the descriptions and recording the preamble
// chosen for a tool. The order matters: tools must be in the set before the instructions are
// added, as the second step works on what it finds there. Most texts are compared word for word,
// so a change of wording in any language shows up here.
std::vector<std::string> names(const SessionToolSet& set) {
  std::vector<std::string> out;
  for (const auto& t : set.tools) out.push_back(t.name);
  return out;
}

// The name is moved into t.name after the id has used it, so the description must read t.name and
// not the parameter. "orders" gives the id "t-orders" and "Looks up orders".
ToolDef http_tool(std::string name, bool enabled = true, ToolKind kind = ToolKind::http) {
  ToolDef t;
  t.id = "t-" + name;
  t.name = std::move(name);
  t.description = "Looks up " + t.name;
  t.enabled = enabled;
  t.kind = kind;
  t.params = {ToolParam{"id", ToolParamType::string, "Order id", true, {}}};
  return t;
}

// The reference points into set.tools, so it is good only while the set lives and no tool is
// added. A missing name throws with that name instead of returning something to compare.
const LlmTool& tool_named(const SessionToolSet& set, std::string_view name) {
  for (const auto& t : set.tools)
    if (t.name == name) return t;
  throw std::runtime_error("no tool " + std::string(name));
}

TEST(ToolSet, NoSwitchesNoToolsIsEmpty) {
  // One language and every switch off: a single language doesn't bring in schimba_limba either, so
  // the list is really empty.
  SessionToolSet set = llm_tool_list_build(0, {}, ToolSwitches{{0}, false, false, false, false});
  EXPECT_TRUE(set.tools.empty());
  EXPECT_TRUE(set.http_tools.empty());
}

TEST(ToolSet, EnglishCallWithEverySwitchListsInOrder) {
  // Two of the four must be left out, for different reasons: "off" is disabled and "app" is
  // enabled but of another kind.
  std::vector<ToolDef> agent = {http_tool("orders"), http_tool("off", false), http_tool("app", true, ToolKind::app),
                                http_tool("booking")};
  SessionToolSet set = llm_tool_list_build(1, agent, ToolSwitches{{1, 0}, true, true, true, true});
  // The engine's own tools come first in a fixed order, then the agent's in the order they were
  // given. The indexes below depend on this: the engine's five take 0 to 4, so "orders" is at 5.
  EXPECT_EQ(names(set), (std::vector<std::string>{"inchide_apelul", "transfera_apelul", "cauta_in_documente",
                                                  "cauta_localitate", "schimba_limba", "orders", "booking"}));
  EXPECT_EQ(set.http_tools.size(), 2u);
  // The map holds the whole definition under the tool's name, so a call by name can find the URL
  // and headers that the model's list doesn't carry.
  EXPECT_EQ(set.http_tools.at("orders"), agent[0]);
  EXPECT_FALSE(set.http_tools.contains("off"));
  EXPECT_FALSE(set.http_tools.contains("app"));

  EXPECT_EQ(set.tools[0].description.substr(0, 40), "Ends the call. Use it only when the conv");
  EXPECT_EQ(json::dump(set.tools[0].parameters),
            R"({"properties":{"motiv":{"description":"Why the call is ending, briefly.","type":"string"}},)"
            R"("required":[],"type":"object"})");
  // motiv is required for a transfer but optional for ending the call, whose required list above
  // is empty.
  EXPECT_EQ(json::dump(set.tools[1].parameters["required"]), R"(["motiv"])");
  EXPECT_EQ(set.tools[1].parameters["properties"]["motiv"]["description"],
            "The reason for the transfer, for the operator.");
  EXPECT_EQ(set.tools[3].parameters["properties"]["localitate"]["description"],
            "The locality exactly as you heard it from the caller, even if it seems wrong (e.g. \"Brasău\").");
  EXPECT_EQ(json::dump(set.tools[3].parameters["required"]), R"(["localitate"])");
  EXPECT_NE(set.tools[3].description.find("(tolerant of transcription mistakes: \"Brasău\", \"Tg Mureș\")"),
            std::string::npos);
  EXPECT_EQ(set.tools[5].parameters, tool_parameters_schema(agent[0]));
  EXPECT_EQ(set.tools[5].description, "Looks up orders");
  // Holds for engine and agent tools alike: "required" is present even when it is empty, and no
  // property lists its allowed values as an enum.
  for (const auto& t : set.tools) {
    ASSERT_TRUE(t.parameters.contains("required")) << t.name;
    for (const auto& [key, prop] : t.parameters["properties"].items()) EXPECT_FALSE(prop.contains("enum")) << key;
  }
}

TEST(ToolSet, LanguageChangeNeedsTwoLanguages) {
  // The first switch still lists inchide_apelul here, so this shows that schimba_limba itself is
  // absent, not that the list is empty.
  EXPECT_FALSE(llm_tool_list_build(0, {}, ToolSwitches{{0}, true, false, false, false}).offers("schimba_limba"));
  // With every switch off, the second language alone brings the tool in.
  SessionToolSet set = llm_tool_list_build(0, {}, ToolSwitches{{0, 1}, false, false, false, false});
  ASSERT_EQ(names(set), std::vector<std::string>{"schimba_limba"});
  const LlmTool& t = set.tools[0];
  // The names and codes come from the call's languages, here 0 and 1, and are written in the
  // language of the call.
  EXPECT_NE(t.description.find("Limbile disponibile: română (ro), engleză (en)."), std::string::npos);
  EXPECT_EQ(t.parameters["properties"]["limba"]["description"], "Codul ISO 639-1 al limbii noi (ro, en).");
  EXPECT_EQ(t.parameters["properties"]["raspuns"]["description"],
            "Replica ta pentru client, în noua limbă (1–3 propoziții).");
  EXPECT_EQ(json::dump(t.parameters["required"]), R"(["limba"])");
}

TEST(ToolSet, AnyLanguageOutsideTheFourReadsAsRomanian) {
  const ToolSwitches sw{{0}, true, false, false, false};
  // Comparing the two lists shows that 7 gives the same as 0; the next check makes sure that what
  // they share is Romanian.
  EXPECT_EQ(llm_tool_list_build(7, {}, sw).tools, llm_tool_list_build(0, {}, sw).tools);
  EXPECT_TRUE(llm_tool_list_build(7, {}, sw).tools[0].description.starts_with("Închide apelul."));
}

// expected is the whole description after the instruction was added, so a stray space or a wrong
// quotation mark fails too.
struct PreambleCase {
  const char* label;
  std::uint8_t lang;
  ToolPreamble preamble;
  std::string description;
  std::string expected;
};

TEST(ToolPreambles, InstructionsByModeAndLanguage) {
  const std::vector<std::string> phrases = {"Un moment, verific", "Imediat"};
  // Phrases are quoted in the style of the call's language but neither translated nor trimmed: ""
  // and " x " appear as «» and « x ». White space at the end of a description is removed before a
  // sentence is added, yet with flexible and no phrases there is nothing to add and "Same.  "
  // keeps its spaces.
  const PreambleCase cases[] = {
      {"ro flexible", 0, {PreambleMode::flexible, phrases}, "Caută comanda.",
       "Caută comanda. Înainte de a-l folosi, spune o frază foarte scurtă, potrivită contextului, în stilul: "
       "„Un moment, verific”, „Imediat”."},
      {"en flexible", 1, {PreambleMode::flexible, phrases}, "Finds the order.",
       "Finds the order. Before using it, say one very short sentence that fits the context, in the style of: "
       "\"Un moment, verific\", \"Imediat\"."},
      {"it flexible", 2, {PreambleMode::flexible, {"", " x "}}, "D",
       "D Prima di usarlo, di' una frase molto breve, adatta al contesto, nello stile di: «», « x »."},
      {"trailing space", 0, {PreambleMode::silent, {}}, "Caută.\n  \t",
       "Caută. Folosește-l fără să anunți nimic înainte."},
      {"es exact", 3, {PreambleMode::exact, {"x"}}, "D", "D No digas nada antes de usarla: el anuncio lo hace el sistema."},
      {"flexible without phrases", 1, {PreambleMode::flexible, {}}, "Same.  ", "Same.  "},
  };
  for (const auto& c : cases) {
    ToolDef tool = http_tool("orders");
    tool.description = c.description;
    tool.preamble = c.preamble;
    // Default switches add no engine tool, so "orders" is the only one, at index 0.
    SessionToolSet set = llm_tool_list_build(c.lang, {tool}, {});
    tool_prompt_instructions(set, c.lang, {}, ConversationTuning{});
    EXPECT_EQ(set.tools[0].description, c.expected) << c.label;
    // The preamble is recorded even when the description stayed as it was.
    EXPECT_EQ(set.preambles.at("orders"), c.preamble) << c.label;
  }
}

TEST(ToolPreambles, SourcesOfEachTool) {
  ConversationTuning tuning;
  // places_preamble goes to cauta_localitate and search_preamble to cauta_in_documente. The modes
  // differ so that a mix-up of the two would show.
  tuning.places_preamble = {PreambleMode::exact, {}};
  tuning.search_preamble = {PreambleMode::flexible, {"Caut"}};
  SessionToolSet set = llm_tool_list_build(0, {}, ToolSwitches{{0, 1}, true, true, true, true});
  // llm_tool_list_build takes no MCP tools, so they are added by hand. Each name must equal its
  // key in mcp_tools, where the route gives the server the tool belongs to.
  set.tools.push_back(LlmTool{"srv__a", "A.", json::Value::object()});
  set.tools.push_back(LlmTool{"srv__b", "B.", json::Value::object()});
  set.tools.push_back(LlmTool{"other__c", "C.", json::Value::object()});
  set.mcp_tools["srv__a"] = McpToolRoute{"s1", "Srv", "a", 5000};
  set.mcp_tools["srv__b"] = McpToolRoute{"s1", "Srv", "b", 5000};
  set.mcp_tools["other__c"] = McpToolRoute{"s2", "Other", "c", 5000};
  // The preamble is set per server, so this one link covers both srv__a and srv__b. Server s2 has
  // no link, and its tool falls back to flexible without phrases, which leaves "C." unchanged.
  std::vector<AgentMcpServer> links = {AgentMcpServer{"s1", true, {"a", "b"}, {PreambleMode::silent, {}}}};
  tool_prompt_instructions(set, 0, links, tuning);

  EXPECT_FALSE(set.preambles.contains("inchide_apelul"));
  EXPECT_FALSE(set.preambles.contains("transfera_apelul"));
  EXPECT_FALSE(set.preambles.contains("schimba_limba"));
  EXPECT_EQ(set.preambles.at("cauta_localitate").mode, PreambleMode::exact);
  EXPECT_EQ(set.preambles.at("other__c"), (ToolPreamble{PreambleMode::flexible, {}}));
  // Ends with its own last sentence, so nothing was added to a tool that has no preamble entry.
  EXPECT_TRUE(tool_named(set, "inchide_apelul").description.ends_with("formulă scurtă de încheiere."));
  EXPECT_TRUE(tool_named(set, "cauta_localitate").description.ends_with(" Nu spune nimic înainte de a-l folosi: anunțul îl face sistemul."));
  EXPECT_TRUE(tool_named(set, "cauta_in_documente").description.ends_with("în stilul: „Caut”."));
  EXPECT_EQ(tool_named(set, "srv__a").description, "A. Folosește-l fără să anunți nimic înainte.");
  EXPECT_EQ(tool_named(set, "srv__b").description, "B. Folosește-l fără să anunți nimic înainte.");
  EXPECT_EQ(tool_named(set, "other__c").description, "C.");
}

TEST(ToolPreambles, ARebuildInAnotherLanguageNeverPilesUp) {
  ToolDef tool = http_tool("orders");
  tool.preamble = {PreambleMode::silent, {}};
  SessionToolSet ro = llm_tool_list_build(0, {tool}, {});
  tool_prompt_instructions(ro, 0, {}, {});
  // Built from the same definition after the Romanian instruction was added. Had that text reached
  // the definition and not just the set, the English description would carry both sentences.
  SessionToolSet en = llm_tool_list_build(1, {tool}, {});
  tool_prompt_instructions(en, 1, {}, {});
  EXPECT_EQ(ro.tools[0].description, "Looks up orders Folosește-l fără să anunți nimic înainte.");
  EXPECT_EQ(en.tools[0].description, "Looks up orders Use it without announcing anything first.");
}

}  // namespace
}  // namespace corvane::engine
