// Which provider speaks and recognises which language, and how a speech
// stage moves to another language.
#include <gtest/gtest.h>

#include "common/temp_dir.hpp"
#include "db/migrations.hpp"
#include "db/open.hpp"
#include "engine/languages/voices.hpp"
#include "app/app_state.hpp"
#include "app/contexts/engine_context.hpp"
#include "platform/secret_store_memory.hpp"
#include "secrets/vault.hpp"

namespace corvane::engine {
namespace {

// The kind comes last and defaults to cloud, so a local stage without a voice has to pass
// std::nullopt before it. Some checks below leave the kind at cloud for a local provider, which
// shows that the provider's name decides there.
StageConfig stage(std::string provider, std::string model, std::optional<std::string> voice = std::nullopt,
                  StageKind kind = StageKind::cloud) {
  return StageConfig{kind, std::move(provider), std::move(model), std::move(voice)};
}

// The id also serves as the name. Language and gender stay optional, because the choice of a voice
// must cope with entries that lack them.
VoiceInfo voice(std::string id, std::optional<std::string> lang, std::optional<std::string> gender) {
  return VoiceInfo{id, id, std::move(lang), std::move(gender), std::nullopt};
}

// When the voice does not speak the requested language, the stage moves to a standard voice, and
// the model changes with it: "mai-voice-2" becomes "neural".
TEST(Voices, AzureMovesToTheStandardVoiceOfTheSameGender) {
  const VoiceCatalog catalog;
  EXPECT_EQ(tts_stage_for_language(stage("azure_speech", "mai-voice-2", "ro-RO-EmilNeural"), "es", catalog),
            stage("azure_speech", "neural", "es-ES-AlvaroNeural"));
  // A female voice, no voice and an unknown voice all lead to the same female one, so female is
  // the choice when the gender cannot be told.
  for (std::optional<std::string> v : {std::optional<std::string>("ro-RO-AlinaNeural"), std::optional<std::string>(),
                                       std::optional<std::string>("ro-RO-Nobody")})
    EXPECT_EQ(tts_stage_for_language(stage("azure_speech", "neural", v), "es", catalog),
              stage("azure_speech", "neural", "es-ES-ElviraNeural"));
  // Built-in MAI voices know their gender.
  EXPECT_EQ(tts_stage_for_language(stage("azure_speech", "mai-voice-2", "ro-RO-Radu:MAI-Voice-2"), "it", catalog),
            stage("azure_speech", "neural", "it-IT-DiegoNeural"));
  // A voice that already speaks the language returns the stage whole, even with a model name that
  // is not known.
  EXPECT_EQ(tts_stage_for_language(stage("azure_speech", "odd", "en-US-AndrewNeural"), "en", catalog),
            stage("azure_speech", "odd", "en-US-AndrewNeural"));
  // Other languages come from the cached list, neural voices only.
  EXPECT_EQ(tts_stage_for_language(stage("azure_speech", "neural", "ro-RO-EmilNeural"), "de", catalog), std::nullopt);
  // Emil is male, so Katja is passed over. The first entry is male too and comes earlier, but it
  // is not a neural voice, which leaves Conrad.
  VoiceCatalog cached;
  cached.voice_cache_store("azure_speech", {voice("de-DE-X:MAI-Voice-2", "de-DE", "male"),
                                            voice("de-DE-KatjaNeural", "de-DE", "female"),
                                            voice("de-DE-ConradNeural", "de-DE", "male")});
  EXPECT_EQ(tts_stage_for_language(stage("azure_speech", "neural", "ro-RO-EmilNeural"), "de", cached),
            stage("azure_speech", "neural", "de-DE-ConradNeural"));
  // This asks about the voice as configured, not about where the stage could move: Emil does not
  // speak English, though the same stage can be moved to an English voice.
  EXPECT_FALSE(tts_supports_language(stage("azure_speech", "neural", "ro-RO-EmilNeural"), "en", catalog));
  EXPECT_TRUE(tts_supports_language(stage("azure_speech", "neural", "ro-RO-EmilNeural"), "ro", catalog));
}

// The languages depend on the model as well as the provider: ElevenLabs' multilingual v2 has no
// Hungarian while flash v2.5 has it, and Rime's coda speaks Italian while mistv2 does not.
TEST(Voices, ProviderLanguageLists) {
  const VoiceCatalog c;
  const struct {
    StageConfig s;
    const char* code;
    // Whether the stage can be moved to the language at all; the voice it would get is not
    // compared.
    bool speaks;
  } cases[] = {
      {stage("elevenlabs", "eleven_multilingual_v2"), "hu", false},
      {stage("elevenlabs", "eleven_multilingual_v2"), "no", false},
      {stage("elevenlabs", "eleven_multilingual_v2"), "vi", false},
      {stage("elevenlabs", "eleven_multilingual_v2"), "ro", true},
      {stage("elevenlabs", "eleven_flash_v2_5"), "hu", true},
      {stage("elevenlabs", "eleven_flash_v2"), "ro", false},
      {stage("elevenlabs", "eleven_flash_v2"), "en", true},
      {stage("elevenlabs", " Eleven_English_STS "), "es", false},
      {stage("elevenlabs", "eleven_v3"), "cy", true},
      {stage("openai", "gpt-4o-mini-tts", "alloy"), "ro", true},
      {stage("openai", "gpt-4o-mini-tts", "alloy"), "yue", false},
      {stage("gemini", "g"), "ro", true},
      {stage("gemini", "g"), "fil", false},
      {stage("cartesia", "sonic"), "or", true},
      {stage("sarvam", "bulbul"), "ro", false},
      {stage("rime", "coda"), "it", true},
      {stage("rime", "mistv2"), "it", false},
      {stage("local_supertonic", "supertonic-3", "0", StageKind::local), "ro", true},
      {stage("local_kokoro", "kokoro-82m-v1", "af_heart", StageKind::local), "en", false},  // not installed
      {stage("someone_else", "m"), "ro", false},
  };
  // The catalogue is empty, so each answer comes from built-in lists and, for local engines, from
  // what is installed.
  for (const auto& c2 : cases)
    EXPECT_EQ(tts_stage_for_language(c2.s, c2.code, c).has_value(), c2.speaks) << c2.s.provider << "/" << c2.s.model
                                                                                << " " << c2.code;
  // A provider without a known list is not refused here, although the table above shows that its
  // stage cannot be moved. The two functions answer the unknown case in opposite ways.
  EXPECT_TRUE(tts_supports_language(stage("someone_else", "m"), "ro", c));
}

TEST(Voices, DeepgramVoicesEndInTheirLanguage) {
  VoiceCatalog c;
  const StageConfig en = stage("deepgram", "aura-2", "aura-2-thalia-en");
  // Nothing is cached yet, so the "-en" at the end of the voice id is what shows that it speaks
  // English.
  EXPECT_EQ(tts_stage_for_language(en, "en", c), en);
  c.voice_cache_store("deepgram", {voice("aura-2-thalia-en", "en", "female"), voice("aura-2-nestor-es", "es", "male"),
                                   voice("aura-2-celeste-es", "es", "female")});
  // Nestor comes first among the Spanish voices, but Thalia is listed as female, so Celeste is
  // taken.
  EXPECT_EQ(tts_stage_for_language(en, "es", c), stage("deepgram", "aura-2", "aura-2-celeste-es"));
  // Without a cached voice for the language there is no stage to move to.
  EXPECT_EQ(tts_stage_for_language(en, "xx", c), std::nullopt);
  // The model stands in for a blank voice.
  EXPECT_EQ(tts_stage_for_language(stage("deepgram", "aura-2-zeus-en", " "), "en", c),
            stage("deepgram", "aura-2-zeus-en", " "));
}

TEST(Voices, RimeKeepsOrMovesItsVoice) {
  VoiceCatalog c;
  const StageConfig s = stage("rime", "mistv2", "abbie");
  // The model lists Spanish, which is enough to keep the stage when no voice list can say more.
  EXPECT_EQ(tts_stage_for_language(s, "es", c), s);  // nothing cached: the voice stays
  c.voice_cache_store("rime", {voice("abbie", "en-US", "female"), voice("pablo", "es-ES", "male"),
                               voice("lucia", "es-ES", "female")});
  // Once the list is known, Abbie counts as an English voice and the female Lucia is chosen over
  // Pablo, who is listed first.
  EXPECT_EQ(tts_stage_for_language(s, "es", c), stage("rime", "mistv2", "lucia"));
  // "en-US" covers the request for "en", so the voice stays.
  EXPECT_EQ(tts_stage_for_language(s, "en", c), s);
}

TEST(Voices, LocalEngines) {
  // Two Piper voices and a Whisper model. The languages are written "ro-RO" and "en_US" on
  // purpose, as both separators must be understood.
  VoiceCatalog c = language_support_build({{"ro_RO-mihai-medium", "piper", "ro-RO"},
                                           {"en_US-amy-low", "piper", "en_US"},
                                           {"ggml-small", "whisper", std::nullopt}});
  // The Piper entry carries no gender, and asking for a male voice still returns it.
  EXPECT_EQ(local_tts_for_language("ro", "male", c), stage("local_piper", "ro_RO-mihai-medium", std::nullopt, StageKind::local));
  EXPECT_EQ(tts_stage_for_language(stage("local_piper", "ro_RO-mihai-medium", std::nullopt, StageKind::local), "en", c),
            stage("local_piper", "en_US-amy-low", std::nullopt, StageKind::local));
  EXPECT_EQ(local_tts_for_language("de", std::nullopt, c), std::nullopt);
  // With Supertonic installed it is chosen ahead of the Piper voice that served Romanian above.
  // Its voices are numbers: "5" for a male one and "0" when no gender is asked for.
  c.has_supertonic = true;
  EXPECT_EQ(local_tts_for_language("ro", "male", c), stage("local_supertonic", "supertonic-3", "5", StageKind::local));
  EXPECT_EQ(local_tts_for_language("ro", std::nullopt, c), stage("local_supertonic", "supertonic-3", "0", StageKind::local));
  c.has_supertonic = false;
  c.has_kokoro = true;
  EXPECT_EQ(local_tts_for_language("it", "male", c), stage("local_kokoro", "kokoro-82m-v1", "im_nicola", StageKind::local));
  // Kokoro is installed but does not speak Romanian, so the choice falls back to Piper.
  EXPECT_EQ(local_tts_for_language("ro", "male", c), stage("local_piper", "ro_RO-mihai-medium", std::nullopt, StageKind::local));
  const StageConfig kokoro = stage("local_kokoro", "kokoro-82m-v1", "af_heart", StageKind::local);
  EXPECT_EQ(tts_stage_for_language(kokoro, "en", c), kokoro);
  // The move keeps the gender: af_heart counts as female, and so the Spanish voice is ef_dora.
  EXPECT_EQ(tts_stage_for_language(kokoro, "es", c), stage("local_kokoro", "kokoro-82m-v1", "ef_dora", StageKind::local));
  EXPECT_EQ(voice_gender_of(kokoro, c), "female");
  EXPECT_EQ(voice_gender_of(stage("local_supertonic", "supertonic-3", "7"), c), "male");
  // Whisper and Piper models are matched by name, while Supertonic and Kokoro follow a single
  // flag. That is why any Kokoro model name passes here, and Supertonic fails with its flag
  // switched off.
  EXPECT_TRUE(local_stage_installed(c, stage("local_whisper", "ggml-small")));
  EXPECT_FALSE(local_stage_installed(c, stage("local_whisper", "ggml-base")));
  EXPECT_FALSE(local_stage_installed(c, stage("local_supertonic", "x")));
  EXPECT_TRUE(local_stage_installed(c, stage("local_kokoro", "anything")));
  // A cloud stage needs nothing on disk, so it counts as installed even with an empty catalogue.
  EXPECT_TRUE(local_stage_installed(VoiceCatalog{}, stage("openai", "m")));
  EXPECT_FALSE(local_stage_installed(VoiceCatalog{}, stage("local_piper", "ro_RO-mihai-medium")));
}

// The reading of the folder has to be repeated at each check, so the test adds the folder and
// deletes a model between calls and compares both the returned record and the held one.
TEST(Voices, TheApplicationRecordReadsItsModelsFolderAtEachCheck) {
  local_catalogue_hooks_install(LocalCatalogueHooks{
      [](const std::filesystem::path& p) -> std::optional<InstalledLocalModel> {
        const std::string name = p.filename().string();
        if (name == "ro_RO-mihai-medium") return InstalledLocalModel{name, "piper", std::string("ro-RO")};
        if (name == "kokoro-82m-v1") return InstalledLocalModel{name, "kokoro", std::nullopt};
        return std::nullopt;
      },
      {}, {}, {}});
  testing::TempFolder dir("models");
  for (const char* sub : {"ro_RO-mihai-medium", "kokoro-82m-v1"}) std::filesystem::create_directories(dir.path / sub);
  auto conn = db::db_open_memory(db::kSchemaVersion);
  ASSERT_TRUE(conn.ok());
  auto app = app_state_new(std::move(conn).value(), DataDirs{},
                           secret_vault_with_store(std::make_shared<MemorySecretStore>()));
  ASSERT_TRUE(app.ok());
  const StageConfig piper = stage("local_piper", "ro_RO-mihai-medium", std::nullopt, StageKind::local);
  const StageConfig kokoro = stage("local_kokoro", "kokoro-82m-v1", "af_heart", StageKind::local);

  // Before the models folder is known nothing is installed.
  LanguageSupport before = language_support_for_app(engine_context(**app));
  // The application starts with empty DataDirs, so there is no folder to read, although the models
  // already exist on disk.
  EXPECT_TRUE(before.piper_voices.empty());
  EXPECT_FALSE(local_stage_installed(before, piper));
  EXPECT_FALSE(local_stage_installed(before, kokoro));

  LanguageSupport cached;
  // One blank voice is enough: the test later counts the entries to see that a new reading did not
  // drop the list.
  cached.voice_cache_store("elevenlabs", {VoiceInfo{}});
  language_support_hold(cached);
  (*app)->dirs.models = dir.path;
  LanguageSupport now = language_support_for_app(engine_context(**app));
  // The record live switches and migrations read follows the reading and
  // keeps the voice lists cached in it.
  EXPECT_EQ(language_support_held().piper_voices.size(), 1u);
  EXPECT_TRUE(language_support_held().has_kokoro);
  EXPECT_EQ(language_support_held().voice_cache_lookup("elevenlabs").size(), 1u);
  // One Piper voice, not two: the Kokoro folder sets a flag and is not listed as a voice.
  ASSERT_EQ(now.piper_voices.size(), 1u);
  EXPECT_EQ(now.piper_voices[0].language, "ro-RO");
  EXPECT_TRUE(local_stage_installed(now, piper));
  EXPECT_TRUE(local_stage_installed(now, kokoro));
  EXPECT_FALSE(local_stage_installed(now, stage("local_whisper", "ggml-small", std::nullopt, StageKind::local)));
  EXPECT_TRUE(now.voice_cache_lookup("azure_speech").empty());

  // A voice deleted from disk is gone at the next check.
  std::filesystem::remove_all(dir.path / "ro_RO-mihai-medium");
  // This call reads the folder again and also refreshes the held record. The next line depends on
  // it having run first.
  EXPECT_FALSE(local_stage_installed(language_support_for_app(engine_context(**app)), piper));
  EXPECT_FALSE(local_stage_installed(language_support_held(), piper));
  // Both the hooks and the held record are shared by the whole process; left in place, they would
  // change the results of tests that run later.
  local_catalogue_hooks_install({});
  language_support_hold(LanguageSupport{});
}

// Recognition has its own lists, apart from those for speaking: Sarvam recognises Hindi but not
// Romanian, and Deepgram's answer for Romanian changes with the model.
TEST(Voices, Recognition) {
  EXPECT_FALSE(stt_supports_language(stage("local_whisper", "ggml-small"), "fil"));
  EXPECT_TRUE(stt_supports_language(stage("local_whisper", "ggml-small"), "yue"));
  EXPECT_TRUE(stt_supports_language(stage("soniox", "x"), "ro"));
  EXPECT_FALSE(stt_supports_language(stage("soniox", "x"), "xx"));
  EXPECT_TRUE(stt_supports_language(stage("deepgram", "nova-3"), "ro"));
  EXPECT_FALSE(stt_supports_language(stage("deepgram", "nova-2-phonecall"), "ro"));
  EXPECT_FALSE(stt_supports_language(stage("deepgram", "nova-3"), "af"));
  EXPECT_TRUE(stt_supports_language(stage("sarvam", "saaras:v2"), "hi"));
  EXPECT_FALSE(stt_supports_language(stage("sarvam", "saaras:v2"), "ro"));
}

TEST(Voices, PickAndCache) {
  // One entry for each case: a plain match, a voice without a language, a tag with other capitals
  // and separator, and another language.
  const std::vector<VoiceInfo> list = {voice("a", "ro-RO", "male"), voice("b", std::nullopt, "female"),
                                       voice("c", "RO_md", "female"), voice("d", "en-US", "female")};
  // "ro-RO" and "RO_md" both count as Romanian, as the language part is compared without regard to
  // case. The voice without a language does not match.
  EXPECT_EQ(voice_options_for_language(list, "ro").size(), 2u);
  // "b" is female and comes earlier, but its language is unknown, so "c" is picked.
  EXPECT_EQ(voice_pick_for_language(list, "ro", "female"), "c");
  // No Romanian voice has this gender, so the first Romanian one is taken instead of none. The
  // gender is a wish, the language a condition.
  EXPECT_EQ(voice_pick_for_language(list, "ro", "other"), "a");
  EXPECT_EQ(voice_pick_for_language(list, "ro", std::nullopt), "a");
  EXPECT_EQ(voice_pick_for_language(list, "it", "female"), std::nullopt);
  VoiceCatalog c;
  c.voice_cache_store("rime", list);
  EXPECT_EQ(c.voice_cache_lookup("rime").size(), 4u);
  EXPECT_TRUE(c.voice_cache_lookup("azure_speech").empty());
  // After this call the cache reads as empty, so the four voices found above are no longer
  // returned.
  c.voice_cache_poison();
  EXPECT_TRUE(c.voice_cache_lookup("rime").empty());
}

}  // namespace
}  // namespace corvane::engine
