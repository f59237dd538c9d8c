// The system prompt (golden texts per language, every conditional section),
// the call-started marker, the speech hints, the greeting thresholds, and
// the small tables of the engine helpers, redaction and prompt translation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/prompt_translation.hpp"
#include "engine/prompt_vars/prompt_vars.hpp"
#include "engine/redact.hpp"
#include "engine/session/prompt.hpp"
#include "engine/session/services.hpp"
#include "engine/util.hpp"
#include "i18n/language.hpp"
#include "runtime/runtime.hpp"

namespace corvane::engine {
namespace {

// Checks the texts a call hands to its models and the small helpers around them. The system prompt
// is compared whole with golden files, then in pieces, by searching for sentences that must appear
// or be absent as tools, languages and extras change. The language variant test runs the longest
// path, from a session's profiles through its tool list and base prompt to the context of a reply
// in another language. The rest are tables for speech hints, openings, end reasons, redaction,
// prompt translation and vocabulary. The builders full_agent, all_tools and full_extras supply the
// shared input.
std::filesystem::path golden_dir() { return std::filesystem::path(CORVANE_PROMPT_GOLDENS); }

// Binary mode keeps the bytes as stored, with no newline translation. A file that can't be opened
// reads as an empty string, so a missing golden shows up as a failed comparison.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The prompt sections depend on a tool's name, so the description and the empty parameter object
// are fillers.
LlmTool tool(std::string name) { return LlmTool{std::move(name), "d", json::Value::object()}; }

// The texts carry outer spaces and one blank closing phrase on purpose, so that trimming and
// skipping are tested too. They stay Romanian in whatever language is passed; only the wording
// around them changes.
AgentInput full_agent(AgentLanguage language) {
  AgentInput a;
  a.name = "Ana";
  a.prompt = "  Programezi consultații.\n";
  a.language = language;
  a.advanced.hangup_when = " după confirmare ";
  a.advanced.closing_phrases = {" O zi bună! ", "  ", "La revedere."};
  return a;
}

PromptTools all_tools() {
  PromptTools t;
  for (auto n : {"inchide_apelul", "transfera_apelul", "cauta_in_documente", "cauta_localitate", "schimba_limba"})
    t.tools.push_back(tool(n));
  t.has_external = true;
  return t;
}

// The fields are filled by position: time line, languages, opening already said, earlier calls.
// The last two are both optional texts, so swapping them in PromptExtras would still compile. Two
// languages are listed because the section on switching needs more than one.
PromptExtras full_extras() {
  return PromptExtras{"Data și ora locală: joi, 1 ianuarie 2026, 10:00.\n", {0, 1}, "Bună ziua!",
                      "Apeluri anterioare: unul.\n"};
}

class SystemPromptGolden : public ::testing::TestWithParam<std::pair<AgentLanguage, const char*>> {};

TEST_P(SystemPromptGolden, EverySectionMatchesTheGoldenText) {
  auto [language, file] = GetParam();
  std::string prompt =
      system_prompt_build(full_agent(language), std::string("Client VIP."), all_tools(), full_extras());
  auto path = golden_dir() / file;
  // With this variable set the golden is rewritten first and the comparison then passes, so the
  // changed files must be read before they are kept. Its presence is what counts: an empty value
  // or "0" also switches it on.
  if (std::getenv("CORVANE_UPDATE_GOLDENS")) {
    // The stream is a temporary, closed at the end of this statement; read_file below therefore
    // sees the complete text.
    std::ofstream(path, std::ios::binary) << prompt;
  }
  EXPECT_EQ(prompt, read_file(path)) << path;
}

// A further language needs a row here and its golden file in the folder.
INSTANTIATE_TEST_SUITE_P(Languages, SystemPromptGolden,
                         ::testing::Values(std::make_pair(AgentLanguage::ro_RO, "ro.txt"),
                                           std::make_pair(AgentLanguage::en_US, "en.txt"),
                                           std::make_pair(AgentLanguage::it_IT, "it.txt"),
                                           std::make_pair(AgentLanguage::es_ES, "es.txt")));

TEST(SystemPrompt, BlankPromptStartsWithIdentityAndAutoLanguageAsksToFollowTheCaller) {
  AgentInput a;
  a.name = "Ana";
  a.prompt = "   ";
  a.language = AgentLanguage::auto_;
  std::string p = system_prompt_build(a, std::nullopt, PromptTools{}, PromptExtras{});
  // rfind with position 0 matches at the start alone, so this is a prefix test. The identity is
  // worded in Romanian when the agent's language is automatic.
  EXPECT_EQ(p.rfind("Ești „Ana”, un agent vocal", 0), 0u);
  EXPECT_NE(p.find("Răspunde în limba în care vorbește clientul.\n"), std::string::npos);
}

TEST(SystemPrompt, ConditionalSectionsFollowTheOfferedTools) {
  AgentInput a = full_agent(AgentLanguage::en_US);
  // The agent has a hang-up condition and closing phrases, yet without the closing tool none of
  // their sections may appear.
  std::string bare = system_prompt_build(a, std::nullopt, PromptTools{}, PromptExtras{});
  for (auto absent : {"Ending the call:", "When to end the call", "To say goodbye", "transfera_apelul",
                      "cauta_in_documente", "cauta_localitate", "MCP", "Context about the caller",
                      "The call has already been opened"}) {
    EXPECT_EQ(bare.find(absent), std::string::npos) << absent;
  }
  // English closing phrases are quoted like Romanian ones; Italian ones «…».
  PromptTools close;
  close.tools.push_back(tool("inchide_apelul"));
  // The phrases come out trimmed and joined by commas, with the blank one left out.
  EXPECT_NE(system_prompt_build(a, std::nullopt, close, {}).find("„O zi bună!”, „La revedere.”."), std::string::npos);
  a.language = AgentLanguage::it_IT;
  EXPECT_NE(system_prompt_build(a, std::nullopt, close, {}).find("«O zi bună!», «La revedere.»."), std::string::npos);
  // The language switch needs both the tool and more than one language.
  PromptTools sw;
  sw.tools.push_back(tool("schimba_limba"));
  PromptExtras one{"", {1}, std::nullopt, std::nullopt};
  PromptExtras two{"", {1, 0}, std::nullopt, std::nullopt};
  a.language = AgentLanguage::en_US;
  // Whole prompts are compared with and without the tool: for a single language the offer must
  // change nothing, for two it must.
  EXPECT_EQ(system_prompt_build(a, std::nullopt, sw, one), system_prompt_build(a, std::nullopt, {}, one));
  EXPECT_NE(system_prompt_build(a, std::nullopt, sw, two), system_prompt_build(a, std::nullopt, {}, two));
}

TEST(SystemPrompt, CallStartedMarkerFollowsTheLanguageInstruction) {
  struct Case {
    AgentLanguage language;
    const char* marker;
  };
  for (auto c : {Case{AgentLanguage::ro_RO, "(apelul a început)"}, Case{AgentLanguage::en_US, "(the call has started)"},
                 Case{AgentLanguage::it_IT, "(la chiamata è iniziata)"},
                 Case{AgentLanguage::es_ES, "(la llamada ha comenzado)"}}) {
    AgentInput a = full_agent(c.language);
    // The marker function gets nothing but this message, so it has to find the language in the
    // prompt's own text. Rewording a language instruction can therefore change the marker.
    ChatMessage system{ChatRole::system, system_prompt_build(a, std::nullopt, {}, {}), {}, {}, {}};
    EXPECT_EQ(call_started_marker({system}), c.marker);
  }
  // With no messages to read, the marker falls back to Romanian.
  EXPECT_EQ(call_started_marker({}), "(apelul a început)");
}

// The material a call that changes language takes: a variant for each
// profile with instructions of its own (the later of two of one language),
// the base prompt with its instruction swapped for the others.
TEST(LanguageVariants, OwnInstructionsMakeAVariantInTheProfilesLanguage) {
  // The clock is declared before the runtime that points to it, and the runtime before the session
  // that points to the runtime. Destruction runs in reverse, so each outlives its user.
  runtime::ManualClock clock;
  runtime::Runtime rt{runtime::RuntimeOptions{1, 1, &clock}};
  CallSession s;
  s.env.rt = &rt;
  s.call_id = "c1";
  s.agent = full_agent(AgentLanguage::ro_RO);
  LanguageProfile first_en;
  first_en.language = AgentLanguage::en_US;
  first_en.prompt = "Earlier English instructions.";
  LanguageProfile it;
  it.language = AgentLanguage::it_IT;
  // A blank prompt counts as no instructions of its own, so Italian must get the swapped base
  // prompt and no variant.
  it.prompt = "   ";
  LanguageProfile en = first_en;
  en.prompt = "  You book appointments.  ";
  s.agent.languages = {first_en, it, en};
  CallerMemoryEntry earlier;
  earlier.call.id = "old1";
  // One hour before the moment that caller_memory_block is given below as the present.
  earlier.call.started_at = 1767225600000 - 3600000;
  earlier.call.summary = "A cerut o programare.";
  s.caller_memory_calls = {earlier};

  ToolFlags flags;
  flags.close = true;
  SessionLanguageState state = session_language_state_build(s);
  // The languages go into the flags before session_tools_build receives them; filled in later,
  // they would be missing from the tool set.
  flags.languages = call_language_list(state.set);
  // The base language comes first, then the profiles in their order. English stands twice because
  // the list keeps repeats.
  ASSERT_EQ(flags.languages, (std::vector<std::uint8_t>{0, 1, 2, 1}));
  s.tool_set = std::make_shared<SessionToolSet>(session_tools_build(s.agent, 0, flags));
  PromptTools tools{s.tool_set->tools, false};
  PromptExtras extras{"", flags.languages, "Bună ziua!", std::nullopt};
  // The base prompt is built without the caller's context, so finding "Client VIP." in the variant
  // shows that it came from the argument of language_contexts_build.
  std::string base = system_prompt_build(s.agent, std::nullopt, tools, extras);

  LanguageContexts ctx = language_contexts_build(s, state, base, std::string("Client VIP."), flags.languages,
                                                 std::string("Bună ziua!"), flags);
  EXPECT_EQ(ctx.base_code, "ro");
  EXPECT_EQ(ctx.base_system_prompt, base);
  // This compares pointers: the base tool set is shared, not copied.
  EXPECT_EQ(ctx.parts, s.tool_set);
  // Three profiles give one variant: the two English ones share a key and the Italian one has no
  // instructions.
  ASSERT_EQ(ctx.prepared.size(), 1u);
  const auto& [prompt, variant_tools] = ctx.prepared.at("en");
  // The later English profile wins. Its text is trimmed and followed by a blank line and the
  // identity in English.
  EXPECT_EQ(prompt.rfind("You book appointments.\n\nYou are \"Ana\"", 0), 0u) << prompt;
  EXPECT_NE(prompt.find("Speak in English.\n"), std::string::npos);
  // The hang-up condition belongs to the agent, so its Romanian text is kept inside the English
  // sentence.
  EXPECT_NE(prompt.find("When to end the call (use inchide_apelul): după confirmare"), std::string::npos);
  EXPECT_EQ(prompt.find("O zi bună!"), std::string::npos) << "closing phrases stay with the base language";
  EXPECT_NE(prompt.find("Context about the caller, received from the business's system:\nClient VIP."),
            std::string::npos);
  // The expected block comes from the same function, with the fixed moment as the present and 1
  // for English.
  EXPECT_NE(prompt.find(caller_memory_block(s.caller_memory_calls, 1767225600000, 1).text), std::string::npos);
  ASSERT_TRUE(variant_tools);
  ASSERT_TRUE(variant_tools->offers("schimba_limba"));
  EXPECT_NE(variant_tools->tools, s.tool_set->tools) << "tool descriptions are worded in English";

  // No Italian variant was prepared, so this is the base prompt with its language sentence
  // replaced, together with the base tools.
  auto [italian, italian_tools] = reply_context_for_language(ctx, "it");
  EXPECT_NE(italian.find("Parla in italiano.\n"), std::string::npos);
  EXPECT_EQ(italian.find("Vorbește în limba română, cu diacritice corecte.\n"), std::string::npos);
  EXPECT_EQ(italian_tools, s.tool_set);
  EXPECT_EQ(reply_context_for_language(ctx, "ro").first, base);
  // The runtime is stopped while the clock and the session still exist.
  rt.shutdown();
}

TEST(SpeechHints, NameVocabularyBudgetAndPlaces) {
  AgentInput a;
  a.name = "Clinica Ana";
  // Stronger terms go first and equal ones keep their order, so RMN stays before CT. A term equal
  // to the agent's name is dropped, as the name already opens the text, and so is the blank one. A
  // term without a boost counts as 1.0 and comes last.
  a.advanced.stt_tuning.vocabulary = {{"ecografie", std::nullopt}, {"Clinica Ana", 3.0f}, {" ", 2.0f},
                                      {"RMN", 2.0f}, {"CT", 2.0f}};
  auto ctx = stt_context_build(a, false, {});
  EXPECT_EQ(ctx.text, "Clinica Ana. RMN, CT, ecografie.");
  ASSERT_EQ(ctx.terms.size(), 3u);
  EXPECT_EQ(ctx.terms[0].first, "RMN");
  EXPECT_FLOAT_EQ(ctx.terms[2].second, 1.0f);

  // Terms stop once the name plus each kept term and 2 characters pass 346.
  a.advanced.stt_tuning.vocabulary.clear();
  // The letters repeat after 26 terms. The expected count is higher than that, so the test also
  // relies on repeated terms being kept here.
  for (int i = 0; i < 40; ++i) a.advanced.stt_tuning.vocabulary.push_back({std::string(8, char('a' + i % 26)), {}});
  auto full = stt_context_build(a, false, {});
  // 11 is the length of "Clinica Ana". Each term then costs 8 + 2, so 33 fit: they bring the total
  // to 341, and 341 + 8 is over 346.
  std::size_t used = 11;
  std::size_t kept = 0;
  while (kept < 40 && used + 8 <= 346) {
    used += 10;
    ++kept;
  }
  EXPECT_EQ(full.terms.size(), kept);

  // Places only for Romanian agents with place lookup on, with boost 0.5.
  PlaceFinder finder = [](std::string_view, std::size_t) { return std::vector<std::string>{"Pitești"}; };
  AgentInput b;
  b.name = "Ana";
  auto with = stt_context_build(b, true, finder);
  EXPECT_EQ(with.text, "Ana. Pitești.");
  ASSERT_EQ(with.terms.size(), 1u);
  EXPECT_FLOAT_EQ(with.terms[0].second, 0.5f);
  b.language = AgentLanguage::en_US;
  // For an English agent the place is left out although lookup is on and the finder would return
  // it.
  EXPECT_TRUE(stt_context_build(b, true, finder).terms.empty());
}

TEST(GreetingThresholds, ParseOrFallBack) {
  EXPECT_EQ(morning_until_minutes("24:00"), 1440u);
  EXPECT_EQ(morning_until_minutes("25:00"), 600u);
  // A dot instead of the colon isn't read as a time, so the default of 10:00 applies.
  EXPECT_EQ(morning_until_minutes("9.30"), 600u);
  EXPECT_EQ(day_until_minutes("nope"), 1080u);
}

TEST(OpeningPrompt, InstructionAndMarkerByLanguage) {
  EXPECT_EQ(opening_prompt_build("S", 1)[1].content,
            "[Apelul tocmai a început — say your opening line now, as your instructions require (greeting and "
            "introduction), in one or two short sentences.]");
  EXPECT_EQ(opening_prompt_build("S", 2)[1].content.rfind("[La chiamata è appena iniziata — ", 0), 0u);
  // 9 is not a known language, and the instruction falls back to Romanian.
  EXPECT_EQ(opening_prompt_build("S", 9)[1].content.rfind("[Apelul tocmai a început — rostește", 0), 0u);
}

// ---- engine helpers ----

TEST(EngineHelpers, OpeningModeAndBuiltInGreetings) {
  AgentInput a;
  // A built-in greeting, even with spaces around it, counts as one nobody wrote for this agent, so
  // the opening is generated. Without its question mark below, the text no longer matches and is
  // spoken as it stands.
  a.first_message = "  Hello! How can I help you?  ";
  EXPECT_EQ(opening_mode_resolve(a), OpeningMode::generated);
  a.first_message = "Hello! How can I help you";
  EXPECT_EQ(opening_mode_resolve(a), OpeningMode::fixed);
  a.first_message = "";
  EXPECT_EQ(opening_mode_resolve(a), OpeningMode::generated);
  a.advanced.caller_speaks_first = true;
  EXPECT_EQ(opening_mode_resolve(a), OpeningMode::caller_first);
  // A mode chosen outright wins over the caller-first flag, and even over the empty first message.
  a.advanced.opening = OpeningMode::fixed;
  EXPECT_EQ(opening_mode_resolve(a), OpeningMode::fixed);
  EXPECT_TRUE(is_builtin_greeting("¡Buenos días! ¿En qué puedo ayudarle?"));
  // The comparison keeps diacritics: the same Romanian greeting typed without them is a custom
  // one.
  EXPECT_FALSE(is_builtin_greeting("Buna ziua! Cu ce va pot ajuta?"));
}

TEST(EngineHelpers, EndReasonTexts) {
  EXPECT_EQ(end_reason_text({EndReasonKind::error, "boom"}), "eroare: boom");
  EXPECT_EQ(end_reason_text({EndReasonKind::max_duration, std::nullopt}), "durata maximă a apelului");
  EXPECT_EQ(end_reason_text({EndReasonKind::rescued, std::nullopt}),
            "robotul nu a putut răspunde; apel redirecționat la proprietar");
  EXPECT_EQ(end_reason_make(EndReasonKind::error, "  x  ").detail, "x");
  // A blank detail becomes no detail, so the text won't end in a colon with nothing after it.
  EXPECT_FALSE(end_reason_make(EndReasonKind::error, "   ").detail.has_value());
}

TEST(EngineHelpers, QuoteCutHoldAndNoToolNote) {
  // 160 letters of two bytes each: a limit counted in bytes would already cut this string, which
  // must come back whole.
  std::string s160;
  for (int i = 0; i < 160; ++i) s160 += "ă";
  EXPECT_EQ(quote_trim_cut("  " + s160 + " "), s160);
  // With 161 characters the first 160 stay and the ellipsis is added on top of them.
  EXPECT_EQ(quote_trim_cut(s160 + "b"), s160 + "…");
  runtime::TimePoint t{};
  EXPECT_EQ(dictation_hold_until(t, 1) - t, std::chrono::milliseconds(1600));
  EXPECT_EQ(dictation_hold_until(t, 2) - t, std::chrono::milliseconds(2300));
  EXPECT_FALSE(after_call_no_tool_note(0, {}).has_value());
  EXPECT_FALSE(after_call_no_tool_note(1, {{"a"}}).has_value());
  // Entries without a text are skipped and the others are joined by single spaces. If none has a
  // text, as in the next check, the sentence keeps its trailing space.
  EXPECT_EQ(*after_call_no_tool_note(0, {{"A."}, {std::nullopt}, {"B."}}),
            "Niciun instrument disponibil, deci modelul nu a fost apelat. A. B.");
  EXPECT_EQ(*after_call_no_tool_note(0, {{std::nullopt}}),
            "Niciun instrument disponibil, deci modelul nu a fost apelat. ");
}

TEST(EngineHelpers, CallViewMasksNumbersOnlyWhenAsked) {
  CallRecord c;
  c.from_number = "+40722123456";
  Settings s;
  EXPECT_EQ(call_to_view(c, s).from_number, "+40722123456");
  s.mask_numbers = true;
  EXPECT_NE(call_to_view(c, s).from_number, "+40722123456");
  // A number that isn't there stays absent under masking and doesn't turn into a masked empty
  // text.
  EXPECT_FALSE(call_to_view(c, s).to_number.has_value());
}

// ---- redaction ----

TEST(Redaction, PersonalDataTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (auto c : std::vector<Case>{
           {"Scrie la ana@ex.ro, te rog", "Scrie la [email ascuns], te rog"},
           {"a@b.c", "a@b.c"},
           {"ab@c.de", "[email ascuns]"},
           {"ana@exemplu fara punct", "ana@exemplu fara punct"},
           {"@.", "@."},
           {"40 722 123 456", "40 722 123 456"},
           {"4111 1111 1111 1111", "[număr ascuns]"},
           {"4111  1111 1111 1111", "4111  1111 1111 1111"},
           {"1900101123456", "[număr ascuns]"},
           {"1-9-0-0-1-0-1-1-2-3-4-5-6", "[număr ascuns]"},
           {"CNP1900101123456.", "CNP[număr ascuns]."},
           {"ana@ex.ro\nmaine", "[email ascuns]"},
       }) {
    EXPECT_EQ(redact_personal_data(c.in), c.out) << c.in;
  }
  // Set after the loop, because the table above expects the Romanian placeholders.
  LanguageOverride en(1);
  EXPECT_EQ(redact_personal_data("x ana@ex.ro 1234567890123"), "x [hidden email] [hidden number]");
}

TEST(Redaction, ReplacementListsAndAfterCallFields) {
  Replacements list = {{"0722123456", "07** *** 456"}, {"secret", "[cheie]"}};
  EXPECT_EQ(mask_secrets_in_text({}, "abc"), "abc");
  // Both occurrences of the word must be replaced, not just the first.
  EXPECT_EQ(mask_secrets_in_text(list, "sună 0722123456 cu secret secret"), "sună 07** *** 456 cu [cheie] [cheie]");
  after_call::AfterCallRunDetail run;
  run.item.caller = "+40722123456";
  run.item.outcome = "secret";
  run.instructions = "secret";
  run.prompt_system = "secret";
  run.rounds.push_back({});
  run.rounds[0].text = "secret";
  run.steps.push_back({});
  run.steps[0].args = "{\"k\":\"secret\"}";
  after_call_redact_fields(list, run);
  EXPECT_NE(run.item.caller, "+40722123456");
  EXPECT_EQ(run.item.outcome, "[cheie]");
  // The instructions and the system prompt are left as they are; masking applies to what the run
  // produced, such as the outcome, the round texts and the step arguments.
  EXPECT_EQ(run.instructions, "secret");
  EXPECT_EQ(run.prompt_system, "secret");
  EXPECT_EQ(run.rounds[0].text, "[cheie]");
  // The arguments are masked as plain text, so the JSON around the value keeps its form.
  EXPECT_EQ(run.steps[0].args, "{\"k\":\"[cheie]\"}");
  EXPECT_FALSE(run.answer.has_value());
}

// ---- prompt translation and vocabulary ----

TEST(PromptTranslation, MessagesNameBothLanguagesInTheTarget) {
  auto m = prompt_translation_messages("\n\n  Salut\n  lume  \n", 0, 1);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].role, ChatRole::system);
  EXPECT_EQ(m[0].content.rfind("You translate the instructions of a phone voice agent from Romanian into English.", 0),
            0u);
  EXPECT_NE(m[0].content.find("({{…}})"), std::string::npos);
  // Blank lines and spaces at both ends go, but the indentation of an inner line stays, as it may
  // carry the layout of the prompt.
  EXPECT_EQ(m[1].content, "Salut\n  lume");
  auto es = prompt_translation_messages("x", 2, 3);
  // The request is worded in the target language, here Spanish, and names the source in that
  // language too.
  EXPECT_EQ(es[0].content.rfind("Traduces del italiano al español", 0), 0u);
  EXPECT_NE(es[0].content.find("trata a quien llama de usted"), std::string::npos);
}

TEST(PromptTranslation, VocabularyTable) {
  // The second to fourth terms differ in spacing, case and accents alone, so they fold into one,
  // under the first spelling with its double space reduced. 0.1 and 10.0 are the accepted limits
  // themselves.
  std::vector<SttTerm> v = {{"  ", {}}, {"Ana  Maria", 1.0f}, {"ana maria", 5.0f}, {"ÂNA MARIA", {}}, {"RMN", 0.1f},
                            {"CT", 10.0f}};
  ASSERT_TRUE(stt_vocabulary_validate(v).ok());
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].text, "Ana Maria");
  // The first spelling came with 1.0, which is also what stt_context_build gives a term without a
  // boost.
  EXPECT_FALSE(v[0].boost.has_value());

  struct Bad {
    std::vector<SttTerm> terms;
    const char* message;
  };
  std::string t61(61, 'x');
  std::vector<SttTerm> many;
  // The names t0 to t100 are all different, so folding can't bring the 101 terms under the limit.
  for (int i = 0; i < 101; ++i) many.push_back({"t" + std::to_string(i), {}});
  // NaN fails every comparison, so a check written as "below 0.1 or above 10" would let it
  // through. The message for an overlong term quotes its first 20 characters. The table holds a
  // copy of the long list, so the original keeps its 101 terms for the last check.
  for (auto& b : std::vector<Bad>{{{{"RMN", 0.09f}}, "Importanța lui „RMN” trebuie să fie între 0,1 și 10."},
                                  {{{"RMN", 10.01f}}, "Importanța lui „RMN” trebuie să fie între 0,1 și 10."},
                                  {{{"RMN", std::nanf("")}}, "Importanța lui „RMN” trebuie să fie între 0,1 și 10."},
                                  {{{t61, {}}}, "„xxxxxxxxxxxxxxxxxxxx…”: un cuvânt de recunoscut poate avea cel mult 60 de caractere."},
                                  {many, "Poți avea cel mult 100 de cuvinte de recunoscut."}}) {
    // The validator rewrites the list it is given, which is why the loop takes its rows by
    // non-const reference.
    auto r = stt_vocabulary_validate(b.terms);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "invalid_input");
    EXPECT_EQ(r.error().message, b.message);
  }
  std::vector<SttTerm> ok60 = {{std::string(60, 'y'), {}}};
  EXPECT_TRUE(stt_vocabulary_validate(ok60).ok());
  many.push_back({"T0", {}});  // folds to an earlier term: dropped
  many.pop_back();
  // The list still has 101 entries, but the last now repeats the first. It passes with 100 left,
  // so the limit must be applied after repeats are dropped.
  many.back() = {"t0", {}};
  EXPECT_TRUE(stt_vocabulary_validate(many).ok());
  EXPECT_EQ(many.size(), 100u);
}

}  // namespace
}  // namespace corvane::engine
