// The local voices: Piper's voice choice, speed curve and streaming job;
// Kokoro's and Supertonic's voices, languages, speeds, engine caches and
// sentence jobs; the shared sentence cutting and silence trimming.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "local_models/catalog.hpp"
#include "local_models/kokoro.hpp"
#include "local_models/piper.hpp"
#include "local_models/sentences.hpp"
#include "local_models/sherpa_tts.hpp"
#include "local_models/supertonic.hpp"
#include "local_models/voice_tables.hpp"
#include "local_speech/models.hpp"
#include "runtime/runtime.hpp"

namespace corvane::local_models {
namespace {

namespace fs = std::filesystem;
using testing::EnglishUi;
using testing::LocalModelsWorld;
using testing::speech_models;

// Everything one synthesis delivered. Both members can be filled, when pieces arrived before or
// after an error.
struct Heard {
  std::vector<AudioChunk> chunks;
  std::optional<AppError> error;
};

// Reads until the channel closes, not until the first error, so pieces sent after an error would
// still be seen by the test. If several errors come, the last one is kept.
Async<Heard> drain(AudioStream stream) {
  Heard out;
  for (;;) {
    auto recv = stream.recv();
    auto item = co_await std::move(recv);
    if (!item) break;
    if (auto* e = std::get_if<AppError>(&*item)) {
      out.error = *e;
      continue;
    }
    out.chunks.push_back(std::get<AudioChunk>(std::move(*item)));
  }
  co_return out;
}

// Runs one synthesis to its end on the calling thread. A request refused before it has a stream is
// returned in the same form as an error sent through the stream, so tests check heard.error in
// both cases.
Heard speak(runtime::Runtime& pool, const TextToSpeech& tts, std::string text, SynthesisOptions options = {}) {
  auto stream = pool.block_on(tts.synthesize(std::move(text), std::move(options)));
  if (!stream) return Heard{{}, stream.error()};
  return pool.block_on(drain(std::move(*stream)));
}

// Writes the marker alone, with no model files, which is enough for tests of voice choice and of
// the factory's checks. The assertion returns from this helper only, not from the test that called
// it.
void mark(const LocalModelsWorld& w, const std::string& id, const std::string& engine,
          std::optional<std::string> language) {
  ASSERT_TRUE(ready_marker_write(*w.rt, Marker{id, LocalModelKind::tts, engine, id, 1, false, std::move(language)}));
}

// ------------------------------------------------------------------ Piper

TEST(PiperVoice, ResolutionByIdLanguageAndRecommendation) {
  LocalModelsWorld w;
  EnglishUi en;
  // Must run before the first marker is written: a blank voice id counts as no choice, and with
  // nothing downloaded there is nothing to fall back on.
  EXPECT_EQ(piper_voice_resolve(*w.rt, "  ", std::nullopt).error().message,
            "No Piper voice downloaded. Download “Mihai (Romanian)” from Local models.");
  const CatalogEntry* recommended = nullptr;
  // The id is read from the catalog, so the test keeps working when another Piper voice becomes
  // the recommended one.
  for (const auto& e : local_catalog_entries()) {
    if (e.engine == ModelEngine::piper && e.recommended) recommended = &e;
  }
  ASSERT_NE(recommended, nullptr);
  std::string ro_id(recommended->id);
  mark(w, "a-voice-en", "piper", "en-US");
  mark(w, "b-voice-ro", "piper", "ro-RO");
  mark(w, ro_id, "piper", "ro-RO");
  // A ready voice of another engine. No case below may choose it, even when no language is asked
  // for.
  mark(w, "kokoro-82m-v1", "kokoro", std::nullopt);
  struct Case {
    std::string voice;
    std::optional<std::string> language;
    std::string chosen;
  } cases[] = {
      {"", "ro-RO", ro_id},            // recommended first, though another Romanian voice sorts earlier
      {"", "ro_RO", ro_id},
      {"", "en-GB", "a-voice-en"},
      {"", "de", "a-voice-en"},         // nobody speaks it: the first voice
      {"", std::nullopt, "a-voice-en"},
      {" b-voice-ro ", "en-US", "b-voice-ro"},
  };
  // A given voice id is trimmed and beats the language: “ b-voice-ro ” with en-US still gives the
  // Romanian voice. Without an id the language decides, by its first part and with either
  // separator, so en-GB finds the en-US voice and ro_RO works like ro-RO.
  for (const auto& c : cases) {
    auto got = piper_voice_resolve(*w.rt, c.voice, c.language);
    ASSERT_TRUE(got) << c.voice;
    EXPECT_EQ(got->id, c.chosen) << c.voice << " " << c.language.value_or("-");
  }
  // An id that isn't downloaded is an error. It doesn't fall back to another voice, although three
  // Piper voices are ready here.
  auto missing = piper_voice_resolve(*w.rt, "piper-xx", std::nullopt);
  EXPECT_EQ(missing.error().code, "provider");
  EXPECT_EQ(missing.error().message,
            "The Piper voice “piper-xx” isn't downloaded. Download it from Local models or choose another voice.");
}

TEST(PiperVoice, FactoryRefusesWithoutVoiceOrEspeakData) {
  LocalModelsWorld w;
  EnglishUi en;
  runtime::Runtime pool;
  StageConfig stage;
  stage.model = "piper-ro_RO-mihai-medium";
  // No marker exists yet, so the voice itself is refused.
  EXPECT_EQ(local_piper_factory(w.rt, pool, 1.0f, stage).error().code, "provider");
  // The marker gets past the voice check and lets the next one, for the espeak-ng data, show its
  // own message.
  mark(w, "piper-ro_RO-mihai-medium", "piper", "ro-RO");
  auto no_data = local_piper_factory(w.rt, pool, 1.0f, stage);
  ASSERT_FALSE(no_data);
  EXPECT_EQ(no_data.error().message,
            "The espeak-ng data for Piper voices is missing. Download the voice again from Local models.");
  testing::place_espeak(w.models);
  // Succeeds although no network file was placed: the factory looks at the marker and the
  // espeak-ng data, so missing voice files can't be noticed before synthesis.
  auto built = local_piper_factory(w.rt, pool, 1.0f, stage);
  ASSERT_TRUE(built) << built.error().text();
  EXPECT_EQ((*built)->provider_name(), "local_piper");
}

TEST(PiperVoice, SpeedCurve) {
  struct Case {
    float requested;
    float generator;
  } cases[] = {{0.0f, 1.0f},  {-1.0f, 1.0f}, {NAN, 1.0f},   {INFINITY, 1.0f}, {0.5f, 0.62f},
               {0.8f, 0.62f}, {1.0f, 1.0f},  {1.25f, 1.4745f}, {1.5f, 2.0f},   {3.0f, 2.35f}};
  // Zero, negative, NaN and infinite requests all mean normal speed, 1.0. The curve isn't
  // proportional: 1.25 becomes 1.4745 and 1.5 becomes 2.0. Slow requests share a floor, as 0.5 and
  // 0.8 both give 0.62.
  for (const auto& c : cases) EXPECT_NEAR(piper_speed_curve(c.requested), c.generator, 0.001f) << c.requested;
}

TEST(PiperVoice, TailIsWhatTheCallbackDidNotDeliver) {
  // The second argument of piper_tail is the number of samples already sent. With 600 of 1000
  // sent, 400 remain; a count past the end, 1200, must give nothing and not wrap around in the
  // subtraction.
  std::vector<float> audio(1000, 0.25f);
  EXPECT_TRUE(piper_tail(audio, 1000).empty());  // every sample already sent
  EXPECT_TRUE(piper_tail(audio, 1200).empty());
  EXPECT_EQ(piper_tail(audio, 0).size(), 1000u);  // no callback at all: the whole audio
  EXPECT_EQ(piper_tail(audio, 600).size(), 400u);
}

TEST(PiperVoice, PiecesStreamAsTheEngineMakesThemAndTheVoiceIsCached) {
  LocalModelsWorld w;
  // Stops the test when the scripts failed; place_piper would otherwise copy from an empty path
  // and throw.
  ASSERT_FALSE(speech_models().piper_network.empty());
  testing::place_espeak(w.models);
  testing::place_piper(w.models, "piper-ro_RO-mihai-medium");
  runtime::Runtime pool;
  StageConfig stage;
  stage.model = "piper-ro_RO-mihai-medium";
  auto tts = local_piper_factory(w.rt, pool, 1.0f, stage).value();
  // Two sentences, so the callback should fire twice.
  Heard heard = speak(pool, *tts, "Bună ziua. Ce mai faceți azi?");
  ASSERT_FALSE(heard.error) << heard.error->text();
  // One piece per sentence through the callback, and no tail after them.
  ASSERT_EQ(heard.chunks.size(), 2u);
  for (const auto& c : heard.chunks) {
    EXPECT_EQ(c.sample_rate, 22050u);
    EXPECT_EQ(c.samples.size() % 1024, 0u);
    EXPECT_GT(c.samples.size(), 0u);
  }
  // A finished synthesis leaves a speed measurement under the voice's id, which this label reads.
  EXPECT_NE(local_speed_label(*w.rt, "piper-ro_RO-mihai-medium"), "");
  auto voices = pool.block_on(tts->tts_voices(""));
  // The list comes from the ready voices: one marker gives one entry, with the marker's language,
  // here the default of place_piper.
  ASSERT_EQ(voices->size(), 1u);
  EXPECT_EQ((*voices)[0].language, "ro-RO");
  fs::path folder = local_model_dir(*w.rt, "piper-ro_RO-mihai-medium");
  {
    // The block ends the guard's life, so the lock is free again before piper_voice_evict works on
    // the same cache.
    auto g = w.rt->caches.piper.mu.lock();
    EXPECT_EQ(w.rt->caches.piper.voices.count(folder), 1u);
  }
  // Evicts by folder, the key of the cache. This voice was the only one loaded, so the map must
  // end up empty.
  piper_voice_evict(w.rt->caches.piper, folder);
  auto g = w.rt->caches.piper.mu.lock();
  EXPECT_TRUE(w.rt->caches.piper.voices.empty());
}

TEST(PiperVoice, DroppedReceiverStopsAtTheNextPieceAndRecordsWhatWasSent) {
  LocalModelsWorld w;
  ASSERT_FALSE(speech_models().piper_network.empty());
  testing::place_espeak(w.models);
  testing::place_piper(w.models, "piper-ro_RO-mihai-medium");
  // The receiver is moved into the block below and destroyed there, so nobody is listening when
  // the job sends its first piece.
  auto [tx, rx] = runtime::unbounded_channel<SynthChunk>();
  { auto gone = std::move(rx); }
  // Called directly, without a pool, so the job runs on the test's own thread and has returned by
  // the time the label is read.
  piper_synthesize_job(local_model_dir(*w.rt, "piper-ro_RO-mihai-medium"), "Bună ziua. Ce mai faceți azi?",
                       "piper-ro_RO-mihai-medium", w.rt, std::move(tx), 1.0f);
  // The first piece (over a second of audio) was made and counted.
  EXPECT_NE(local_speed_label(*w.rt, "piper-ro_RO-mihai-medium"), "");
}

// ------------------------------------------------------------------ Kokoro

TEST(KokoroVoice, ResolutionTable) {
  struct Case {
    std::optional<std::string> voice;
    std::int32_t speaker;
    std::string id;
  } cases[] = {{std::nullopt, 3, "af_heart"}, {"", 3, "af_heart"},      {"  ", 3, "af_heart"},
               {"AF_HEART", 3, "af_heart"},   {"Heart", 3, "af_heart"}, {"em_santa", 53, "em_santa"},
               {"alex", 29, "em_alex"},       {"santa", 19, "am_santa"}, {"dora", 28, "ef_dora"},
               {"alpha", 31, "hf_alpha"}};
  // An absent or blank voice gives speaker 3. Otherwise the full id or the bare name matches,
  // whatever the case. A bare name can belong to several voices: “santa” gives am_santa, 19, so
  // em_santa, 53, can only be reached by its full id.
  for (const auto& c : cases) {
    auto got = kokoro_voice_resolve(c.voice);
    ASSERT_TRUE(got) << c.voice.value_or("-");
    EXPECT_EQ(got->first, c.speaker);
    EXPECT_EQ(got->second, c.id);
  }
  EnglishUi en;
  auto unknown = kokoro_voice_resolve(std::string("zz"));
  EXPECT_EQ(unknown.error().code, "invalid_input");
  EXPECT_EQ(unknown.error().message,
            "The Kokoro voice “zz” doesn't exist. Choose one of the 54 voices in the “Speaks” stage.");
  // The engine's language code and the tag shown for a voice are separate: zf_xiaobei is cmn for
  // the engine and zh-CN as a tag. An id the engine mapping doesn't know falls back to en-us.
  EXPECT_EQ(kokoro_engine_language("zf_xiaobei"), "cmn");
  EXPECT_EQ(kokoro_engine_language("xx_none"), "en-us");
  EXPECT_EQ(kokoro_voice_language("zf_xiaobei"), "zh-CN");
}

TEST(KokoroVoice, ListsAndModelEntry) {
  auto voices = kokoro_voice_options();
  ASSERT_EQ(voices.size(), 54u);
  // The position in the list is the speaker number: entry 3 is Heart, the speaker 3 that the
  // resolution test gets for af_heart. Reordering the list would break that match.
  EXPECT_EQ(voices[3].name, "Heart");
  EXPECT_EQ(voices[3].language, "en-US");
  EXPECT_EQ(voices[3].gender, "female");
  EnglishUi en;
  EXPECT_EQ(kokoro_model_entry().description, "54 voices in 9 languages, no Romanian");
}

TEST(KokoroVoice, NotDownloadedIsRefusedBeforeAnyJob) {
  LocalModelsWorld w;
  EnglishUi en;
  runtime::Runtime pool;
  // There is no marker, so the factory itself fails and no stream is ever opened.
  auto built = local_kokoro_factory(w.rt, pool, 1.0f);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message,
            "Kokoro isn't downloaded. Download “Kokoro 82M” from Local models or choose another voice.");
}

TEST(KokoroVoice, EngineCacheKeepsTwoLanguagesAndLoadsTheFirstAnew) {
  LocalModelsWorld w;
  ASSERT_FALSE(speech_models().kokoro_folder.empty());
  testing::place_kokoro(w.models);
  fs::path folder = local_model_dir(*w.rt, kKokoroModelId);
  KokoroCache& cache = w.rt->caches.kokoro;
  // Three languages go through a cache that holds two: en-us and en-gb fill it, and es pushes out
  // en-us, the oldest.
  auto us = kokoro_engine_get(cache, folder, "en-us").value();
  auto gb = kokoro_engine_get(cache, folder, "en-gb").value();  // no British lexicon: loads without one
  auto es = kokoro_engine_get(cache, folder, "es").value();
  // Takes the lock only while copying the names, so it can be called between the lookups, oldest
  // engine first.
  auto langs = [&] {
    std::vector<std::string> out;
    auto g = cache.mu.lock();
    for (auto& e : cache.engines) out.push_back(e->lang);
    return out;
  };
  EXPECT_EQ(langs(), (std::vector<std::string>{"en-gb", "es"}));
  // A hit returns the very same engine, not an equal one.
  EXPECT_EQ(kokoro_engine_get(cache, folder, "es").value(), es);
  // en-us was pushed out, so it is loaded anew and displaces en-gb in turn.
  auto us_again = kokoro_engine_get(cache, folder, "en-us").value();
  // The test still holds the first engine, so the new one can't have been given its address and
  // the comparison is reliable.
  EXPECT_NE(us_again, us);
  EXPECT_EQ(langs(), (std::vector<std::string>{"es", "en-us"}));
  EXPECT_EQ(kokoro_loaded_folder(cache), folder);
  EXPECT_EQ(us->num_speakers, 54);
  EXPECT_EQ(us->sample_rate, 24000u);
  // Empties the cache only. The engines in us, gb and es are still owned by the test, which the
  // last checks rely on.
  kokoro_unload(cache);
  EXPECT_EQ(kokoro_loaded_folder(cache), std::nullopt);
  // The engine a job still holds keeps working.
  auto spoken = kokoro_generate(*es, "Hola.", 0, 1.0f);
  EXPECT_TRUE(spoken) << spoken.error().text();
  EXPECT_EQ(gb->lang, "en-gb");
}

TEST(KokoroVoice, SpeakerOutOfRangeAndSentencesOfThreeLanguages) {
  LocalModelsWorld w;
  ASSERT_FALSE(speech_models().kokoro_folder.empty());
  testing::place_kokoro(w.models);
  fs::path folder = local_model_dir(*w.rt, kKokoroModelId);
  auto engine = kokoro_engine_get(w.rt->caches.kokoro, folder, "en-us").value();
  EnglishUi en;
  // Valid speakers are 0 to 53, so these are the first numbers outside the range on either side.
  for (std::int32_t bad : {54, -1}) {
    auto refused = kokoro_generate(*engine, "Hello.", bad, 1.0f);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "invalid_input");
    EXPECT_EQ(refused.error().message, "Kokoro voice " + std::to_string(bad) + " doesn't exist in the model (54 voices).");
  }
  runtime::Runtime pool;
  // One provider serves all three voices below; the engine language follows from the voice, not
  // from the factory.
  auto tts = local_kokoro_factory(w.rt, pool, 0.5f).value();
  // Debian's espeak-ng data has no "en-gb" voice name: the British voices
  // need the model's own data.
  for (const char* voice : {"af_heart", "ef_dora", "ff_siwis"}) {
    SynthesisOptions options;
    options.voice = voice;
    Heard heard = speak(pool, *tts, "Hello world. Good morning.", options);
    ASSERT_FALSE(heard.error) << voice << ": " << heard.error->text();
    ASSERT_EQ(heard.chunks.size(), 2u) << voice;  // one piece per sentence
    for (const auto& c : heard.chunks) {
      EXPECT_EQ(c.sample_rate, 24000u);
      EXPECT_GT(c.samples.size(), 0u);
    }
  }
  EXPECT_NE(local_speed_label(*w.rt, "kokoro-82m-v1"), "");
  auto g = w.rt->caches.kokoro.mu.lock();
  // Three languages were spoken, yet two engines remain: the cache limit also holds when engines
  // are loaded by jobs.
  EXPECT_EQ(w.rt->caches.kokoro.engines.size(), 2u);
}

TEST(KokoroVoice, MissingFilesFailTheJobAsItsOnlyItem) {
  LocalModelsWorld w;
  ASSERT_FALSE(speech_models().kokoro_folder.empty());
  testing::place_kokoro(w.models);
  runtime::Runtime pool;
  auto tts = local_kokoro_factory(w.rt, pool, 1.0f).value();
  // Removed after the factory accepted the model and with the marker still in place, so the
  // failure can only appear once the job runs.
  fs::remove(local_model_dir(*w.rt, kKokoroModelId) / "voices.bin");
  EnglishUi en;
  Heard heard = speak(pool, *tts, "Hello world.");
  ASSERT_TRUE(heard.error || heard.chunks.empty());
  ASSERT_TRUE(heard.error);
  // The same missing file gives two messages. Through the provider it reads as a model that isn't
  // downloaded, while kokoro_engine_get, called directly below, reports missing files.
  EXPECT_EQ(heard.error->message,
            "Kokoro isn't downloaded. Download “Kokoro 82M” from Local models or choose another voice.");
  auto direct = kokoro_engine_get(w.rt->caches.kokoro, local_model_dir(*w.rt, kKokoroModelId), "en-us");
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message, "The Kokoro files are missing. Download the model again from Local models.");
}

// ------------------------------------------------------------------ Supertonic

TEST(SupertonicVoice, ResolutionTable) {
  // No voice and a blank voice both mean speaker 0. A number is taken as the speaker itself,
  // counted from 0, while the names count from 1 within each gender.
  EXPECT_EQ(supertonic_voice_resolve(std::nullopt).value(), 0);
  EXPECT_EQ(supertonic_voice_resolve(std::string("  ")).value(), 0);
  EXPECT_EQ(supertonic_voice_resolve(std::string("7")).value(), 7);
  // Female voices 1 to 5 are speakers 0 to 4, so number 2 is speaker 1.
  EXPECT_EQ(supertonic_voice_resolve(std::string("VOCE FEMININă 2")).value(), 1);
  EXPECT_FALSE(supertonic_voice_resolve(std::string("VOCE FEMININĂ 2")));  // Ă is no ASCII letter
  EXPECT_FALSE(supertonic_voice_resolve(std::string("Male voice 3")));      // Romanian interface
  {
    // Names are matched in the current interface language, so the English name refused just above
    // is accepted inside this block. Male voices start at speaker 5, which makes number 3 speaker
    // 7.
    EnglishUi en;
    EXPECT_EQ(supertonic_voice_resolve(std::string("male VOICE 3")).value(), 7);
    // Ten voices are numbered 0 to 9, so 10 is the first number past the end.
    auto ten = supertonic_voice_resolve(std::string("10"));
    ASSERT_FALSE(ten);
    EXPECT_EQ(ten.error().code, "invalid_input");
    EXPECT_EQ(ten.error().message,
              "The Supertonic voice “10” doesn't exist. Choose one of the 10 voices in the “Speaks” stage.");
    auto options = supertonic_voice_options();
    EXPECT_EQ(options[0].name, "Female voice 1");
    EXPECT_EQ(options[5].name, "Male voice 1");
    EXPECT_EQ(supertonic_model_entry().description, "10 voices, native Romanian");
  }
}

TEST(SupertonicVoice, LanguagesSpeedsAndExtraSettings) {
  struct Lang {
    std::optional<std::string> tag;
    std::string code;
  } langs[] = {{"ro-RO", "ro"}, {"RO", "ro"}, {std::nullopt, "ro"}, {"EN_US", "en"}, {"ca-ES", "ro"}, {"xx", "ro"}};
  // Case, separator and region don't matter: EN_US gives en. A missing tag, or a language the
  // model doesn't speak such as ca-ES, gives ro and no error.
  for (const auto& l : langs) EXPECT_EQ(supertonic_language_pick(l.tag), l.code) << l.tag.value_or("-");
  struct Speed {
    float requested, kokoro, supertonic;
  } speeds[] = {{0.0f, 1.0f, 1.05f}, {-2.0f, 1.0f, 1.05f}, {NAN, 1.0f, 1.05f}, {0.5f, 0.8f, 0.84f}, {2.0f, 1.6f, 1.68f}};
  // Requests are first limited to 0.8 to 1.6, with zero, negative and NaN read as 1.0. Supertonic
  // then multiplies by 1.05: 0.5 becomes 0.8 and then 0.84, and 2.0 becomes 1.6 and then 1.68.
  for (const auto& s : speeds) {
    EXPECT_NEAR(provider_speed_limit(s.requested), s.kokoro, 1e-5f);
    EXPECT_NEAR(supertonic_speed(s.requested), s.supertonic, 1e-5f);
  }
  EXPECT_EQ(supertonic_extra("ro"), R"({"lang":"ro"})");
}

TEST(SupertonicVoice, NotDownloadedAndMissingFiles) {
  LocalModelsWorld w;
  EnglishUi en;
  runtime::Runtime pool;
  auto built = local_supertonic_factory(w.rt, pool, 1.0f);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message,
            "Supertonic isn't downloaded. Download “Supertonic 3” from Local models or choose another voice.");
  // Asks the loader directly, past the factory's check, for a folder that was never created.
  auto get = supertonic_engine_get(w.rt->caches.supertonic, local_model_dir(*w.rt, kSupertonicModelId));
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().message, "The Supertonic files are missing. Download the model again from Local models.");
  // A failed load must leave nothing in the cache, or the folder would count as loaded.
  EXPECT_EQ(supertonic_loaded_folder(w.rt->caches.supertonic), std::nullopt);
}

// One sentence in each language the model speaks, through the loaded model
// folder: the rate and voices the engine reports, audio as long as the
// model's duration less the silence the trim takes off its start, the
// speaker range, and a language the model does not know.
TEST(SupertonicVoice, SpeaksEachOfItsLanguagesTrimmed) {
  LocalModelsWorld w;
  ASSERT_FALSE(speech_models().supertonic_folder.empty());
  testing::place_supertonic(w.models);
  const fs::path folder = local_model_dir(*w.rt, kSupertonicModelId);
  auto engine = supertonic_engine_get(w.rt->caches.supertonic, folder).value();
  EXPECT_EQ(supertonic_engine_get(w.rt->caches.supertonic, folder).value(), engine);  // cached
  EXPECT_EQ(supertonic_loaded_folder(w.rt->caches.supertonic), folder);
  EXPECT_EQ(engine->sample_rate, 16000u);
  EXPECT_EQ(engine->num_speakers, 10);
  const std::pair<const char*, const char*> sentences[] = {
      {"en", "Good morning."}, {"ko", "안녕하세요."}, {"ja", "こんにちは。"}, {"ar", "صباح الخير."},
      {"bg", "Добро утро."}, {"cs", "Dobré ráno."}, {"da", "Godmorgen."}, {"de", "Guten Morgen."},
      {"el", "Καλημέρα."}, {"es", "Buenos días."}, {"et", "Tere hommikust."}, {"fi", "Hyvää huomenta."},
      {"fr", "Bonjour."}, {"hi", "सुप्रभात।"}, {"hr", "Dobro jutro."}, {"hu", "Jó reggelt."},
      {"id", "Selamat pagi."}, {"it", "Buongiorno."}, {"lt", "Labas rytas."}, {"lv", "Labrīt."},
      {"nl", "Goedemorgen."}, {"pl", "Dzień dobry."}, {"pt", "Bom dia."}, {"ro", "Bună dimineața."},
      {"ru", "Доброе утро."}, {"sk", "Dobré ráno."}, {"sl", "Dobro jutro."}, {"sv", "God morgon."},
      {"tr", "Günaydın."}, {"uk", "Доброго ранку."}, {"vi", "Chào buổi sáng."}};
  std::vector<std::string> spoken;
  const float speed = supertonic_speed(1.0f);
  for (const auto& [code, text] : sentences) {
    spoken.push_back(code);
    TtsGeneration gen;
    gen.speed = speed;
    // The last valid speaker of the ten, so the upper end of the range is used in every language.
    gen.sid = 9;
    gen.extra = supertonic_extra(code);
    // Generates straight from the engine with the same speaker, speed and language, to have
    // untrimmed audio to compare with.
    auto raw = sherpa_tts_generate(*engine->engine, text, gen);
    ASSERT_TRUE(raw) << code;
    // The model's own audio starts with 1600 samples of silence.
    ASSERT_GT(raw->size(), 1600u) << code;
    // Index 1599 is the last sample of that opening silence.
    EXPECT_EQ((*raw)[1599], 0.0f) << code;
    auto samples = supertonic_generate(*engine, text, 9, code, speed, 5);
    ASSERT_TRUE(samples) << code << ": " << samples.error().text();
    // Shows the exact steps of supertonic_generate: convert to 16-bit, then trim at the model's
    // rate. It needs the engine to give identical audio for identical input.
    EXPECT_EQ(*samples, pcm_trim_silence(pcm16_from_float(*raw), 16000)) << code;
    // The trim keeps a short margin before the first sound, so less than the full 1600 samples
    // goes; more than 1000 must.
    EXPECT_LT(samples->size(), raw->size() - 1000) << code;
    EXPECT_GT(samples->size(), 0u) << code;
  }
  // Both lists are sorted because only their contents matter. A language added to
  // supertonic_languages() fails here until it gets a sentence above.
  std::sort(spoken.begin(), spoken.end());
  auto langs = supertonic_languages();
  std::vector<std::string> all(langs.begin(), langs.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(spoken, all);
  // A longer sentence is longer audio: the duration follows the text.
  auto one = supertonic_generate(*engine, "Bună ziua.", 0, "ro", speed, 5).value();
  auto two = supertonic_generate(*engine, "Bună ziua, cu ce vă pot ajuta astăzi?", 0, "ro", speed, 5).value();
  // 8000 samples are half a second at 16000 per second.
  EXPECT_GT(two.size(), one.size() + 8000);

  EnglishUi en;
  // One step outside 0 to 9 on either side.
  for (std::int32_t bad : {10, -1}) {
    auto refused = supertonic_generate(*engine, "Bună ziua.", bad, "ro", speed, 5);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "invalid_input");
    EXPECT_EQ(refused.error().message,
              "Supertonic voice " + std::to_string(bad) + " doesn't exist in the model (10 voices).");
  }
  // Unlike supertonic_language_pick, generation doesn't replace an unknown language with ro; it
  // fails. Callers have to map the tag first.
  auto unknown = supertonic_generate(*engine, "Bună ziua.", 0, "xx", speed, 5);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "provider");
  supertonic_unload(w.rt->caches.supertonic);
  EXPECT_EQ(supertonic_loaded_folder(w.rt->caches.supertonic), std::nullopt);
}

// The provider as an agent's speech stage uses it: a reply of two
// sentences in the agent's language is two pieces at the model's rate.
TEST(SupertonicVoice, TheProviderStreamsOnePiecePerSentence) {
  LocalModelsWorld w;
  ASSERT_FALSE(speech_models().supertonic_folder.empty());
  testing::place_supertonic(w.models);
  runtime::Runtime pool;
  auto tts = local_supertonic_factory(w.rt, pool, 1.0f).value();
  // ro-RO and de-DE are spoken by the model. ca-ES isn't, so it goes through the fallback to
  // Romanian and must still give audio.
  for (const char* language : {"ro-RO", "de-DE", "ca-ES"}) {
    SynthesisOptions options;
    // The Romanian name works because no EnglishUi is alive in this test; it stands for speaker 9.
    options.voice = "Voce masculină 5";
    options.language = language;
    Heard heard = speak(pool, *tts, "Bună ziua. Cu ce vă pot ajuta?", options);
    ASSERT_FALSE(heard.error) << language << ": " << heard.error->text();
    ASSERT_EQ(heard.chunks.size(), 2u) << language;
    for (const auto& c : heard.chunks) {
      EXPECT_EQ(c.sample_rate, 16000u);
      EXPECT_GT(c.samples.size(), 0u);
    }
  }
  EXPECT_NE(local_speed_label(*w.rt, "supertonic-3"), "");
}

// ------------------------------------------------------------------ shared

TEST(LocalVoices, SentencesAndSilenceTrim) {
  EXPECT_EQ(speech_sentences("Bună ziua. Cu ce vă pot ajuta astăzi?").size(), 2u);
  // Text that ends without punctuation is still a sentence and must not be lost.
  EXPECT_EQ(speech_sentences("fără punct la sfârșit"), std::vector<std::string>{"fără punct la sfârșit"});
  EXPECT_TRUE(speech_sentences("   ").empty());
  EXPECT_TRUE(speech_sentences("").empty());

  // An amplitude of 300 still counts as silence, so nothing is left of this buffer.
  std::vector<std::int16_t> quiet(24000, 300);
  EXPECT_TRUE(pcm_trim_silence(quiet, 24000).empty());
  std::vector<std::int16_t> samples(24000, -300);
  // One above the limit, which makes it the first sample that counts as sound; the -300 around it
  // is silence too.
  samples[1000] = 301;
  // The lowest 16-bit value has no positive counterpart in 16 bits, so a magnitude taken in that
  // type would overflow and this sample could pass for silence.
  samples[20000] = -32768;
  auto kept = pcm_trim_silence(samples, 24000);
  // The trim keeps 480 samples before the first sound, 1000 - 480 = 520, and 3600 after the last,
  // 20000 + 3600 = 23600. Both ends are included, which gives 23081.
  ASSERT_EQ(kept.size(), 23600u - 520u + 1u);  // 520 .. 23600
  // Sound on the first and last sample: the margins would reach outside the buffer, so they are
  // cut at its ends and all 100 samples stay.
  std::vector<std::int16_t> edge(100, 0);
  edge[0] = 1000;
  edge[99] = 1000;
  EXPECT_EQ(pcm_trim_silence(edge, 24000).size(), 100u);
}

TEST(LocalVoices, ThreadRule) {
  struct Case {
    unsigned processors;
    std::int32_t threads;
  } cases[] = {{0, 2}, {1, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}, {64, 4}};
  // Half the processors, rounded down and held between 2 and 4: 7 gives 3, 5 gives 2 and 64 gives
  // 4. Zero, which the standard library reports when the count is unknown, also gives 2.
  for (const auto& c : cases) EXPECT_EQ(local_tts_threads_for(c.processors), c.threads) << c.processors;
}

}  // namespace
}  // namespace corvane::local_models
