// The local Whisper engine on the tiny model of the fixtures: the model
// choice, the registry (one load for two jobs, eviction, idle states), the
// audio preparation, the no-speech and language paths, the prompt, the two
// passes, the log forwarding and the provider as a call uses it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <algorithm>
#include <thread>

#include "common/temp_dir.hpp"
#include "base/log.hpp"
#include "local_models/whisper.hpp"
#include "local_speech/models.hpp"
#include "runtime/runtime.hpp"
#include "whisper.h"

namespace corvane::local_models {
namespace {

namespace fs = std::filesystem;
using testing::EnglishUi;
using testing::LocalModelsWorld;
using testing::place_whisper;
using testing::speech_models;

// Sixteen thousand samples make one second at the 16 kHz rate Whisper takes. The signal is the
// same on each run, so the decoded text can be compared exactly. 37 and 100 share no factor, so (i
// * 37) % 100 passes through 0 to 99 before it repeats: sample 1 is 0.2 * 37 / 100 = 0.074, and
// the peak is 0.198.
std::vector<float> one_second() {
  std::vector<float> s(16000);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.2f * float((i * 37) % 100) / 100.0f;
  return s;
}

TEST(WhisperChoice, PreferredListThenIdOrderAndExactRequests) {
  LocalModelsWorld w;
  const fs::path& bin = speech_models().whisper_speech;
  // An empty path means the fixture model isn't there. The test stops here instead of placing
  // models from a file that doesn't exist.
  ASSERT_FALSE(bin.empty());
  EnglishUi en;
  EXPECT_EQ(whisper_model_choose(*w.rt, "").error().message,
            "No Whisper model downloaded. Download one from Local models (e.g. Whisper large-v3-turbo).");
  place_whisper(w.models, "import-whisper-mine", bin);
  // A request of two blanks counts as no request, and the one model placed so far is taken even
  // though its id is an imported one.
  EXPECT_EQ(whisper_model_choose(*w.rt, "  ")->id, "import-whisper-mine");  // outside the preferred list
  // By id, import-whisper-mine and whisper-base both sort before whisper-medium, and base is
  // placed first as well. Medium as the answer below therefore shows that the preferred list goes
  // before id order and order of placing.
  place_whisper(w.models, "whisper-base", bin);
  place_whisper(w.models, "whisper-medium", bin);
  struct Case {
    std::string requested;
    std::string chosen;
  } cases[] = {{"", "whisper-medium"}, {"   ", "whisper-medium"}, {" whisper-base ", "whisper-base"}};
  for (const auto& c : cases) EXPECT_EQ(whisper_model_choose(*w.rt, c.requested)->id, c.chosen) << c.requested;
  // A model asked for by name that isn't downloaded is an error. The choice doesn't fall back to
  // medium, which is there and would have been picked for an empty request.
  auto missing = whisper_model_choose(*w.rt, "whisper-small");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "provider");
  EXPECT_EQ(missing.error().message,
            "The Whisper model “whisper-small” isn't downloaded. Download it from Local models or choose another "
            "model for the agent.");
}

TEST(WhisperRegistry, TwoJobsLoadOnceAndAThirdModelEvictsTheLeastRecentlyUsed) {
  testing::TempFolder dir;
  const fs::path& bin = speech_models().whisper_speech;
  ASSERT_FALSE(bin.empty());
  fs::path a = dir.path / "a.bin", b = dir.path / "b.bin", c = dir.path / "c.bin";
  // The three files have the same content, so the registry has to tell models apart by path for
  // this test to work.
  for (const auto& p : {a, b, c}) fs::copy_file(bin, p);
  WhisperRegistry registry;

  std::shared_ptr<LoadedWhisper> first, second;
  std::thread t1([&] { first = whisper_load(registry, a).value(); });
  std::thread t2([&] { second = whisper_load(registry, a).value(); });
  t1.join();
  t2.join();
  // Comparing the shared pointers compares addresses: both jobs got the same loaded object,
  // although neither thread waited for the other before asking.
  EXPECT_EQ(first, second);
  EXPECT_EQ(whisper_registry_paths(registry), std::vector<fs::path>{a});

  ASSERT_TRUE(whisper_load(registry, b));
  // b is now the newer; a is used again, so b becomes the least recent.
  ASSERT_TRUE(whisper_transcribe(*first, one_second(), "ro", std::nullopt, whisper_second_pass_options()));
  // Looking a model up must not count as using it. If it did, b would become newer than a, and
  // loading c would evict a instead. The pointer is taken before c is loaded because afterwards
  // the registry no longer lists b.
  std::shared_ptr<LoadedWhisper> held_b = whisper_registry_find(registry, b);
  ASSERT_TRUE(whisper_load(registry, c));
  EXPECT_EQ(whisper_registry_paths(registry), (std::vector<fs::path>{a, c}));
  // The evicted model still serves the job that holds it.
  auto heard = whisper_transcribe(*held_b, one_second(), "ro", std::nullopt, whisper_first_pass_options());
  ASSERT_TRUE(heard) << heard.error().text();
  EXPECT_EQ(heard->text, "Bună ziua.");

  // first still holds this model, and the registry drops its entry all the same. Removal concerns
  // the list, not the jobs that are using the model.
  whisper_registry_remove(registry, a);
  EXPECT_EQ(whisper_registry_paths(registry), std::vector<fs::path>{c});
}

// Six decodings run on one loaded model, and the states they used are given back to it up to a
// limit of four. How far the jobs overlap depends on scheduling, so the test checks a range of 1
// to 4 and not an exact number.
TEST(WhisperRegistry, AtMostFourIdleStatesStayAfterParallelDecodings) {
  WhisperRegistry registry;
  ASSERT_FALSE(speech_models().whisper_speech.empty());
  auto model = whisper_load(registry, speech_models().whisper_speech).value();
  std::vector<std::thread> jobs;
  auto samples = one_second();
  for (int i = 0; i < 6; ++i) {
    // The jobs share model and samples by reference, so both must stay alive and unchanged until
    // the joins below.
    jobs.emplace_back([&] { EXPECT_TRUE(whisper_transcribe(*model, samples, "ro", std::nullopt, whisper_second_pass_options())); });
  }
  for (auto& j : jobs) j.join();
  // idle_states is read under states_mu, and g keeps the lock until the test ends. A transcription
  // started on this model after this line could block on it.
  auto g = model->states_mu.lock();
  EXPECT_GE(model->idle_states.size(), 1u);
  EXPECT_LE(model->idle_states.size(), 4u);
}

TEST(WhisperRegistry, MissingAndDamagedFilesAreRefused) {
  testing::TempFolder dir;
  WhisperRegistry registry;
  EnglishUi en;
  auto missing = whisper_load(registry, dir.path / "model.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "not_found");
  EXPECT_EQ(missing.error().message, "The Whisper model file is missing. Download the model again from Local models.");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the next load opens it. The path is the one that was missing a moment ago: the code
  // changes from not_found to provider, so the earlier failure isn't remembered.
  std::ofstream(dir.path / "model.bin") << "not a model";
  auto damaged = whisper_load(registry, dir.path / "model.bin");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().code, "provider");
  // Just the start is compared, since a detail about the cause follows the colon.
  EXPECT_TRUE(damaged.error().message.starts_with("The Whisper model couldn't be loaded (damaged or incompatible file): "));
  // Neither failed load leaves an entry behind, so a repaired file at the same path can be loaded
  // afresh.
  EXPECT_TRUE(whisper_registry_paths(registry).empty());
}

TEST(WhisperAudio, EightKilohertzIsResampledAndRateZeroTakenAsIs) {
  // 8000 samples at 8000 Hz last 8000 * 1000 / 8000 = 1000 ms, and at 16 kHz they become about
  // 16000. The tolerance of two samples leaves room for rounding at the ends of the resampled
  // clip.
  AudioClip narrow{std::vector<std::int16_t>(8000, 1000), 8000};
  EXPECT_EQ(whisper_audio_ms(narrow), 1000u);
  EXPECT_NEAR(double(whisper_samples(narrow).size()), 16000.0, 2.0);
  AudioClip wide{std::vector<std::int16_t>(16000, -16384), 16000};
  // This clip is already at 16 kHz, so the count stays exact and only the scale changes: -16384 /
  // 32768 = -0.5.
  auto floats = whisper_samples(wide);
  ASSERT_EQ(floats.size(), 16000u);
  EXPECT_FLOAT_EQ(floats[0], -0.5f);
  // With a rate of 0 there is nothing to divide by. The duration is reported as 0 and the 3200
  // samples pass through without resampling.
  AudioClip unknown{std::vector<std::int16_t>(3200, 0), 0};
  EXPECT_EQ(whisper_audio_ms(unknown), 0u);
  EXPECT_EQ(whisper_samples(unknown).size(), 3200u);
}

TEST(WhisperDecode, SpeechModelWritesTheGreetingAndNoSpeechEmptiesOnFreshAndReusedStates) {
  ASSERT_FALSE(speech_models().whisper_no_speech.empty());
  WhisperRegistry registry;
  auto speech = whisper_load(registry, speech_models().whisper_speech).value();
  auto heard = whisper_transcribe(*speech, one_second(), "ro", std::nullopt, whisper_first_pass_options());
  ASSERT_TRUE(heard) << heard.error().text();
  EXPECT_EQ(heard->text, "Bună ziua.");
  EXPECT_EQ(heard->language, "ro");
  EXPECT_EQ(heard->token_count, 3u);
  EXPECT_LT(heard->no_speech_prob, 0.01f);
  // A mean log-probability near 0 means token probabilities near 1: a mean of -0.01 corresponds to
  // about 0.99.
  EXPECT_NEAR(heard->mean_logprob, 0.0f, 0.01f);
  // Without a requested language the result carries the one the model detected, so the caller gets
  // a language either way.
  auto detected = whisper_transcribe(*speech, one_second(), std::nullopt, std::nullopt, whisper_first_pass_options());
  ASSERT_TRUE(detected);
  EXPECT_EQ(detected->language, "ro");

  auto silent = whisper_load(registry, speech_models().whisper_no_speech).value();
  for (int round = 0; round < 2; ++round) {  // a fresh state, then the one given back
    // Text or tokens left in a reused state by an earlier decoding would show up in the second
    // round.
    auto none = whisper_transcribe(*silent, one_second(), "ro", std::nullopt, whisper_first_pass_options());
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_EQ(none->text, "") << round;
    EXPECT_EQ(none->token_count, 0u);
    EXPECT_GT(none->no_speech_prob, 0.85f) << round;
  }
  // No samples at all is an error, unlike audio in which no speech is found, which succeeds with
  // an empty text.
  auto empty = whisper_transcribe(*speech, {}, "ro", std::nullopt, whisper_first_pass_options());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, "provider");
}

TEST(WhisperPrompt, FirstFourHundredCharactersWithoutNulsAndBlanksDropped) {
  // The cut at 400 falls inside the run of 450 a's. The b's at the end would appear in the result
  // if the last characters were kept instead of the first.
  std::string long_prompt(450, 'a');
  long_prompt += std::string(50, 'b');
  EXPECT_EQ(whisper_prompt_text(long_prompt), std::string(400, 'a'));
  std::string accented;
  for (int i = 0; i < 500; ++i) accented += "ă";
  // The letter ă takes two bytes in UTF-8, so 400 characters are 800 bytes. A cut by bytes would
  // leave 400.
  EXPECT_EQ(whisper_prompt_text(accented)->size(), 800u);  // characters, not bytes
  // The length is given because a plain C string would end at the first NUL. Once the two NULs are
  // dropped, five blanks remain, and a blank prompt becomes no prompt.
  EXPECT_EQ(whisper_prompt_text(std::string("  \0 \0  ", 7)), std::nullopt);
  EXPECT_EQ(whisper_prompt_text(std::string("\0Ana\0", 5)), "Ana");
  EXPECT_EQ(whisper_prompt_text(std::nullopt), std::nullopt);
}

// For ro and en the share of foreign letters decides. One of seven (14.3%) passes and one of six
// (16.7%) asks for a second pass. The second text replaces the first only when its own share is
// lower: abcжж has 2 of 5 and жжжжж has 5 of 5, so the first stays.
TEST(WhisperTwoPass, ForeignLettersDecideTheSecondPassAndTheKeptText) {
  struct Case {
    const char* name;
    std::optional<std::string> language;
    std::string first;
    std::optional<std::string> second;  // none: the second pass fails
    // How many times the decoder must be called. In the one-pass rows the second text is x, which
    // would be seen in the kept text if a needless second pass won.
    int passes;
    std::string kept;
  } cases[] = {
      {"clean text, one pass", "ro", "Bună ziua", "x", 1, "Bună ziua"},
      {"one foreign of seven letters", "ro", "abcdefж", "x", 1, "abcdefж"},
      {"one foreign of six letters", "ro", "abcdeж", "abcdef", 2, "abcdef"},
      {"two foreign letters", "ro", "Bună ziua жж", "Bună ziua", 2, "Bună ziua"},
      {"equal share keeps the first", "ro", "жжжж", "жжжж", 2, "жжжж"},
      {"worse second keeps the first", "en", "abcжж", "жжжжж", 2, "abcжж"},
      {"no language, no check", std::nullopt, "жжжж", "x", 1, "жжжж"},
      {"other language, no check", "de", "жжжж", "x", 1, "жжжж"},
      {"three-letter code, no check", "ron", "жжжж", "x", 1, "жжжж"},
  };
  for (const auto& c : cases) {
    int passes = 0;
    // The decoder is passed in as a function, so the decision is tested without a model or audio.
    // The counter tells the lambda which pass it is in: beam width 5 belongs to the first and 1 to
    // the second.
    auto kept = whisper_two_pass(
        [&](const WhisperDecodeOptions& o) -> Result<WhisperTranscription> {
          ++passes;
          EXPECT_EQ(o.beam_width, passes == 1 ? 5 : 1) << c.name;
          WhisperTranscription t;
          t.text = passes == 1 ? c.first : c.second.value_or("");
          return t;
        },
        c.language);
    ASSERT_TRUE(kept) << c.name;
    EXPECT_EQ(passes, c.passes) << c.name;
    EXPECT_EQ(kept->text, c.kept) << c.name;
  }
  int passes = 0;
  // The three letters are foreign, which forces the second pass. When that pass fails its error is
  // returned, even though the first pass had produced a text.
  auto failed = whisper_two_pass(
      [&](const WhisperDecodeOptions&) -> Result<WhisperTranscription> {
        if (++passes == 2) return app_error_new("provider", "second pass failed");
        WhisperTranscription t;
        t.text = "жжж";
        return t;
      },
      std::string("ro"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "second pass failed");
}

TEST(WhisperLog, LibraryLinesAreForwardedWithTheirPrefix) {
  testing::TempFolder dir;
  log::LogConfig config;
  config.default_level = log::Level::debug;
  config.to_stdout = false;
  config.file = dir.path / "test.log";
  log::init(config);
  whisper_log_forward(GGML_LOG_LEVEL_WARN, "  careful \n");
  whisper_log_forward(GGML_LOG_LEVEL_ERROR, "broken");
  // A line from this Metal function gets a note in Romanian saying that work goes on without the
  // tensor API variant, so that the error isn't taken for a fatal one.
  whisper_log_forward(GGML_LOG_LEVEL_ERROR, "ggml_metal_library_init_from_source: no");
  whisper_log_forward(GGML_LOG_LEVEL_INFO, "loading");
  // A blank line and a null text are both dropped, which is why six calls leave four lines in the
  // file.
  whisper_log_forward(GGML_LOG_LEVEL_INFO, "   ");
  whisper_log_forward(GGML_LOG_LEVEL_INFO, nullptr);
  // The default configuration takes over before the file is read, and later tests don't inherit a
  // log inside a temporary folder.
  log::init(log::LogConfig{});
  std::ifstream in(config.file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("whisper.cpp: careful"), std::string::npos) << text;
  EXPECT_NE(text.find("whisper.cpp: broken"), std::string::npos);
  EXPECT_NE(text.find("whisper.cpp: ggml_metal_library_init_from_source: no (varianta cu tensor API; se continuă fără ea)"),
            std::string::npos);
  EXPECT_NE(text.find("whisper.cpp: loading"), std::string::npos);
  EXPECT_NE(text.find("corvane_lib::local_models::whisper"), std::string::npos);
  std::size_t lines = std::count(text.begin(), text.end(), '\n');
  EXPECT_EQ(lines, 4u) << text;
}

TEST(WhisperProvider, TranscribesEightKilohertzAudioAndRecordsTheSpeed) {
  LocalModelsWorld w;
  ASSERT_FALSE(speech_models().whisper_speech.empty());
  place_whisper(w.models, "whisper-base", speech_models().whisper_speech);
  // Declared before the providers built on it, so it is destroyed after them.
  runtime::Runtime pool;
  StageConfig stage;
  // The stage names no model, so the choice is left to the downloaded ones, and whisper-base is
  // the only one placed so far.
  stage.provider = "local_whisper";
  auto stt = local_whisper_factory(w.rt, pool, stage);
  ASSERT_TRUE(stt) << stt.error().text();
  EXPECT_EQ((*stt)->provider_name(), "local_whisper");
  TranscribeOptions options;
  // The region is dropped on the way to the model: ro-RO comes back as ro in the result.
  options.language = "ro-RO";
  AudioClip clip{std::vector<std::int16_t>(8000, 0), 8000};
  // The values run from -1000 to 999. Sample 21, for example, is 2037 % 2000 - 1000 = -963, so the
  // clip isn't plain silence.
  for (std::size_t i = 0; i < clip.samples.size(); ++i) clip.samples[i] = std::int16_t((i * 97) % 2000 - 1000);
  auto heard = pool.block_on((*stt)->transcribe(clip, options));
  ASSERT_TRUE(heard) << heard.error().text();
  EXPECT_EQ(heard->text, "Bună ziua.");
  EXPECT_EQ(heard->duration_ms, 1000u);
  EXPECT_EQ(heard->language, "ro");
  // The mean log-probability of the kept tokens is the confidence.
  EXPECT_EQ(heard->token_count, 3u);
  ASSERT_TRUE(heard->confidence);
  // A log-probability can't be above 0, so the confidence lies in a narrow band just below it. It
  // isn't a value from 0 to 1.
  EXPECT_LE(*heard->confidence, 0.0f);
  EXPECT_GT(*heard->confidence, -0.01f);
  EXPECT_NE(local_speed_label(*w.rt, "whisper-base"), "");
  auto models = pool.block_on((*stt)->stt_models());
  ASSERT_TRUE(models);
  ASSERT_EQ(models->size(), 1u);
  EXPECT_EQ((*models)[0].id, "whisper-base");
  EXPECT_EQ((*models)[0].source, ModelSource::static_);

  // A model that hears no speech keeps no token, so it reports no confidence.
  place_whisper(w.models, "whisper-small", speech_models().whisper_no_speech);
  // Two models are placed now, so the stage has to name the one it wants. An empty name would
  // leave the choice to the preferred list.
  stage.model = "whisper-small";
  auto deaf = local_whisper_factory(w.rt, pool, stage);
  ASSERT_TRUE(deaf) << deaf.error().text();
  auto none = pool.block_on((*deaf)->transcribe(clip, options));
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(none->text, "");
  EXPECT_EQ(none->token_count, 0u);
  // The confidence is absent and not 0, because on this scale 0 would mean complete certainty.
  EXPECT_FALSE(none->confidence);
}

}  // namespace
}  // namespace corvane::local_models
