// Language profiles: defaults built from the agent's stages, what the
// interface is told about a profile, and the stage plan of a switch.
#include <gtest/gtest.h>

#include "engine/languages/profiles.hpp"
#include "i18n/language.hpp"
#include "json/record.hpp"

namespace corvane::engine {
namespace {

// Builds a cloud stage; tests that need a local one write the StageConfig out in full, because its
// kind takes part in the comparison.
StageConfig stage(std::string provider, std::string model, std::optional<std::string> voice = std::nullopt) {
  return StageConfig{StageKind::cloud, std::move(provider), std::move(model), std::move(voice)};
}

// The agent that several tests start from: Romanian, with a male Azure voice. The gender matters,
// since the profiles look for a voice of the same gender in the other languages.
AgentInput azure_romanian_agent() {
  AgentInput a;
  a.name = "Ana";
  a.language = AgentLanguage::ro_RO;
  a.stt = stage("deepgram", "nova-3");
  a.llm = stage("openai", "gpt-4o-mini");
  a.tts = stage("azure_speech", "neural", "ro-RO-EmilNeural");
  return a;
}

// An agent gets a profile for each of the other agent languages that its stages can speak. The
// catalogue is empty, so the voices come from what is built in and not from a cached list.
TEST(Profiles, AzureRomanianAgentGetsThreeProfiles) {
  const VoiceCatalog c;
  const auto profiles = default_language_profiles(azure_romanian_agent(), c);
  ASSERT_EQ(profiles.size(), 3u);
  const char* voices[] = {"en-US-AndrewNeural", "it-IT-DiegoNeural", "es-ES-AlvaroNeural"};
  // The profiles come in language index order with the agent's own language left out: 1, 2, 3 for
  // a Romanian agent. SwitchPlans relies on these positions.
  const AgentLanguage langs[] = {AgentLanguage::en_US, AgentLanguage::it_IT, AgentLanguage::es_ES};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(profiles[i].language, langs[i]);
    EXPECT_EQ(profiles[i].tts, stage("azure_speech", "neural", voices[i]));
    EXPECT_EQ(profiles[i].stt, stage("deepgram", "nova-3"));
    // The prompt is left empty in a default profile, while the messages and fillers below are
    // filled in the profile's language.
    EXPECT_EQ(profiles[i].prompt, "");
  }
  EXPECT_EQ(profiles[0].first_message, "Hello! How can I help you?");
  EXPECT_EQ(profiles[0].filler_phrases, (std::vector<std::string>{"One moment…", "Just a second…"}));
  EXPECT_EQ(profiles[0].tool_filler_phrases, (std::vector<std::string>{"Let me check…", "Checking now…"}));
  EXPECT_EQ(profiles[2].goodbye_message, "Gracias por su llamada. ¡Que tenga un buen día!");
  EXPECT_EQ(profiles[1].tool_filler_phrases.size(), 3u);
  // "auto" counts as Romanian.
  AgentInput automatic = azure_romanian_agent();
  automatic.language = AgentLanguage::auto_;
  EXPECT_EQ(default_language_profiles(automatic, c), profiles);
}

// A language that the main voice stage cannot speak is tried with the reserve, and gets no profile
// if that fails too.
TEST(Profiles, RimeEnglishAgentReachesRomanianOnlyThroughItsReserve) {
  const VoiceCatalog c;
  AgentInput a;
  a.language = AgentLanguage::en_US;
  a.stt = stage("soniox", "stt-rt");
  a.tts = stage("rime", "mistv2", "abbie");
  auto profiles = default_language_profiles(a, c);
  ASSERT_EQ(profiles.size(), 1u);  // Spanish only: no Rime model lists Romanian or Italian
  EXPECT_EQ(profiles[0].language, AgentLanguage::es_ES);
  // The Azure reserve speaks the two missing languages, so they appear, now as the main voice of
  // their profiles. The female Ava leads to the female Alina.
  a.fallbacks.tts = stage("azure_speech", "neural", "en-US-AvaNeural");
  profiles = default_language_profiles(a, c);
  ASSERT_EQ(profiles.size(), 3u);
  EXPECT_EQ(profiles[0].language, AgentLanguage::ro_RO);
  EXPECT_EQ(profiles[0].tts, stage("azure_speech", "neural", "ro-RO-AlinaNeural"));
  EXPECT_EQ(profiles[2].tts, stage("rime", "mistv2", "abbie"));  // Spanish keeps the agent's own
}

TEST(Profiles, TranscriptionFallsBackToTheReserveOrStays) {
  const VoiceCatalog c;
  AgentInput a = azure_romanian_agent();
  a.stt = stage("deepgram", "nova-2-phonecall");  // English only
  a.fallbacks.stt = stage("openai", "whisper-1");
  // Index 2 is Italian, which this Deepgram model does not recognise, so the reserve becomes the
  // profile's transcription. For English, index 1, the agent's own stage stays.
  EXPECT_EQ(language_profile_build(a, 2, c).stt, stage("openai", "whisper-1"));
  EXPECT_EQ(language_profile_build(a, 1, c).stt, stage("deepgram", "nova-2-phonecall"));
  // This reserve does not recognise Italian either. The agent's own stage is then kept, and
  // language_status below is what tells the user about it.
  a.fallbacks.stt = stage("deepgram", "flux-general-en");
  const LanguageProfile p = language_profile_build(a, 2, c);
  EXPECT_EQ(p.stt, stage("deepgram", "nova-2-phonecall"));

  // A check that finds no fault, so a problem reported with it comes from the language lists and
  // not from the stage's setup.
  const StageLanguageCheck none = [](PipelineStage, const StageConfig&, std::uint8_t) -> std::optional<std::string> {
    return std::nullopt;
  };
  // The override sets the language of the status texts, not of the profile: an Italian profile is
  // described in English here.
  const LanguageOverride en(1);
  EXPECT_EQ(json::to_text(language_status(p, none, c)),
            R"({"language":"it-IT","voice_problem":null,"stt_problem":"The chosen transcription doesn't recognise Italian."})");
  // A Romanian voice in an Italian profile gives the voice a language fault, on top of which the
  // next check adds a missing key.
  LanguageProfile wrong_voice = p;
  wrong_voice.tts = stage("azure_speech", "neural", "ro-RO-EmilNeural");
  const StageLanguageCheck keyless = [](PipelineStage s, const StageConfig&, std::uint8_t) -> std::optional<std::string> {
    if (s == PipelineStage::tts) return std::string("Azure Speech has no saved API key.");
    return std::nullopt;
  };
  const LanguageStatus st = language_status(wrong_voice, keyless, c);
  // Both faults apply, and the one from the check is reported ahead of the wrong language.
  EXPECT_EQ(st.voice_problem, "Azure Speech has no saved API key.");
  // This second override is made while the first is still in scope, and the later one decides.
  const LanguageOverride ro(0);
  // With no fault from the check, the mismatch between voice and language shows.
  EXPECT_EQ(language_status(wrong_voice, none, c).voice_problem, "Vocea aleasă nu vorbește italiană.");
}

// A switch plan takes the main stages from the profile of the requested language and the reserves
// from the call. The result is a variant: a plan, or an error with its kind and, where it applies,
// the stage.
TEST(Profiles, SwitchPlans) {
  auto catalog = std::make_shared<VoiceCatalog>();
  CallLanguageSet set;
  set.base_code = "ro";
  set.catalog = catalog;
  set.tts = stage("azure_speech", "neural", "ro-RO-EmilNeural");
  set.tts_reserve = stage("openai", "gpt-4o-mini-tts", "alloy");
  set.stt = stage("deepgram", "nova-3");
  set.stt_reserve = stage("openai", "whisper-1");
  // A nonzero value, so the test can tell flags carried over (5, for the base language) from flags
  // reset (0, for a profile).
  set.speech_flags = 5;
  set.profiles = default_language_profiles(azure_romanian_agent(), *catalog);

  // Back to the base language: the call's own stages and flags.
  auto back = language_switch_plan(set, "ro");
  ASSERT_TRUE(std::holds_alternative<LanguageSwitchPlan>(back));
  EXPECT_EQ(std::get<LanguageSwitchPlan>(back),
            (LanguageSwitchPlan{set.tts, set.tts_reserve, set.stt, set.stt_reserve, 5}));

  auto en = language_switch_plan(set, "en");
  ASSERT_TRUE(std::holds_alternative<LanguageSwitchPlan>(en));
  // The voice is the profile's, and both reserves stay the call's own.
  EXPECT_EQ(std::get<LanguageSwitchPlan>(en),
            (LanguageSwitchPlan{stage("azure_speech", "neural", "en-US-AndrewNeural"), set.tts_reserve,
                                stage("deepgram", "nova-3"), set.stt_reserve, 0}));

  // German is neither the base language nor among the profiles.
  EXPECT_EQ(std::get<LanguageSwitchError>(language_switch_plan(set, "de")).kind, LanguageSwitchErrorKind::no_profile);
  // Each profile now fails in its own way. The English and Spanish ones name local models that the
  // empty catalogue does not hold, and the Italian one names a transcription that does not know
  // Italian.
  set.profiles[0].stt = StageConfig{StageKind::local, "local_whisper", "ggml-small", std::nullopt};
  set.profiles[1].stt = stage("sarvam", "saaras:v2");
  set.profiles[2].tts = StageConfig{StageKind::local, "local_piper", "es_ES-x", std::nullopt};
  // The call's reserve, whisper-1, does recognise Italian, yet the switch is still refused because
  // of the main stage.
  EXPECT_EQ(std::get<LanguageSwitchError>(language_switch_plan(set, "it")).kind,
            LanguageSwitchErrorKind::stt_unsupported);
  EXPECT_EQ(std::get<LanguageSwitchError>(language_switch_plan(set, "en")),
            (LanguageSwitchError{LanguageSwitchErrorKind::stage_unavailable, PipelineStage::stt}));
  EXPECT_EQ(std::get<LanguageSwitchError>(language_switch_plan(set, "es")),
            (LanguageSwitchError{LanguageSwitchErrorKind::stage_unavailable, PipelineStage::tts}));

  // A call without transcription switches without its checks.
  set.stt.reset();
  set.stt_reserve.reset();
  // The same Italian profile that failed above now gives a plan, with both transcription stages
  // empty.
  auto it = language_switch_plan(set, "it");
  ASSERT_TRUE(std::holds_alternative<LanguageSwitchPlan>(it));
  EXPECT_FALSE(std::get<LanguageSwitchPlan>(it).stt);
  EXPECT_FALSE(std::get<LanguageSwitchPlan>(it).stt_reserve);
  EXPECT_EQ(std::get<LanguageSwitchPlan>(it).tts, stage("azure_speech", "neural", "it-IT-DiegoNeural"));
}

TEST(Profiles, LegacyColumns) {
  const VoiceCatalog c;
  // Columns stored as text must give the same profiles as the agent they describe. The last text
  // is not JSON and is passed over without losing the others. No agent name is passed, so the
  // profiles cannot depend on it.
  const auto built = legacy_profiles_build(
      "auto", R"({"kind":"cloud","provider":"deepgram","model":"nova-3"})",
      R"({"kind":"cloud","provider":"azure_speech","model":"neural","voice":"ro-RO-EmilNeural"})", "not json", c);
  EXPECT_EQ(built, default_language_profiles(azure_romanian_agent(), c));
  // A stage that does not read stays unset: no voice, no profile.
  EXPECT_TRUE(legacy_profiles_build("en-US", "{}", "[1", "{}", c).empty());
}

}  // namespace
}  // namespace corvane::engine
