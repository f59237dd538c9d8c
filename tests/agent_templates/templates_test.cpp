// The agent templates and the blank agent on a machine where nothing is
// ready (no keys, no local models, ChatGPT signed out), through the command
// table on a real data folder.
#include <gtest/gtest.h>

#include "agent_commands/agents_world.hpp"
#include "commands/agents/template_prompts.hpp"
#include "commands/agents/templates.hpp"
#include "engine/util.hpp"
#include "engine/session/voice_out.hpp"
#include "local_models/catalog.hpp"
#include "local_models/voice_tables.hpp"
#include "models/agent/new_agent.hpp"
#include "providers/agent_placeholder.hpp"
#include "providers/defaults.hpp"

namespace corvane {
namespace {

using agent_commands_test::njson;
using agent_commands_test::World;

// Sets the language through the command, so it lands in the stored settings of this World. It does
// not touch the process-wide interface language, which tests set apart with `ui_language_set`. A
// failed assertion here ends this helper, not the test that called it.
void settings_language(World& w, const char* lang) {
  auto r = w.run("settings_update", {{"patch", {{"language", lang}}}});
  ASSERT_FALSE(r.contains("code")) << r.dump();
}

// Turns the config into the same JSON form that command answers have, so a whole stage can be
// compared with one equality.
njson stage_json(PipelineStage stage) { return njson::parse(json::to_text(fallback_stage_config(stage))); }

TEST(AgentBlank, ItalianWithoutANameOnTheFallbackStages) {
  World w;
  settings_language(w, "it");
  ui_language_set(UiLanguage::It);
  // Taken after the language change, so an event from that update is not counted against
  // `agent_blank`.
  const std::size_t events_before = w.data_changed().size();
  njson a = w.run("agent_blank");
  ASSERT_FALSE(a.contains("code")) << a.dump();
  EXPECT_EQ(a["name"], "Nuovo agente");
  // The blank agent is a draft. It has no id, announces no data change and does not show up in
  // `agent_list`, as the last two checks of this test confirm.
  EXPECT_FALSE(a.contains("id"));
  EXPECT_EQ(a["language"], "it-IT");
  EXPECT_EQ(a["first_message"], "Buongiorno! Come posso aiutarla?");
  EXPECT_EQ(a["advanced"]["goodbye_message"], "Grazie per la chiamata. Buona giornata!");
  EXPECT_EQ(a["advanced"]["conversation"]["filler_phrases"],
            njson::parse(R"(["Un momento…","Subito…","Sì, un attimo…"])"));
  EXPECT_EQ(a["advanced"]["conversation"]["tool_filler_phrases"].size(), 3u);
  EXPECT_EQ(a["advanced"]["place_lookup"], false);
  EXPECT_EQ(a["advanced"]["opening"], "generated");
  EXPECT_EQ(a["stt"], stage_json(PipelineStage::stt));
  EXPECT_EQ(a["llm"], stage_json(PipelineStage::llm));
  EXPECT_EQ(a["tts"], stage_json(PipelineStage::tts));
  // The comparisons above would still pass if the fallback table itself changed, since both sides
  // read it. Naming the providers pins the table down.
  EXPECT_EQ(a["stt"]["provider"], "local_whisper");
  EXPECT_EQ(a["tts"]["provider"], "local_piper");
  EXPECT_EQ(a["llm"]["provider"], "openai");
  EXPECT_EQ(w.data_changed().size(), events_before);
  EXPECT_EQ(w.run("agent_list"), njson::array());
}

// Only a missing name is replaced by the default label. An empty string counts as given, and
// spaces around a name are not trimmed.
TEST(AgentBlank, AGivenNameIsKeptEvenWhenEmpty) {
  World w;
  EXPECT_EQ(w.run("agent_blank", {{"name", ""}})["name"], "");
  EXPECT_EQ(w.run("agent_blank", {{"name", "  Ana "}})["name"], "  Ana ");
}

TEST(NewAgentInput, LanguageTextsAndPlaceLookup) {
  // The same recognition config stands in for all three stages, because the fields checked here
  // depend on the language and not on the providers.
  const StageConfig s = fallback_stage_config(PipelineStage::stt);
  struct Case {
    AgentLanguage language;
    std::uint8_t texts;
    bool place_lookup;
    std::size_t fillers;
  };
  // `texts` is the index into the built-in text tables. The automatic language shares index 0 with
  // Romanian but has place lookup off, so place lookup has to be decided by the language itself
  // and not by the text index. English is the one row with two fillers instead of three.
  for (Case c : {Case{AgentLanguage::ro_RO, 0, true, 3}, Case{AgentLanguage::en_US, 1, false, 2},
                 Case{AgentLanguage::it_IT, 2, false, 3}, Case{AgentLanguage::es_ES, 3, false, 3},
                 Case{AgentLanguage::auto_, 0, false, 3}}) {
    AgentInput a = new_agent_input("N", s, s, s, c.language);
    SCOPED_TRACE(json::to_text(a.language));
    EXPECT_EQ(a.language, c.language);
    EXPECT_EQ(a.first_message, builtin_default_greeting(c.texts));
    EXPECT_EQ(a.advanced.goodbye_message, builtin_goodbye(c.texts));
    EXPECT_EQ(a.advanced.conversation.filler_phrases, builtin_reply_fillers(c.texts));
    EXPECT_EQ(a.advanced.conversation.tool_filler_phrases.size(), c.fillers);
    EXPECT_EQ(a.advanced.conversation.filler_phrases.size(), c.fillers);
    EXPECT_EQ(a.advanced.place_lookup, c.place_lookup);
    EXPECT_EQ(a.advanced.opening, OpeningMode::generated);
    EXPECT_TRUE(a.prompt.empty());
    EXPECT_TRUE(a.webhooks.fields.cost);
    EXPECT_TRUE(a.privacy.record);
    EXPECT_FALSE(a.after_call.enabled);
  }
}

TEST(AgentAdvancedDefault, HoldsTheTable) {
  // The bare defaults differ from what `new_agent_input` builds on top of them: here the goodbye
  // is empty and the opening is unset, while a new agent gets the goodbye of its language and the
  // generated opening.
  const AgentAdvanced d = agent_advanced_default();
  // 0.6 has no exact binary form, so the floats are compared within a few units in the last place.
  EXPECT_FLOAT_EQ(d.vad_sensitivity, 0.6f);
  EXPECT_FALSE(d.vad_custom);
  EXPECT_EQ(d.max_duration_s, 3600u);
  EXPECT_EQ(d.silence_timeout_s, 300u);
  EXPECT_EQ(d.goodbye_message, "");
  EXPECT_TRUE(d.interruptible);
  EXPECT_FALSE(d.caller_speaks_first);
  EXPECT_TRUE(d.agent_can_hangup);
  EXPECT_FALSE(d.transfer_enabled);
  EXPECT_FALSE(d.transfer_number);
  EXPECT_FALSE(d.voicemail_detection);
  EXPECT_FALSE(d.dtmf_enabled);
  EXPECT_FALSE(d.response_delay);
  EXPECT_TRUE(d.inactivity_prompt);
  EXPECT_FALSE(d.noise_reduction);
  EXPECT_TRUE(d.stt_tuning.vocabulary.empty());
  EXPECT_FALSE(d.stt_tuning.denoise);
  EXPECT_FALSE(d.ambient_sound);
  // Unset is a state of its own, distinct from both modes. `opening_mode_resolve` then derives the
  // mode from the first message, as the built-in text test further down shows.
  EXPECT_FALSE(d.opening);
  EXPECT_EQ(d.greeting_morning_until, "10:00");
  EXPECT_EQ(d.greeting_day_until, "18:00");
  EXPECT_TRUE(d.caller_memory.enabled);
  EXPECT_EQ(d.caller_memory.window_hours, 24u);
  EXPECT_EQ(d.caller_memory.scope, MemoryScope::agent);
  EXPECT_EQ(d.caller_memory.max_calls, 5u);
  EXPECT_FALSE(d.place_lookup);
  EXPECT_EQ(d.inactivity_after_s, 10u);
  EXPECT_FLOAT_EQ(d.llm_temperature, 0.0f);
  EXPECT_EQ(d.hangup_when, "");
  EXPECT_TRUE(d.closing_phrases.empty());
  EXPECT_FLOAT_EQ(d.tts_speed, 1.0f);
  const ConversationTuning& c = d.conversation;
  EXPECT_EQ(c.greeting_barge, GreetingBarge::always);
  EXPECT_TRUE(c.fillers_for_tools);
  EXPECT_TRUE(c.fillers_for_replies);
  EXPECT_EQ(c.filler_after_ms, 2000u);
  // The default lists are the Romanian ones, index 0. A stored record that lacks them therefore
  // reads as Romanian, and `filler_phrases_localize` swaps such an untouched list for that of the
  // call's language.
  EXPECT_EQ(c.filler_phrases, builtin_reply_fillers(0));
  EXPECT_EQ(c.tool_filler_phrases, builtin_tool_fillers(0));
  EXPECT_TRUE(c.typing_sound);
  EXPECT_EQ(c.dictation_patience, DictationPatience::normal);
  EXPECT_EQ(c.search_preamble.mode, PreambleMode::flexible);
  EXPECT_TRUE(c.search_preamble.phrases.empty());
  EXPECT_EQ(c.places_preamble.mode, PreambleMode::silent);
  EXPECT_TRUE(c.places_preamble.phrases.empty());
  // A stored advanced record without members reads as the defaults.
  auto read = json::read_text<AgentAdvanced>("{}");
  ASSERT_TRUE(read.ok());
  // Compares the whole record, so a field that is missing from the list above is still covered
  // when its reading default drifts from `agent_advanced_default`.
  EXPECT_EQ(read.value(), d);
}

TEST(AgentInputPlaceholder, ARomanianNewAgentOnTheFallbackStages) {
  AgentInput p = agent_input_placeholder("-");
  // The name is passed through as given and everything else matches a Romanian new agent. A change
  // to `new_agent_input` that the placeholder does not follow fails here.
  EXPECT_EQ(p, new_agent_input("-", fallback_stage_config(PipelineStage::stt), fallback_stage_config(PipelineStage::llm),
                               fallback_stage_config(PipelineStage::tts), AgentLanguage::ro_RO));
}

// The call-time recognition reads the same table as the new agents.
TEST(BuiltinTexts, CallTimeRecognitionReadsTheNewAgentTable) {
  const StageConfig s = fallback_stage_config(PipelineStage::stt);
  for (auto lang : {AgentLanguage::ro_RO, AgentLanguage::en_US, AgentLanguage::it_IT, AgentLanguage::es_ES}) {
    AgentInput a = new_agent_input("N", s, s, s, lang);
    // Recognition ignores white space around the greeting: two spaces in front and a newline
    // behind still match.
    EXPECT_TRUE(engine::is_builtin_greeting("  " + a.first_message + "\n"));
    // `new_agent_input` stores the generated mode. Without clearing it, the next check could pass
    // on the stored value and say nothing about recognising the greeting.
    a.advanced.opening.reset();
    EXPECT_EQ(engine::opening_mode_resolve(a), OpeningMode::generated);
    // An untouched list follows the call's language (Spanish here).
    EXPECT_EQ(engine::filler_phrases_localize(a.advanced.conversation.filler_phrases, engine::FillerKind::reply, 3), builtin_reply_fillers(3));
    // The target here is English, index 1, while the source list changes with the loop. A default
    // list is thus recognised in each of the four languages, not just in the one it is turned
    // into.
    EXPECT_EQ(engine::filler_phrases_localize(a.advanced.conversation.tool_filler_phrases, engine::FillerKind::tool, 1), builtin_tool_fillers(1));
  }
  AgentInput edited = new_agent_input("N", s, s, s, AgentLanguage::ro_RO);
  edited.first_message = "Bună ziua! Cu ce vă pot ajuta azi?";
  edited.advanced.opening.reset();
  // With no stored mode, a greeting that is not one of the built-in ones resolves to `fixed`.
  EXPECT_EQ(engine::opening_mode_resolve(edited), OpeningMode::fixed);
  // The three default phrases with the first two swapped. Order is part of the match, so this
  // counts as an edited list and comes back as it went in, although the call is in English.
  std::vector<std::string> reordered = {builtin_reply_fillers(0)[1], builtin_reply_fillers(0)[0],
                                        builtin_reply_fillers(0)[2]};
  EXPECT_EQ(engine::filler_phrases_localize(reordered, engine::FillerKind::reply, 1), reordered);
  // The tool defaults typed into the reply list are the user's own reply
  // phrases: they stay, not turned into the reply defaults.
  EXPECT_EQ(engine::filler_phrases_localize(builtin_tool_fillers(0), engine::FillerKind::reply, 1),
            builtin_tool_fillers(0));
  // The same rule the other way round: Italian reply defaults in the tool list are not taken for
  // tool defaults. The kind is part of the match, not just the phrases.
  EXPECT_EQ(engine::filler_phrases_localize(builtin_reply_fillers(2), engine::FillerKind::tool, 1),
            builtin_reply_fillers(2));
}

TEST(AgentTemplates, SpanishLabelsInOrder) {
  World w;
  ui_language_set(UiLanguage::Es);
  // Runs the command without the JSON parsing of `World::run`, because the raw answer text is
  // compared. That fixes the order of the members within a template as well as the order of the
  // templates.
  auto answer = commands::command_run(w.app, "agent_templates", "{}");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value(),
            R"([{"id":"receptionist","name":"Recepcionista","description":"Atiende llamadas, toma mensajes, transfiere"},)"
            R"({"id":"appointments","name":"Citas","description":"Calendario, confirmaciones, cambios de cita"},)"
            R"({"id":"support","name":"Atención al cliente","description":"Responde a partir de tus documentos"},)"
            R"({"id":"orders","name":"Pedidos","description":"Toma pedidos y los envía por webhook"}])");
}

TEST(AgentCreateFromTemplate, ThreeRomanianReceptionistsGetFreeNames) {
  World w;
  settings_language(w, "ro");
  ui_language_set(UiLanguage::Ro);
  // A name that differs only in letter case is no clash.
  ASSERT_FALSE(w.run("agent_create", {{"input", agent_commands_test::agent_input("recepționist")}}).contains("code"));
  std::vector<std::string> names, ids;
  // Taken after the lower-case agent is created, so the count below covers the three template
  // agents alone.
  const std::size_t events_before = w.data_changed().size();
  for (int i = 0; i < 3; ++i) {
    njson a = w.run("agent_create_from_template", {{"template", "receptionist"}});
    ASSERT_FALSE(a.contains("code")) << a.dump();
    names.push_back(a["name"]);
    ids.push_back(a["id"]);
    EXPECT_EQ(a["color"], "blue");
    EXPECT_EQ(a["language"], "ro-RO");
    EXPECT_EQ(a["description"], "Preia apeluri, ia mesaje, transferă");
    EXPECT_EQ(a["first_message"], "Bună ziua, ați sunat la [numele firmei]. Cu ce vă pot ajuta?");
    EXPECT_EQ(a["prompt"], std::string(template_prompt(AgentTemplateId::receptionist, 0)));
    EXPECT_EQ(a["advanced"]["place_lookup"], true);
    EXPECT_EQ(a["webhooks"]["fields"]["cost"], true);
    // The answer of the create command equals what `agent_get` reads back, so a caller can use the
    // answer without loading the agent again.
    EXPECT_EQ(w.run("agent_get", {{"id", a["id"]}}), a);
  }
  // The first agent takes the bare label and the numbering starts at 2. Had "recepționist" counted
  // as a clash, the first one would already have been "Recepționist 2".
  EXPECT_EQ(names, (std::vector<std::string>{"Recepționist", "Recepționist 2", "Recepționist 3"}));
  auto changed = w.data_changed();
  // One event for each agent created, no more. The size check stops the test on a mismatch, before
  // the loop indexes past the end.
  ASSERT_EQ(changed.size(), events_before + 3);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(changed[events_before + i]["entity"], "agents");
    EXPECT_EQ(changed[events_before + i]["id"], ids[i]);
  }
}

// The webhook fields depend on the template: orders switch the cost off, while a receptionist
// keeps it on, as the test above checks.
TEST(AgentCreateFromTemplate, OrdersLeaveTheCostOutAndAreGreen) {
  World w;
  settings_language(w, "en");
  ui_language_set(UiLanguage::En);
  njson a = w.run("agent_create_from_template", {{"template", "orders"}});
  ASSERT_FALSE(a.contains("code")) << a.dump();
  EXPECT_EQ(a["name"], "Orders");
  EXPECT_EQ(a["color"], "green");
  EXPECT_EQ(a["webhooks"]["fields"],
            njson::parse(R"({"transcript":true,"summary":true,"extracted":true,"recording":false,"duration":true,"cost":false})"));
  EXPECT_EQ(a["advanced"]["conversation"]["filler_phrases"].size(), 2u);
  EXPECT_EQ(a["advanced"]["place_lookup"], false);
  std::string prompt = a["prompt"];
  // Takes the text after the last newline. If there were none, `npos + 1` wraps round to 0 and the
  // whole prompt would be compared, which then fails.
  EXPECT_EQ(prompt.substr(prompt.rfind('\n') + 1), "[list of products, with prices]");
}

TEST(AgentCreateFromTemplate, TheAgentLanguageIsTheStoredSettingNotTheInterfaceOfTheProcess) {
  World w;
  // The stored language and the interface language have to differ here. With both set alike, as in
  // the blank agent test, mixing them up would go unnoticed.
  settings_language(w, "es");
  ui_language_set(UiLanguage::En);  // labels follow the interface, texts the stored language
  njson a = w.run("agent_create_from_template", {{"template", "appointments"}});
  ASSERT_FALSE(a.contains("code")) << a.dump();
  EXPECT_EQ(a["language"], "es-ES");
  EXPECT_EQ(a["color"], "amber");
  EXPECT_EQ(a["first_message"], "¡Buenos días! Ha llamado a [nombre de la empresa]. ¿Desea pedir una cita?");
  EXPECT_EQ(a["prompt"], std::string(template_prompt(AgentTemplateId::appointments, 3)));
}

// With no voice downloaded, the voice to fetch is one that speaks the
// agent's language: an English agent gets a US English Piper voice, an
// Italian or Spanish one (no Piper voice of theirs in the catalogue) a
// Kokoro voice of theirs, not the Romanian "Mihai".
TEST(AgentCreateFromTemplate, TheVoiceToDownloadSpeaksTheAgentLanguage) {
  // The hooks are installed for the whole process and not for one World, so they go in once before
  // the loop.
  local_catalogue_hooks_install(local_models::local_catalogue_hooks_make());
  struct Case {
    const char* lang;
    const char* provider;
    const char* model;
    const char* voice_language;  // of the Kokoro voice
  };
  // Each language gets a World of its own, hence a fresh data folder. A null `voice_language`
  // marks the Piper rows, where the model name already carries the language and the voice field is
  // not checked.
  for (const Case& c : {Case{"en", "local_piper", "piper-en_US-lessac-medium", nullptr},
                        Case{"ro", "local_piper", "piper-ro_RO-mihai-medium", nullptr},
                        Case{"it", "local_kokoro", "kokoro-82m-v1", "it-IT"},
                        Case{"es", "local_kokoro", "kokoro-82m-v1", "es-ES"}}) {
    SCOPED_TRACE(c.lang);
    World w;
    settings_language(w, c.lang);
    njson a = w.run("agent_create_from_template", {{"template", "receptionist"}});
    ASSERT_FALSE(a.contains("code")) << a.dump();
    EXPECT_EQ(a["tts"]["provider"], c.provider);
    EXPECT_EQ(a["tts"]["model"], c.model);
    if (c.voice_language) {
      // Checked with a stopping assertion because `get<std::string>()` throws on a value that is
      // not a string.
      ASSERT_TRUE(a["tts"]["voice"].is_string()) << a["tts"].dump();
      EXPECT_EQ(local_models::kokoro_voice_language(a["tts"]["voice"].get<std::string>()), c.voice_language);
    }
  }
  // Has to run while the hooks are still installed: the stage config is asked for directly, with a
  // language and without any World.
  EXPECT_EQ(fallback_stage_config(PipelineStage::tts, AgentLanguage::en_US).model, "piper-en_US-lessac-medium");
  // Empties the hooks again, so tests that run later in the same process do not pick their voices
  // from this catalogue.
  local_catalogue_hooks_install({});
}

// An unknown id is reported as `invalid_input` and leaves no trace: no stored agent and no change
// event.
TEST(AgentCreateFromTemplate, AnUnknownTemplateIsRefusedBeforeAnythingRuns) {
  World w;
  const std::size_t events_before = w.data_changed().size();
  njson a = w.run("agent_create_from_template", {{"template", "sales"}});
  EXPECT_EQ(a["code"], "invalid_input") << a.dump();
  EXPECT_EQ(w.run("agent_list"), njson::array());
  EXPECT_EQ(w.data_changed().size(), events_before);
}

TEST(TemplateAgentInput, AutoUsesTheRomanianTexts) {
  ui_language_set(UiLanguage::En);
  const StageConfig s = fallback_stage_config(PipelineStage::stt);
  // Builds the input without a World or a command, so the language is passed in rather than read
  // from the settings. The three configs are all the recognition one, as the stages play no part
  // in these checks.
  AgentInput a = template_agent_input(AgentTemplateId::support, {s, s, s}, AgentLanguage::auto_);
  // The name follows the interface, English here, while the greeting and prompt follow the agent's
  // language, for which the automatic setting falls back to Romanian.
  EXPECT_EQ(a.name, "Customer support");
  EXPECT_EQ(a.first_message, "Bună ziua! Suport clienți [numele firmei]. Cu ce vă pot ajuta?");
  EXPECT_EQ(a.prompt, template_prompt(AgentTemplateId::support, 0));
  EXPECT_EQ(a.color, AgentColor::violet);
  // The automatic language borrows the Romanian texts but not the Romanian place lookup.
  EXPECT_FALSE(a.advanced.place_lookup);
  // The interface language belongs to the process and outlives the test, so it is set to Romanian
  // for whatever runs next.
  ui_language_set(UiLanguage::Ro);
}

}  // namespace
}  // namespace corvane
