// The agent check as one table of input changes and what comes of them: the
// message in Romanian and English, or the normalised agent. Each row runs on
// the check itself and through agent_create on the real store, where a
// refusal stores nothing and writes no vault entry.
#include <cmath>
#include <functional>
#include <limits>
#include <regex>

#include "agents_world.hpp"
#include "commands/agents/validate.hpp"
#include "db/agents.hpp"
#include "json/record.hpp"

namespace corvane::agent_commands_test {
namespace {

// The valid starting point for the rows: each one changes this agent, so a refusal can be put down
// to the change alone. Only the voice stage has a voice. Language, fallbacks, transfer and the
// rest stay at AgentInput's defaults, and several rows lean on those, so a changed default can
// break rows that never mention the field.
AgentInput base_agent() {
  AgentInput a;
  a.name = "Recepție";
  a.stt = StageConfig{StageKind::cloud, "deepgram", "nova-3", std::nullopt};
  a.llm = StageConfig{StageKind::cloud, "openai", "gpt-4o-mini", std::nullopt};
  a.tts = StageConfig{StageKind::cloud, "elevenlabs", "eleven_flash_v2_5", std::string("v1")};
  return a;
}

// A complete profile that passes the check as it stands; rows blank or alter single fields. Its
// voice is "v2" where the base agent has "v1", so the two can't be mistaken for each other in a
// comparison.
LanguageProfile profile(AgentLanguage language) {
  LanguageProfile p;
  p.language = language;
  p.stt = StageConfig{StageKind::cloud, "deepgram", "nova-3", std::nullopt};
  p.tts = StageConfig{StageKind::cloud, "elevenlabs", "eleven_flash_v2_5", std::string("v2")};
  return p;
}

// An enabled tool with a good URL. The kind is left at ToolDef's default, which the rows about
// http tools rely on. Rows with two tools pass a second id, so that a refusal can't come from the
// ids being equal.
ToolDef tool(const std::string& name, std::string id = "t-1") {
  ToolDef t;
  t.id = std::move(id);
  t.name = name;
  t.enabled = true;
  t.url = "https://crm.example/lookup";
  return t;
}

// `n` counts pieces, not bytes. "ș" takes two bytes in UTF-8, so 80 of them are 160 bytes: a limit
// of 80 counted in bytes would refuse a name that the table expects to pass.
std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

using Change = std::function<void(AgentInput&)>;
using Check = std::function<void(const AgentInput&)>;

// Filled by position, so a row that passes has to write both null messages before it can give a
// check, and a row that skips the store has to give a check or `{}` first. The two messages go
// together: the test looks only at the one for the current language, and a row with just one of
// them would be expected to pass in the other language.
struct Row {
  const char* what;
  Change change;
  const char* ro = nullptr;  // the refusal, or null when the agent passes
  const char* en = nullptr;
  Check check = {};          // on the normalised agent
  bool through_store = true;  // the stored agent shows the same (JSON can carry the input)
};

// Built anew on every call, once per language in the test. The lambdas outlive this function, so
// what they need from it must be captured by value, as `nan` is.
std::vector<Row> rows() {
  // Used by two rows with different outcomes: a sensitivity that isn't a number is refused, while
  // such a temperature becomes 0. Both rows stay off the store, because JSON has no way to write
  // the value. A plain `v < 0 || v > 1` is false for it, so a range check in that form would let
  // it through.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  return {
      {"name of spaces", [](AgentInput& a) { a.name = "   "; }, "Agentul trebuie să aibă un nume.",
       "The agent needs a name."},
      {"81 two-byte letters", [](AgentInput& a) { a.name = repeat("ș", 81); },
       "Numele agentului poate avea cel mult 80 de caractere.", "The agent name can be at most 80 characters long."},
      {"80 two-byte letters", [](AgentInput& a) { a.name = repeat("ș", 80); }, nullptr, nullptr,
       [](const AgentInput& a) { EXPECT_EQ(a.name, repeat("ș", 80)); }},
      {"name trimmed", [](AgentInput& a) { a.name = " \t Front desk  "; }, nullptr, nullptr,
       [](const AgentInput& a) { EXPECT_EQ(a.name, "Front desk"); }},
      {"blank LLM model", [](AgentInput& a) { a.llm.model = "   "; }, "Alege furnizorul și modelul pentru etapa LLM.",
       "Choose the provider and model for the LLM step."},
      {"blank TTS provider", [](AgentInput& a) { a.tts.provider = ""; },
       "Alege furnizorul și modelul pentru etapa TTS.", "Choose the provider and model for the TTS step."},
      {"fallbacks equal to the stage or without a model",
       [](AgentInput& a) {
         // Three outcomes in one agent: a copy of the main stage is dropped, a fallback whose
         // model is only a blank is dropped, and a complete one stays with its provider and model
         // trimmed.
         a.fallbacks.stt = a.stt;
         a.fallbacks.llm = StageConfig{StageKind::cloud, "anthropic", " ", std::nullopt};
         a.fallbacks.tts = StageConfig{StageKind::cloud, " cartesia ", " sonic-2 ", std::string("v9")};
       },
       nullptr, nullptr,
       [](const AgentInput& a) {
         EXPECT_FALSE(a.fallbacks.stt);
         EXPECT_FALSE(a.fallbacks.llm);
         ASSERT_TRUE(a.fallbacks.tts);
         // Compares the whole stage, so the trimmed " cartesia " and " sonic-2 " are covered
         // together with the voice, which a speech fallback keeps.
         EXPECT_EQ(*a.fallbacks.tts, (StageConfig{StageKind::cloud, "cartesia", "sonic-2", std::string("v9")}));
       }},
      {"a transcription fallback loses its voice",
       [](AgentInput& a) { a.fallbacks.stt = StageConfig{StageKind::cloud, "soniox", "stt-rt", std::string("x")}; },
       nullptr, nullptr,
       [](const AgentInput& a) {
         ASSERT_TRUE(a.fallbacks.stt);
         // The fallback itself must survive; only the voice goes, since a transcription stage has
         // no use for one.
         EXPECT_FALSE(a.fallbacks.stt->voice);
       }},
      {"auto without profiles", [](AgentInput& a) { a.language = AgentLanguage::auto_; }, nullptr, nullptr,
       [](const AgentInput& a) {
         // `auto_` doesn't survive the check: it turns into Romanian as the main language, with
         // the other languages as profiles. The comparison below is on a vector, so the order
         // English, Italian, Spanish counts as well.
         EXPECT_EQ(a.language, AgentLanguage::ro_RO);
         std::vector<AgentLanguage> langs;
         for (const auto& p : a.languages) langs.push_back(p.language);
         EXPECT_EQ(langs, (std::vector<AgentLanguage>{AgentLanguage::en_US, AgentLanguage::it_IT, AgentLanguage::es_ES}));
       }},
      {"auto with a profile",
       [](AgentInput& a) {
         // One profile is enough to stop the default list from being filled in: the agent ends
         // with Spanish alone, not with Spanish added to the three defaults.
         a.language = AgentLanguage::auto_;
         a.languages = {profile(AgentLanguage::es_ES)};
       },
       nullptr, nullptr,
       [](const AgentInput& a) {
         EXPECT_EQ(a.language, AgentLanguage::ro_RO);
         ASSERT_EQ(a.languages.size(), 1u);
         EXPECT_EQ(a.languages[0].language, AgentLanguage::es_ES);
       }},
      {"own-language, auto and repeated profiles dropped",
       [](AgentInput& a) {
         // Four profiles come down to one. Romanian goes because it is the agent's own language
         // (the default, as the base agent sets none), `auto_` because it isn't a language to
         // speak, and the second English one because the first has taken the place.
         a.languages = {profile(AgentLanguage::ro_RO), profile(AgentLanguage::en_US), profile(AgentLanguage::auto_),
                        profile(AgentLanguage::en_US)};
         a.languages[1].first_message = "  Hello  ";
         // A transcription stage with a voice, to show that profiles are cleaned in the same way
         // as fallbacks.
         a.languages[1].stt.voice = "none";
         a.languages[3].first_message = "second";
       },
       nullptr, nullptr,
       [](const AgentInput& a) {
         ASSERT_EQ(a.languages.size(), 1u);
         EXPECT_EQ(a.languages[0].language, AgentLanguage::en_US);
         // "Hello" and not "second": of two profiles for one language the earlier wins, and its
         // first message is trimmed.
         EXPECT_EQ(a.languages[0].first_message, "Hello");
         EXPECT_FALSE(a.languages[0].stt.voice);
       }},
      {"it-IT profile without a transcription model",
       [](AgentInput& a) {
         // Unlike a fallback without a model, which is dropped silently, a profile without one
         // refuses the whole agent, with a message naming the language.
         a.languages = {profile(AgentLanguage::it_IT)};
         a.languages[0].stt.model = "  ";
       },
       "Alege vocea și transcrierea pentru limba italiană.", "Choose the voice and the transcription for Italian."},
      {"sensitivity 0", [](AgentInput& a) { a.advanced.vad_sensitivity = 0.0f; }, nullptr, nullptr,
       [](const AgentInput& a) { EXPECT_EQ(a.advanced.vad_sensitivity, 0.0f); }},
      {"sensitivity 1", [](AgentInput& a) { a.advanced.vad_sensitivity = 1.0f; }, nullptr, nullptr,
       [](const AgentInput& a) { EXPECT_EQ(a.advanced.vad_sensitivity, 1.0f); }},
      {"sensitivity 1.01", [](AgentInput& a) { a.advanced.vad_sensitivity = 1.01f; },
       "Sensibilitatea detectării vocii trebuie să fie între 0 și 1.",
       "Voice detection sensitivity must be between 0 and 1."},
      {"sensitivity not a number", [nan](AgentInput& a) { a.advanced.vad_sensitivity = nan; },
       "Sensibilitatea detectării vocii trebuie să fie între 0 și 1.",
       "Voice detection sensitivity must be between 0 and 1.", {}, false},
      {"call length 86400", [](AgentInput& a) { a.advanced.max_duration_s = 86400; }, nullptr, nullptr,
       [](const AgentInput& a) { EXPECT_EQ(a.advanced.max_duration_s, 86400u); }},
      {"call length 86401", [](AgentInput& a) { a.advanced.max_duration_s = 86401; },
       "Durata maximă a apelului trebuie să fie între 1 secundă și 24 de ore.",
       "The maximum call duration must be between 1 second and 24 hours."},
      {"silence 0", [](AgentInput& a) { a.advanced.silence_timeout_s = 0; },
       "Timpul fără voce trebuie să fie de cel puțin o secundă.", "The silence timeout must be at least one second."},
      {"clamps up",
       [](AgentInput& a) {
         // These three settings are pulled into their range instead of refused, unlike the
         // sensitivity and the call length above. Each value lies below or above its range: 2
         // becomes 5, 1.5 becomes 1 and 100 becomes 800.
         a.advanced.inactivity_after_s = 2;
         a.advanced.llm_temperature = 1.5f;
         a.advanced.conversation.filler_after_ms = 100;
       },
       nullptr, nullptr,
       [](const AgentInput& a) {
         EXPECT_EQ(a.advanced.inactivity_after_s, 5u);
         EXPECT_EQ(a.advanced.llm_temperature, 1.0f);
         EXPECT_EQ(a.advanced.conversation.filler_after_ms, 800u);
       }},
      {"clamps down",
       [](AgentInput& a) {
         // The other end of the same ranges: 10000 becomes 3600, -0.5 becomes 0 and 90000 becomes
         // 6000. With the row above, this fixes both bounds of all three settings.
         a.advanced.inactivity_after_s = 10000;
         a.advanced.llm_temperature = -0.5f;
         a.advanced.conversation.filler_after_ms = 90000;
       },
       nullptr, nullptr,
       [](const AgentInput& a) {
         EXPECT_EQ(a.advanced.inactivity_after_s, 3600u);
         EXPECT_EQ(a.advanced.llm_temperature, 0.0f);
         EXPECT_EQ(a.advanced.conversation.filler_after_ms, 6000u);
       }},
      {"temperature not a number", [nan](AgentInput& a) { a.advanced.llm_temperature = nan; }, nullptr, nullptr,
       [](const AgentInput& a) { EXPECT_EQ(a.advanced.llm_temperature, 0.0f); }, false},
      {"ten fillers, two blank",
       [](AgentInput& a) {
         // Blanks are dropped before the list is cut to eight. Nine phrases are left after the
         // blanks, so only "nine" is lost; cutting first would keep "one" to "six" and lose
         // "seven" and "eight" too. The long phrase is cut to 80 characters, which are 160 bytes
         // here.
         a.advanced.conversation.filler_phrases = {" one ", "", "two", "   ", repeat("ă", 100), "four", "five",
                                                   "six", "seven", "eight", "nine"};
       },
       nullptr, nullptr,
       [](const AgentInput& a) {
         EXPECT_EQ(a.advanced.conversation.filler_phrases,
                   (std::vector<std::string>{"one", "two", repeat("ă", 80), "four", "five", "six", "seven", "eight"}));
       }},
      {"closing phrases and hang-up rule cut by characters",
       [](AgentInput& a) {
         a.advanced.closing_phrases = {repeat("ț", 130)};
         // The two leading spaces show that trimming comes before cutting: cut first, the 400
         // characters would include the spaces and only 398 letters would be left.
         a.advanced.hangup_when = "  " + repeat("î", 450);
       },
       nullptr, nullptr,
       [](const AgentInput& a) {
         EXPECT_EQ(a.advanced.closing_phrases, std::vector<std::string>{repeat("ț", 120)});
         EXPECT_EQ(a.advanced.hangup_when, repeat("î", 400));
       }},
      {"transfer number with 0040 and blanks",
       [](AgentInput& a) {
         a.advanced.transfer_enabled = true;
         // Blanks are removed first, giving 0040210000000, and then the leading 00 is replaced
         // with "+", giving +40210000000.
         a.advanced.transfer_number = "0040 21 000 0000";
       },
       nullptr, nullptr, [](const AgentInput& a) { EXPECT_EQ(a.advanced.transfer_number, "+40210000000"); }},
      {"transfer number without the country",
       [](AgentInput& a) {
         a.advanced.transfer_enabled = true;
         // The check doesn't guess a country for a national number; it refuses it. That holds only
         // while transfer is on: with transfer off, the row further down keeps such a number and
         // just removes its space and hyphen.
         a.advanced.transfer_number = "0721000000";
       },
       "Numărul pentru transfer trebuie să fie în format internațional (ex. +40210000000).",
       "The transfer number must be in international format (e.g. +40210000000)."},
      {"empty transfer number",
       [](AgentInput& a) {
         a.advanced.transfer_enabled = true;
         // A blank number has a message of its own, so the emptiness test must come before the
         // format test; otherwise the user would be told about the format of a number never
         // entered.
         a.advanced.transfer_number = " ";
       },
       "Completează numărul către care se transferă apelul.", "Enter the number the call is transferred to."},
      {"transfer off keeps a national number",
       [](AgentInput& a) { a.advanced.transfer_number = "0721 000-000"; }, nullptr, nullptr,
       [](const AgentInput& a) { EXPECT_EQ(a.advanced.transfer_number, "0721000000"); }},
      {"tool named Lookup", [](AgentInput& a) { a.tools = {tool("Lookup")}; },
       "Numele instrumentului „Lookup” poate conține doar litere mici, cifre și „_”.",
       "The tool name “Lookup” can only contain lowercase letters, digits and “_”."},
      {"tool named 1st_tool", [](AgentInput& a) { a.tools = {tool("1st_tool")}; },
       "Numele instrumentului „1st_tool” poate conține doar litere mici, cifre și „_”.",
       "The tool name “1st_tool” can only contain lowercase letters, digits and “_”."},
      {"tool named transfera_apelul", [](AgentInput& a) { a.tools = {tool("transfera_apelul")}; },
       "„transfera_apelul” este rezervat pentru un instrument integrat.",
       "“transfera_apelul” is reserved for a built-in tool."},
      {"two tools named lookup", [](AgentInput& a) { a.tools = {tool("lookup", "t-1"), tool(" lookup ", "t-2")}; },
       "Există deja un instrument numit „lookup”.", "There's already a tool named “lookup”."},
      {"disabled http tool without a URL",
       [](AgentInput& a) {
         a.tools = {tool("lookup")};
         // A switched-off tool may be incomplete, so a half-written one can be saved. The tool
         // must stay in the list, not be dropped for its missing URL.
         a.tools[0].enabled = false;
         a.tools[0].url = "";
       },
       nullptr, nullptr, [](const AgentInput& a) { EXPECT_EQ(a.tools.size(), 1u); }},
      {"enabled http tool without a URL",
       [](AgentInput& a) {
         a.tools = {tool("lookup")};
         // The same gap with the tool switched on is refused. The URL here is two spaces, not
         // empty, so blanks count as no URL.
         a.tools[0].url = "  ";
       },
       "Instrumentul „lookup” are nevoie de un URL http(s).", "The tool “lookup” needs an http(s) URL."},
      {"app and mcp tool URLs are never read",
       [](AgentInput& a) {
         a.tools = {tool("in_app", "t-1"), tool("via_mcp", "t-2")};
         a.tools[0].kind = ToolKind::app;
         a.tools[0].url = "ftp://x";
         a.tools[1].kind = ToolKind::mcp;
         a.tools[1].url = "";
       },
       nullptr, nullptr,
       [](const AgentInput& a) {
         ASSERT_EQ(a.tools.size(), 2u);
         EXPECT_EQ(a.tools[0].url, "ftp://x");
       }},
      {"tool parameter not an identifier",
       [](AgentInput& a) {
         a.tools = {tool("lookup")};
         // Parameter names follow the same rule as tool names, so the capital N is enough for a
         // refusal. The message names both the parameter and its tool, since an agent can have
         // several tools with similar parameters.
         a.tools[0].params.push_back(ToolParam{"Nume", ToolParamType::string, "", false, {}});
       },
       "Parametrul „Nume” al instrumentului „lookup” poate conține doar litere mici, cifre și „_”.",
       "The parameter “Nume” of the tool “lookup” can only contain lowercase letters, digits and “_”."},
      {"tool ids: a blank one is made, a given one kept",
       [](AgentInput& a) {
         a.tools = {tool("first", " "), tool("second", "keep-me")};
         // Preamble phrases follow the pattern of the other phrase lists: the blank one is dropped
         // and the 130 characters are cut to 120.
         a.tools[0].preamble.phrases = {"  ", repeat("x", 130)};
       },
       nullptr, nullptr,
       [](const AgentInput& a) {
         ASSERT_EQ(a.tools.size(), 2u);
         // Matched by shape, because the made id is random and differs between the direct check
         // and the stored agent. The pattern is a version 4 UUID in lowercase: the third group
         // starts with 4 and the fourth with 8, 9, a or b.
         EXPECT_TRUE(std::regex_match(a.tools[0].id,
                                      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
             << a.tools[0].id;
         EXPECT_EQ(a.tools[1].id, "keep-me");
         EXPECT_EQ(a.tools[0].preamble.phrases, std::vector<std::string>{repeat("x", 120)});
       }},
      {"ftp webhook", [](AgentInput& a) { a.webhooks.post_call_url = "ftp://hooks.example/after"; },
       "Adresele webhook trebuie să înceapă cu http:// sau https://.",
       "Webhook URLs must start with http:// or https://."},
      {"blank pre-call URL absent, a good one kept as sent",
       [](AgentInput& a) {
         a.webhooks.pre_call_url = "   ";
         // The leading space is deliberate: it doesn't count against the http(s) rule, and the
         // value is still returned with it. Trimming decides whether the URL is accepted, not what
         // is kept.
         a.webhooks.post_call_url = " https://hooks.example/after";
       },
       nullptr, nullptr,
       [](const AgentInput& a) {
         EXPECT_FALSE(a.webhooks.pre_call_url);
         EXPECT_EQ(a.webhooks.post_call_url, " https://hooks.example/after");
       }},
      // The store computes the document list from the rules it keeps.
      {"document ids b, a, b", [](AgentInput& a) { a.knowledge_doc_ids = {"b", "a", "b"}; }, nullptr, nullptr,
       [](const AgentInput& a) { EXPECT_EQ(a.knowledge_doc_ids, (std::vector<std::string>{"a", "b"})); }, false},
      {"knowledge rules: blank and repeated node ids",
       [](AgentInput& a) {
         // The two rules for "d1" disagree, allow and then deny, so the result shows which one is
         // kept: the first. The folder rule has a blank id and is dropped.
         a.knowledge_access = {{KnowledgeNodeKind::doc, "d1", true},
                               {KnowledgeNodeKind::folder, "  ", true},
                               {KnowledgeNodeKind::doc, "d1", false}};
       },
       nullptr, nullptr,
       [](const AgentInput& a) {
         ASSERT_EQ(a.knowledge_access.size(), 1u);
         EXPECT_TRUE(a.knowledge_access[0].allow);
       },
       false},  // the store keeps rules only for documents and folders it has
      {"after the call on with blank instructions",
       [](AgentInput& a) {
         a.after_call.enabled = true;
         // Blank includes line breaks, so a test for spaces alone wouldn't catch this. The
         // instruction is required only while the step is on; the next row has a blank one with
         // the step off and passes.
         a.after_call.instructions = " \n ";
       },
       "Scrie instrucțiunea „După apel”: ce trebuie să facă modelul după ce citește convorbirea.",
       "Write the “After the call” instruction: what the model should do after reading the conversation."},
      {"after the call off with blank instructions",
       [](AgentInput& a) {
         a.after_call.instructions = "   ";
         // A model choice without a provider is dropped, not refused, even though its model is
         // filled in. The instruction made of spaces is stored as an empty string.
         a.after_call.llm = StageConfig{StageKind::cloud, "  ", "gpt-4o", std::nullopt};
       },
       nullptr, nullptr,
       [](const AgentInput& a) {
         EXPECT_EQ(a.after_call.instructions, "");
         EXPECT_FALSE(a.after_call.llm);
       }},
      {"repeated and blank MCP links",
       [](AgentInput& a) {
         // `first` and `again` share an id but differ in every other field, so the checks below
         // can tell which one was kept. The allowed tools hold a blank and a repeat, and must come
         // out as "a", "b".
         AgentMcpServer first{"s1", true, {"a", "", "a", "b"}, ToolPreamble{PreambleMode::exact, {" Caut. "}}};
         AgentMcpServer again{"s1", false, {}, {}};
         AgentMcpServer blank{" ", true, {}, {}};
         a.mcp_servers = {first, again, blank};
         // The same three links in another order, with the blank one in front: dropping it must
         // not disturb the rule that the first link for an id wins.
         a.after_call.mcp_servers = {blank, first, again};
       },
       nullptr, nullptr,
       [](const AgentInput& a) {
         ASSERT_EQ(a.mcp_servers.size(), 1u);
         EXPECT_TRUE(a.mcp_servers[0].enabled);
         EXPECT_EQ(a.mcp_servers[0].allowed_tools, (std::vector<std::string>{"a", "b"}));
         EXPECT_EQ(a.mcp_servers[0].preamble, (ToolPreamble{PreambleMode::exact, {"Caut."}}));
         ASSERT_EQ(a.after_call.mcp_servers.size(), 1u);
         EXPECT_EQ(a.after_call.mcp_servers[0].allowed_tools, (std::vector<std::string>{"a", "b"}));
         // The one difference between the two lists: a link of the after-call step loses its
         // preamble and gets the flexible one without phrases, whereas the agent's own link above
         // keeps its exact phrase, trimmed.
         EXPECT_EQ(a.after_call.mcp_servers[0].preamble, (ToolPreamble{PreambleMode::flexible, {}}));
       }},
      {"vocabulary words joined", [](AgentInput& a) { a.advanced.stt_tuning.vocabulary = {{"  Corvane   Pro ", 1.0f}}; },
       nullptr, nullptr,
       [](const AgentInput& a) {
         ASSERT_EQ(a.advanced.stt_tuning.vocabulary.size(), 1u);
         // Besides trimming, runs of blanks inside the text become a single space: "  Corvane
         // Pro " gives "Corvane Pro".
         EXPECT_EQ(a.advanced.stt_tuning.vocabulary[0].text, "Corvane Pro");
         // The row sends a boost of 1.0, which the check turns into no boost at all.
         EXPECT_FALSE(a.advanced.stt_tuning.vocabulary[0].boost);
       }},
  };
}

// All rows in both languages share one World, so agents stored by earlier rows are still there.
// That is why the store is compared before and after each row and not with fixed counts. An ASSERT
// in this body ends the whole test at the first bad row, while one inside a row's own check leaves
// only that lambda; SCOPED_TRACE names the row in either case.
TEST(AgentCheck, EachInputChangeGivesItsMessageOrItsNormalisedAgent) {
  World w;
  for (UiLanguage lang : {UiLanguage::Ro, UiLanguage::En}) {
    ui_language_set(lang);
    for (const Row& row : rows()) {
      SCOPED_TRACE(std::string(row.what) + (lang == UiLanguage::Ro ? " (ro)" : " (en)"));
      // A fresh agent for every row, so no change carries over to the next one.
      AgentInput input = base_agent();
      row.change(input);
      const char* message = lang == UiLanguage::Ro ? row.ro : row.en;

      auto checked = validate_agent_input(input);
      if (message) {
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.error().code, "invalid_input");
        EXPECT_EQ(checked.error().message, message);
      } else {
        ASSERT_TRUE(checked.ok()) << checked.error().message;
        if (row.check) row.check(checked.value());
      }
      if (!row.through_store) continue;

      // Taken before the command runs, as the point of comparison for a refusal.
      const std::string agents_before = w.sql("SELECT count(*) FROM agents");
      const auto secrets_before = w.secret_names();
      // The command gets `input`, not the result of the check above, so it has to refuse or
      // normalise by itself. The text is parsed again because World::run takes an njson value.
      njson answer = w.run("agent_create", {{"input", njson::parse(json::to_text(input))}});
      if (message) {
        // The whole answer is compared, so an extra field in the error record would fail too.
        EXPECT_EQ(answer, (njson{{"code", "invalid_input"}, {"message", message}}));
        EXPECT_EQ(w.sql("SELECT count(*) FROM agents"), agents_before);
        EXPECT_EQ(w.secret_names(), secrets_before);
        continue;
      }
      ASSERT_TRUE(answer.contains("id")) << answer.dump();
      // Read straight from the database and not taken from the command's answer, so the row's
      // check runs on what was really stored.
      auto stored = db::db_agent_get_locked(*w.state->db, answer["id"].get<std::string>());
      ASSERT_TRUE(stored.ok());
      if (row.check) row.check(stored->input);
    }
  }
}

// The check runs before the vault and the store: a refused agent with a
// secret header leaves nothing behind.
TEST(AgentCheck, ARefusedCreateWritesNoVaultEntry) {
  World w;
  AgentInput input = base_agent();
  // The order matters. The first tool is valid and carries the secret header; the second is
  // refused for its capital letter. If headers went to the vault tool by tool during the check,
  // the first one's entry would already be written when the second fails.
  input.tools = {tool("lookup"), tool("Second", "t-2")};
  input.tools[0].headers = {{"Authorization", "Bearer sk-0123456789", true}};
  njson answer = w.run("agent_create", {{"input", njson::parse(json::to_text(input))}});
  // Only the code is compared, as the message depends on the language and has its own rows in the
  // table above.
  EXPECT_EQ(answer["code"], "invalid_input");
  EXPECT_EQ(w.sql("SELECT count(*) FROM agents"), "0");
  EXPECT_TRUE(w.secret_names().empty());
  // A refusal must not send data:changed either, or the interface would reload for nothing.
  EXPECT_TRUE(w.data_changed().empty());
}

}  // namespace
}  // namespace corvane::agent_commands_test
