// The stage check over a readiness context, the default choice of a stage
// and the stage cards with their fixes.
#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_dir.hpp"
#include "i18n/language.hpp"
#include "platform/secret_store_memory.hpp"
#include "providers/defaults.hpp"
#include "providers/hub.hpp"
#include "secrets/vault.hpp"

namespace corvane {
namespace {

// Builds the stage choice used throughout these tests. The kind comes from the id's prefix alone,
// so "local_piper" is local while "chatgpt" and even the unknown "telnyx" are cloud. It must be
// worked out before the provider string is moved from. No voice is set, so a test that needs one
// assigns it afterwards.
StageConfig cfg(std::string provider, std::string model = "") {
  StageConfig c;
  c.kind = provider.starts_with("local_") ? StageKind::local : StageKind::cloud;
  c.provider = std::move(provider);
  c.model = std::move(model);
  return c;
}

constexpr auto stt = PipelineStage::stt;
constexpr auto llm = PipelineStage::llm;
constexpr auto tts = PipelineStage::tts;
constexpr auto ro = AgentLanguage::ro_RO;
constexpr auto en = AgentLanguage::en_US;

// The interface language and the catalogue hooks are global to the process, so the fixture sets
// the language before each test and puts both back after it. Tests may therefore change either one
// freely. TearDown also runs when an ASSERT ends a test early, so nothing carries over into the
// next one.
class Readiness : public ::testing::Test {
 protected:
  void SetUp() override { ui_language_set(UiLanguage::En); }
  void TearDown() override {
    ui_language_set(UiLanguage::Ro);
    local_catalogue_hooks_install({});
  }
  // Reduces a check to one comparable string: the problem's sentence, or the fixed word "ready"
  // when the check returns nothing. The sentence follows the interface language in force at the
  // call, while lang is the language the agent speaks.
  std::string text(PipelineStage stage, const StageConfig& c, AgentLanguage lang) {
    auto p = stage_check(rc, stage, c, lang);
    return p ? stage_problem_text(stage, c, *p) : std::string("ready");
  }
  // GoogleTest builds a new fixture for each test, so this starts out default: no keys, no ChatGPT
  // sign-in, no installed models and a local server that counts as not responding. Each test fills
  // in just what it needs.
  ReadinessContext rc;
};

TEST_F(Readiness, TheChecksComeInTheirOrder) {
  // Several rows break more than one rule, and the expected sentence shows which rule is asked
  // first. Hume and Anthropic have no key here, yet they are reported as not available and as not
  // serving the stage. Deepgram has its key, so its Romanian speech row gets as far as the
  // language rule.
  rc.keys = {"deepgram", "sarvam", "deepseek"};
  struct Case {
    PipelineStage stage;
    StageConfig config;
    AgentLanguage lang;
    const char* expected;
  };
  const Case cases[] = {
      {stt, cfg("telnyx"), ro, "Provider “telnyx” doesn't exist in this version."},
      {tts, cfg("hume"), ro, "Hume AI isn't available yet (“Coming soon”)."},
      {stt, cfg("anthropic"), ro, "Anthropic doesn't provide the “Listens” stage."},
      {tts, cfg("chatgpt"), ro, "The ChatGPT plan only provides “Thinks” (text), not voice."},
      {tts, cfg("deepgram"), ro,
       "Deepgram has no Romanian voices: the agent will read Romanian text with another language's pronunciation. "
       "Choose a voice that speaks Romanian."},
      {tts, cfg("deepgram"), en, "ready"},
      {tts, cfg("rime"), ro, "Rime has no saved API key."},
      {stt, cfg("sarvam"), AgentLanguage::it_IT, "ready"},
      {stt, cfg("sarvam"), AgentLanguage::auto_, "ready"},
      {llm, cfg("deepseek"), ro, "ready"},
      {llm, cfg("chatgpt"), ro, "You're not connected to ChatGPT."},
      {llm, cfg("local_openai"), ro, "The local LLM server (Ollama / LM Studio) isn't responding."},
  };
  // The provider is streamed into the message because the rows share one assertion, and a failure
  // would otherwise not say which row it came from.
  for (const Case& c : cases) EXPECT_EQ(text(c.stage, c.config, c.lang), c.expected) << c.config.provider;
  // Sarvam has its key and passes for Italian and for auto in the table above, so Romanian is what
  // triggers this hint. The call to rfind with position 0 is a prefix test, which leaves the rest
  // of the sentence free to change.
  auto sarvam = stage_check(rc, stt, cfg("sarvam"), ro);
  ASSERT_TRUE(sarvam);
  EXPECT_EQ(sarvam->kind, StageProblemKind::language_hint);
  EXPECT_EQ(sarvam->hint.rfind("Sarvam AI doesn't transcribe Romanian", 0), 0u);
}

// No key is saved in this test, so the sign-in state alone decides the answer. Each state short of
// connected has its own sentence, because each asks something different of the user.
TEST_F(Readiness, TheChatGptStatesHaveTheirOwnSentences) {
  rc.chatgpt_state = ChatGptLoginState::not_enabled;
  EXPECT_EQ(text(llm, cfg("chatgpt"), ro),
            "The ChatGPT account is connected, but without permission to use the plan.");
  rc.chatgpt_state = ChatGptLoginState::reconnect_required;
  EXPECT_EQ(text(llm, cfg("chatgpt"), ro), "The ChatGPT session expired or was revoked.");
  rc.chatgpt_state = ChatGptLoginState::connected;
  EXPECT_EQ(text(llm, cfg("chatgpt"), ro), "ready");
}

TEST_F(Readiness, DeepgramTranscriptionIsJudgedByItsModelOnceAKeyIsSaved) {
  // This model also lacks Romanian, but with no key saved the missing key is reported first. The
  // same choice turns into a language hint once the key is there.
  EXPECT_EQ(text(stt, cfg("deepgram", "nova-2-phonecall"), ro), "Deepgram has no saved API key.");
  rc.keys = {"deepgram"};
  EXPECT_EQ(text(stt, cfg("deepgram", "nova-3"), ro), "ready");
  auto hint = stage_check(rc, stt, cfg("deepgram", "nova-2-phonecall"), ro);
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->kind, StageProblemKind::language_hint);
  // auto is judged as Romanian.
  EXPECT_TRUE(stage_check(rc, stt, cfg("deepgram", "nova-2-phonecall"), AgentLanguage::auto_));
  // The same model and key pass for English, so the hint depends on the pairing of model and agent
  // language, not on the model itself.
  EXPECT_EQ(text(stt, cfg("deepgram", "nova-2-phonecall"), en), "ready");
}

TEST_F(Readiness, AKeyRefusedAtItsTestFailsEveryStageOfItsProvider) {
  rc.keys = {"deepgram", "openai", "groq"};
  // A refused key is still a saved key, so Deepgram and OpenAI appear in both lists and the
  // sentence is about the failed test, not a missing key. The number is the status shown in
  // brackets. Groq is saved but not refused, which shows that one provider's refusal doesn't
  // spread to another.
  rc.refused_keys = {{"deepgram", 401}, {"openai", 403}, {"chatgpt", 401}};
  rc.chatgpt_state = ChatGptLoginState::connected;
  struct Case {
    PipelineStage stage;
    StageConfig config;
    const char* expected;
  };
  const Case cases[] = {
      {stt, cfg("deepgram", "nova-3"), "Deepgram: the last key test failed (401)"},
      {tts, cfg("deepgram", "aura-2-thalia-en"), "Deepgram: the last key test failed (401)"},
      {stt, cfg("openai", "whisper-1"), "OpenAI: the last key test failed (403)"},
      {llm, cfg("openai", "gpt-4o-mini"), "OpenAI: the last key test failed (403)"},
      {tts, cfg("openai", "tts-1"), "OpenAI: the last key test failed (403)"},
      {stt, cfg("groq", "whisper-large-v3"), "ready"},
      // The sign-in is judged by its state, never by a key test.
      {llm, cfg("chatgpt"), "ready"},
  };
  // English is used for every row so that no language rule can answer before the refused key does.
  for (const Case& c : cases) EXPECT_EQ(text(c.stage, c.config, en), c.expected) << c.config.provider;
  // The model's own language rule still comes first.
  auto hint = stage_check(rc, stt, cfg("deepgram", "nova-2-phonecall"), ro);
  // The optional must hold a value before it is dereferenced below, hence ASSERT, which ends the
  // test, where EXPECT would carry on.
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->kind, StageProblemKind::language_hint);
}

TEST_F(Readiness, LocalEnginesAreJudgedByWhatIsInstalled) {
  // The second hook turns a model id into its display name. It knows one id, so "whisper-small" is
  // reported as “Whisper Small”, while ids it doesn't know, such as "kokoro-82m-v1", appear as
  // they are.
  local_catalogue_hooks_install(LocalCatalogueHooks{
      {}, [](std::string_view id) -> std::optional<std::string> {
        if (id == "whisper-small") return std::string("Whisper Small");
        return std::nullopt;
      },
      {}, {}});
  // With no model named, any installed one would do, so the sentence speaks of Whisper as a whole.
  // A named model that is missing is reported by its name instead, as shown further down.
  EXPECT_EQ(text(stt, cfg("local_whisper"), ro), "No Whisper model downloaded.");
  EXPECT_EQ(text(tts, cfg("local_piper"), ro), "No Piper voice downloaded.");
  EXPECT_EQ(text(tts, cfg("local_kokoro"), en), "The voice “kokoro-82m-v1” isn't downloaded.");
  EXPECT_EQ(text(tts, cfg("local_supertonic"), ro), "The voice “supertonic-3” isn't downloaded.");
  rc.whisper_models = {"whisper-base"};
  // A Piper voice is stored with the language it speaks. This single English voice makes Piper
  // ready for an English agent, while a Romanian agent is still told that there is no Piper voice.
  rc.piper_voices = {{"piper-en_US-amy", std::string("en_US")}};
  EXPECT_EQ(text(stt, cfg("local_whisper"), ro), "ready");
  // An installed "whisper-base" doesn't stand in for another model once one is named: the named
  // model itself has to be there.
  EXPECT_EQ(text(stt, cfg("local_whisper", "whisper-small"), ro), "The model “Whisper Small” isn't downloaded.");
  EXPECT_EQ(text(tts, cfg("local_piper"), en), "ready");
  EXPECT_EQ(text(tts, cfg("local_piper"), ro), "No Piper voice downloaded.");
  EXPECT_EQ(text(tts, cfg("local_piper", "piper-ro_RO-mihai-medium"), en),
            "The voice “piper-ro_RO-mihai-medium” isn't downloaded.");
  rc.kokoro_installed = true;
  EXPECT_EQ(text(tts, cfg("local_kokoro"), en), "ready");
  EXPECT_TRUE(stage_check(rc, tts, cfg("local_kokoro"), ro));  // no Romanian voices
}

TEST_F(Readiness, TheLocalServerModelsCountWithAndWithoutTheLatestTag) {
  // An empty list differs from no list at all. Empty means the server answered and has no models;
  // an unset list gives the "isn't responding" sentence.
  rc.local_llm_models = std::vector<std::string>{};
  EXPECT_EQ(text(llm, cfg("local_openai"), ro), "The local LLM server has no models.");
  rc.local_llm_models = std::vector<std::string>{"llama3:latest", "qwen3:8b"};
  EXPECT_EQ(text(llm, cfg("local_openai"), ro), "ready");
  EXPECT_EQ(text(llm, cfg("local_openai", "llama3"), ro), "ready");
  // A name without a tag stands for ":latest" and for no other tag. "llama3" therefore matches the
  // installed "llama3:latest", but "qwen3" doesn't match "qwen3:8b".
  EXPECT_EQ(text(llm, cfg("local_openai", "qwen3"), ro), "The model “qwen3” doesn't exist on the local LLM server.");
  // The rule also works the other way round: an untagged "mistral" on the server satisfies
  // "mistral:latest", but not "mistral:7b".
  rc.local_llm_models = std::vector<std::string>{"mistral"};
  EXPECT_EQ(text(llm, cfg("local_openai", "mistral:latest"), ro), "ready");
  EXPECT_EQ(text(llm, cfg("local_openai", "mistral:7b"), ro),
            "The model “mistral:7b” doesn't exist on the local LLM server.");
}

// Here the context is built from a real folder and a vault, not filled in by hand. The folder
// holds three models the reader recognises, one folder it rejects and one loose file, so both ways
// of being left out are covered.
TEST_F(Readiness, TheContextReadsSavedKeysAndTheInstalledModels) {
  testing::TempFolder dir("readiness");
  for (const char* sub : {"whisper-medium", "piper-ro", "supertonic-3", "stray"}) {
    std::filesystem::create_directories(dir.path / sub);
  }
  std::ofstream(dir.path / "loose.bin") << "x";
  // The first hook reads one entry of the models folder and returns what is installed there, or
  // nothing. The engine name it gives decides whether the model lands among the Whisper models,
  // among the Piper voices or in the Supertonic flag.
  local_catalogue_hooks_install(LocalCatalogueHooks{
      [](const std::filesystem::path& p) -> std::optional<InstalledLocalModel> {
        const std::string name = p.filename().string();
        if (name == "whisper-medium") return InstalledLocalModel{name, "whisper", std::nullopt};
        if (name == "piper-ro") return InstalledLocalModel{name, "piper", std::string("ro_RO")};
        if (name == "supertonic-3") return InstalledLocalModel{name, "supertonic", std::nullopt};
        // ADD_FAILURE records the failure and lets the lambda go on to its return. A fatal ASSERT
        // can't be used here, because it needs a function that returns void.
        if (name == "loose.bin") ADD_FAILURE() << "a loose file reached the reader";
        return std::nullopt;
      },
      {}, {}, {}});
  // The store lives in memory, so the test leaves the system's own secret storage alone.
  auto vault = secret_vault_with_store(std::make_shared<MemorySecretStore>());
  ASSERT_TRUE(secret_set(vault, "provider:groq", "gsk").ok());
  ASSERT_TRUE(secret_set(vault, "provider:hume", "h").ok());  // coming soon: never counted
  auto hub = provider_hub_new();
  ProviderContext ctx = provider_context_build(*hub, vault, "");
  ReadinessContext got = readiness_context_build(ctx, dir.path);
  // Keys are saved under "provider:" plus the id, but the context lists the bare id. Hume's key is
  // in the vault too, so this exact comparison also proves that it was left out.
  EXPECT_EQ(got.keys, std::vector<std::string>{"groq"});
  EXPECT_EQ(got.whisper_models, std::vector<std::string>{"whisper-medium"});
  ASSERT_EQ(got.piper_voices.size(), 1u);
  EXPECT_EQ(got.piper_voices[0].language, "ro_RO");
  EXPECT_TRUE(got.supertonic_installed);
  EXPECT_FALSE(got.kokoro_installed);
  // Building the context leaves the server's model list unset, not empty, so the local server
  // isn't mistaken for one that answered without models.
  EXPECT_EQ(got.local_llm_models, std::nullopt);
  EXPECT_EQ(local_models_installed_list(dir.path).size(), 3u);
  // Without the catalogue nothing counts as installed.
  local_catalogue_hooks_install({});
  EXPECT_TRUE(local_models_installed_list(dir.path).empty());
}

TEST_F(Readiness, TheDefaultChoiceFollowsThePreferenceOrder) {
  // Nothing ready: the fallback of each stage.
  EXPECT_EQ(default_stage_config(rc, stt, ro, {}),
            (StageConfig{StageKind::local, "local_whisper", "whisper-large-v3-turbo", std::nullopt}));
  // OpenAI is the fallback for the model stage even with no key saved, so a default choice isn't a
  // promise that the stage is ready.
  EXPECT_EQ(default_stage_config(rc, llm, ro, {}).provider, "openai");
  EXPECT_EQ(default_stage_config(rc, llm, ro, {}).model, catalogue_first_model("openai", llm));
  EXPECT_EQ(default_stage_config(rc, tts, ro, {}),
            (StageConfig{StageKind::local, "local_piper", "piper-ro_RO-mihai-medium", std::nullopt}));
  // ChatGPT connected comes first whatever keys are saved.
  rc.keys = {"openai", "anthropic"};
  rc.chatgpt_state = ChatGptLoginState::connected;
  EXPECT_EQ(default_stage_provider(rc, llm, ro), "chatgpt");
  // Supertonic before an ElevenLabs key.
  rc.keys = {"elevenlabs"};
  rc.supertonic_installed = true;
  EXPECT_EQ(default_stage_config(rc, tts, ro, {}),
            (StageConfig{StageKind::local, "local_supertonic", "supertonic-3", std::nullopt}));
  // Only Kokoro and an English Piper voice, Romanian: Piper through the fallback, its English voice.
  rc = {};
  rc.kokoro_installed = true;
  rc.piper_voices = {{"piper-en_US-amy", std::string("en_US")}};
  // Neither engine is ready for Romanian: Kokoro has no Romanian voices and the one Piper voice is
  // English. The fallback then prefers the installed voice to "piper-ro_RO-mihai-medium", which
  // would have to be downloaded.
  EXPECT_EQ(default_stage_config(rc, tts, ro, {}).provider, "local_piper");
  EXPECT_EQ(default_stage_config(rc, tts, ro, {}).model, "piper-en_US-amy");
  // Whisper: the preferred model that is installed.
  rc = {};
  // "whisper-base" is listed first but "whisper-medium" is chosen, so the order of preference
  // decides, not the order of installation. The usual fallback, "whisper-large-v3-turbo", is
  // passed over because it isn't installed.
  rc.whisper_models = {"whisper-base", "whisper-medium"};
  EXPECT_EQ(default_stage_config(rc, stt, ro, {}).model, "whisper-medium");
}

// With nothing ready, a provider whose key only failed its last test comes
// before a model to download: its stages say what they need, and the agent
// is ready once the key passes. A stage it can't serve keeps the fallback.
TEST_F(Readiness, TheDefaultTakesARefusedKeyBeforeAModelToDownload) {
  rc.keys = {"openai"};
  rc.refused_keys = {{"openai", 401}};
  for (PipelineStage stage : {stt, llm, tts}) {
    const StageConfig c = default_stage_config(rc, stage, en, {});
    EXPECT_EQ(c.provider, "openai") << int(stage);
    EXPECT_EQ(c.kind, StageKind::cloud);
    EXPECT_EQ(c.model, catalogue_first_model("openai", stage));
  }
  // Nothing is suggested on it: a fix offers only what is ready.
  EXPECT_EQ(default_stage_provider(rc, stt, en), std::nullopt);
  // Anthropic serves only the model: listening and speaking fall back.
  rc.keys = {"anthropic"};
  rc.refused_keys = {{"anthropic", 401}};
  // The default takes the refused provider for the one stage it serves, so a single agent can end
  // up with a cloud model between two local stages.
  EXPECT_EQ(default_stage_config(rc, llm, en, {}).provider, "anthropic");
  EXPECT_EQ(default_stage_config(rc, stt, en, {}).provider, "local_whisper");
  EXPECT_EQ(default_stage_config(rc, tts, en, {}).provider, "local_piper");
  // Something ready wins over the refused key.
  rc.keys = {"anthropic", "groq"};
  // Groq's key is saved and not refused, so it wins although Anthropic is listed before it in the
  // keys.
  EXPECT_EQ(default_stage_config(rc, llm, en, {}).provider, "groq");
}

TEST_F(Readiness, TheRecommendedPiperVoiceOnlyWhenItSpeaksTheLanguage) {
  // The third hook says which model ids are recommended. The recommended Romanian voice is also
  // first in the list below, so an English agent getting "piper-en_US-amy" proves that language
  // outweighs both recommendation and position.
  local_catalogue_hooks_install(
      LocalCatalogueHooks{{}, {}, [](std::string_view id) { return id == "piper-ro_RO-mihai-medium"; }, {}});
  rc.piper_voices = {{"piper-ro_RO-mihai-medium", std::string("ro_RO")}, {"piper-en_US-amy", std::string("en_US")}};
  EXPECT_EQ(default_stage_model(rc, "local_piper", tts, en, nullptr), "piper-en_US-amy");
  EXPECT_EQ(default_stage_model(rc, "local_piper", tts, ro, nullptr), "piper-ro_RO-mihai-medium");
  // Auto is judged as Romanian here too, so it gets the same voice as the Romanian agent.
  EXPECT_EQ(default_stage_model(rc, "local_piper", tts, AgentLanguage::auto_, nullptr), "piper-ro_RO-mihai-medium");
}

TEST_F(Readiness, KnownListsChooseTheModel) {
  // Neither id is the catalogue's first choice, so the "mini" model is taken although "gpt-9-pro"
  // comes first in the list.
  std::vector<ModelEntry> account = {{"gpt-9-pro", "gpt-9-pro", std::nullopt, ModelSource::api},
                                     {"gpt-9-mini", "gpt-9-mini", std::nullopt, ModelSource::api}};
  EXPECT_EQ(chatgpt_default_model(account), "gpt-9-mini");
  // Only the id changes and the display name still says "mini", which shows that the id is what
  // gets matched. With no mini left, the first entry is used.
  account[1].id = "gpt-9-max";
  EXPECT_EQ(chatgpt_default_model(account), "gpt-9-pro");
  // The catalogue's first model wins wherever it stands in the account's list, here at the very
  // end.
  account.push_back({catalogue_first_model("openai", llm), "x", std::nullopt, ModelSource::api});
  EXPECT_EQ(chatgpt_default_model(account), catalogue_first_model("openai", llm));
  EXPECT_EQ(chatgpt_default_model({}), std::nullopt);
  rc.keys = {"groq"};
  // A known list belongs to one provider and one stage. For that pair its first entry replaces the
  // catalogue's model.
  const KnownModelList known[] = {{"groq", llm, std::vector<ModelEntry>{{"llama-x", "llama-x", std::nullopt,
                                                                          ModelSource::api}}}};
  EXPECT_EQ(default_stage_config(rc, llm, ro, known).model, "llama-x");
  // A list of another stage of the same provider is not used.
  EXPECT_EQ(default_stage_config(rc, stt, ro, known).model, catalogue_first_model("groq", stt));
}

TEST_F(Readiness, StageCardsOfferAReadySuggestionThenTheProblemsOwnFix) {
  rc.keys = {"openai"};
  auto card = stage_check_with_fixes(rc, stt, cfg("groq"), ro, cfg("openai", "gpt-transcribe"));
  EXPECT_FALSE(card.usable);
  EXPECT_EQ(card.problem, "Groq has no saved API key.");
  ASSERT_EQ(card.fixes.size(), 2u);
  // The suggestion comes first and carries the whole configuration, so applying it needs no
  // further choice. The problem's own fix only opens a page, so it has no configuration.
  EXPECT_EQ(card.fixes[0], (StageFix{"Use OpenAI", StageFixKind::use, cfg("openai", "gpt-transcribe")}));
  EXPECT_EQ(card.fixes[1], (StageFix{"Add the Groq key", StageFixKind::open_providers, std::nullopt}));
  // A suggestion that isn't ready, or names the same provider, is left out.
  card = stage_check_with_fixes(rc, stt, cfg("groq"), ro, cfg("gladia"));
  EXPECT_EQ(card.fixes.size(), 1u);
  // Ready: no problem, no fixes, the suggestion dropped.
  card = stage_check_with_fixes(rc, stt, cfg("openai"), ro, cfg("groq"));
  EXPECT_EQ(card, (StageCheck{stt, true, std::nullopt, {}}));
  // A Deepgram model without Romanian: nova-3 first, then the suggestion.
  rc.keys = {"openai", "deepgram"};
  // Here the order is reversed: the problem's own fix keeps the provider and its saved key and
  // merely changes the model, so it stands before a switch to OpenAI.
  card = stage_check_with_fixes(rc, stt, cfg("deepgram", "nova-2-phonecall"), ro, cfg("openai"));
  ASSERT_EQ(card.fixes.size(), 2u);
  EXPECT_EQ(card.fixes[0].label, "Use nova-3 (supports Romanian)");
  EXPECT_EQ(card.fixes[0].stage_config, cfg("deepgram", "nova-3"));
  EXPECT_EQ(card.fixes[1].label, "Use OpenAI");
  // The other problems' fixes.
  EXPECT_EQ(stage_check_with_fixes(rc, llm, cfg("local_openai"), ro, std::nullopt).fixes,
            (std::vector<StageFix>{{"Open Local models", StageFixKind::open_local_models, std::nullopt}}));
  EXPECT_EQ(stage_check_with_fixes(rc, tts, cfg("local_kokoro"), en, std::nullopt).fixes,
            (std::vector<StageFix>{{"Download from Local models", StageFixKind::open_local_models, std::nullopt}}));
  // A provider that isn't available yet leaves the user nothing to do, so the card has a problem
  // but no fix.
  EXPECT_TRUE(stage_check_with_fixes(rc, tts, cfg("hume"), en, std::nullopt).fixes.empty());
  rc.chatgpt_state = ChatGptLoginState::reconnect_required;
  EXPECT_EQ(stage_check_with_fixes(rc, llm, cfg("chatgpt"), en, std::nullopt).fixes[0].label,
            "Reconnect with ChatGPT");
}

TEST_F(Readiness, ASpeechProviderWithoutAVoiceOfItsOwnIsReadyOnlyOnceOneIsChosen) {
  rc.keys = {"elevenlabs", "cartesia", "rime", "openai"};
  const std::pair<const char*, const char*> needing[] = {
      {"elevenlabs", "No ElevenLabs voice is chosen."}, {"cartesia", "No Cartesia voice is chosen."},
      {"rime", "No Rime voice is chosen."}};
  for (const auto& [id, problem] : needing) {
    StageConfig c = cfg(id, "some-model");
    // The suggestion names the same provider, so it is dropped and choosing a voice remains the
    // single fix. The made-up model name raises no problem of its own.
    auto card = stage_check_with_fixes(rc, tts, c, en, cfg(id));
    EXPECT_FALSE(card.usable) << id;
    EXPECT_EQ(card.problem, problem) << id;
    EXPECT_EQ(card.fixes, (std::vector<StageFix>{{"Choose a voice", StageFixKind::choose_voice, std::nullopt}})) << id;
    // Spaces count as no voice, so a check for an empty string alone would not be enough here.
    c.voice = "  ";
    EXPECT_FALSE(stage_check_with_fixes(rc, tts, c, en, std::nullopt).usable) << id << ": a blank voice is none";
    c.voice = "v-1";
    EXPECT_EQ(stage_check_with_fixes(rc, tts, c, en, std::nullopt), (StageCheck{tts, true, std::nullopt, {}})) << id;
  }
  // A provider with a voice of its own is ready without one.
  EXPECT_TRUE(stage_check_with_fixes(rc, tts, cfg("openai", "tts-1"), en, std::nullopt).usable);
  // The key comes first; the bare choice of a default still counts the provider as ready.
  rc.keys = {};
  EXPECT_EQ(stage_check_with_fixes(rc, tts, cfg("elevenlabs", "m"), en, std::nullopt).problem,
            "ElevenLabs has no saved API key.");
  rc.keys = {"elevenlabs"};
  EXPECT_EQ(default_stage_provider(rc, tts, en), "elevenlabs");
  // In the other languages.
  const std::pair<UiLanguage, const char*> texts[] = {
      {UiLanguage::Ro, "Nu ai ales nicio voce ElevenLabs.|Alege o voce"},
      {UiLanguage::It, "Non hai scelto nessuna voce ElevenLabs.|Scegli una voce"},
      {UiLanguage::Es, "No has elegido ninguna voz de ElevenLabs.|Elige una voz"},
  };
  for (const auto& [lang, expected] : texts) {
    // The card stores finished sentences, so the language has to be set before the card is built.
    // Changing it afterwards would not translate them.
    ui_language_set(lang);
    auto card = stage_check_with_fixes(rc, tts, cfg("elevenlabs", "m"), en, std::nullopt);
    ASSERT_EQ(card.fixes.size(), 1u);
    // Problem and button label are joined with "|" so that one string in the table covers both
    // texts for a language.
    EXPECT_EQ(*card.problem + "|" + card.fixes[0].label, expected);
  }
}

TEST_F(Readiness, UseLabelsNameTheProvider) {
  EXPECT_EQ(stage_fix_use_label("chatgpt"), "Use the ChatGPT plan");
  EXPECT_EQ(stage_fix_use_label("local_whisper"), "Use local Whisper");
  EXPECT_EQ(stage_fix_use_label("elevenlabs"), "Use ElevenLabs");
  // Labels are looked up at the call, so the switch takes effect at once. Local engines have a
  // fully translated phrase, while cloud providers keep their name after the translated verb.
  ui_language_set(UiLanguage::Ro);
  EXPECT_EQ(stage_fix_use_label("local_piper"), "Folosește vocea Piper locală");
  EXPECT_EQ(stage_fix_use_label("gemini"), "Folosește Google Gemini");
}

TEST_F(Readiness, TheListBuildersAskTheRulesInOrder) {
  rc.keys = {"openai"};
  // One configuration per stage, as an agent would have them. The builders below take the rules as
  // an argument and return their results in the order of these pairs.
  const StagePair pairs[] = {{stt, cfg("openai")}, {llm, cfg("openai")}, {tts, cfg("openai")}};
  // Every stage served: no suggestion.
  EXPECT_TRUE(stage_language_suggestions(readiness_rules(), pairs, rc, ro).empty());
  auto checks = agent_stage_checks(readiness_rules(), pairs, rc, ro, {});
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[2].stage, tts);
  // Neither provider has a key, so both stages are broken. Whether a suggestion appears then
  // depends on another provider being ready for the stage.
  const StagePair broken[] = {{stt, cfg("gladia")}, {tts, cfg("rime")}};
  // A stage no provider serves adds nothing.
  rc.keys = {};
  EXPECT_TRUE(stage_language_suggestions(readiness_rules(), broken, rc, ro).empty());
  rc.keys = {"openai"};
  auto suggested = stage_language_suggestions(readiness_rules(), broken, rc, ro);
  EXPECT_EQ(suggested, (std::vector<ProviderSuggestion>{{"openai", stt}, {"openai", tts}}));
  // This builder takes bare stages, with no current choice to compare against, so it names a
  // provider for each stage that can be served, even where nothing is broken.
  const PipelineStage stages[] = {stt, llm};
  EXPECT_EQ(stage_default_providers(readiness_rules(), stages, rc, ro),
            (std::vector<ProviderSuggestion>{{"openai", stt}, {"openai", llm}}));
}

}  // namespace
}  // namespace corvane
