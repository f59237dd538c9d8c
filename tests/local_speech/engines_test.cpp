// The speech runtime's voice interface as declared here, against the real
// library: VITS and Kokoro generation with a callback per piece, Supertonic
// without its files, the trial load of imported folders in a process of its
// own, the four local engines registered on a hub, and what each engine
// reports as loaded and lets go.
#include <gtest/gtest.h>

#include <fstream>

#include "local_models/engines.hpp"
#include "local_models/kokoro.hpp"
#include "local_models/listing.hpp"
#include "local_models/piper.hpp"
#include "local_models/probe.hpp"
#include "local_models/runtime.hpp"
#include "local_models/sherpa_tts.hpp"
#include "local_models/whisper.hpp"
#include "local_speech/models.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"

namespace corvane::local_models {
namespace {

namespace fs = std::filesystem;
using testing::EnglishUi;
using testing::LocalModelsWorld;
using testing::speech_models;

// Runs the real speech library on small models placed in a temporary world, from single engines up
// to the hub and the unloading of cached models. Generation hands each piece to a callback whose
// answer decides whether it goes on. Imported folders are tried in a separate process, so a
// damaged file fails there and not in the caller. Models must be placed on disk before they are
// loaded, and being on disk does not count as being loaded.
TEST(SherpaVoices, VitsGeneratesPiecesThroughTheCallback) {
  LocalModelsWorld w;
  ASSERT_FALSE(speech_models().piper_network.empty());
  testing::place_espeak(w.models);
  testing::place_piper(w.models, "piper-ro_RO-mihai-medium");
  fs::path folder = local_model_dir(*w.rt, "piper-ro_RO-mihai-medium");
  auto engine = sherpa_tts_vits(
      piper_vits_settings(folder, w.models / kSharedFolder / kEspeakFolder, std::nullopt));
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->sample_rate(), 22050);
  EXPECT_EQ(engine->num_speakers(), 1);
  // Two sentences should arrive as two pieces. Adding up their sizes shows that the callback got
  // as many samples as the returned audio holds.
  std::size_t pieces = 0, delivered = 0;
  auto audio = sherpa_tts_generate(*engine, "Bună ziua. Ce faci?", {}, [&](std::span<const float> piece) {
    ++pieces;
    delivered += piece.size();
    return true;
  });
  ASSERT_TRUE(audio);
  EXPECT_EQ(pieces, 2u);
  EXPECT_EQ(delivered, audio->size());
  EXPECT_EQ(audio->size() % 1024, 0u);
  // Answering 0 stops the generation after the first piece.
  pieces = 0;
  // The callback's false is the stop signal. The count of 1 proves that the second sentence was
  // never delivered; what the stopped call returns is left open.
  auto stopped = sherpa_tts_generate(*engine, "Bună ziua. Ce faci?", {}, [&](std::span<const float>) {
    ++pieces;
    return false;
  });
  EXPECT_EQ(pieces, 1u);
  (void)stopped;
}

TEST(SherpaVoices, KokoroGeneratesPiecesThroughTheCallback) {
  ASSERT_FALSE(speech_models().kokoro_folder.empty());
  auto engine = sherpa_tts_kokoro(kokoro_settings_for(speech_models().kokoro_folder, "en-us"));
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->sample_rate(), 24000);
  EXPECT_EQ(engine->num_speakers(), 54);
  TtsGeneration gen;
  // Speakers count from 0, so 53 is the last of the 54.
  gen.sid = 53;
  gen.extra = "{}";
  std::size_t pieces = 0;
  auto audio = sherpa_tts_generate(*engine, "Hello world. Good morning.", gen, [&](std::span<const float> p) {
    ++pieces;
    EXPECT_EQ(p.size() % 2400, 0u);
    return true;
  });
  ASSERT_TRUE(audio);
  EXPECT_EQ(pieces, 2u);
  EXPECT_GT(audio->size(), 0u);
  EXPECT_EQ(audio->size() % 2400, 0u);
}

TEST(SherpaVoices, SupertonicWithoutItsFilesIsNoEngine) {
  testing::TempFolder dir;
  // Missing files give a null engine rather than an exception, so callers have to test the pointer
  // before using it.
  EXPECT_EQ(sherpa_tts_supertonic({dir.path, 2}), nullptr);
  EXPECT_EQ(sherpa_tts_vits({dir.path / "voice.onnx", dir.path / "tokens.txt", dir.path}), nullptr);
}

TEST(ModelProbe, PassesGoodFoldersAndFailsACorruptVoiceWithoutHarm) {
  LocalModelsWorld w;
  ASSERT_FALSE(speech_models().piper_network.empty());
  testing::place_espeak(w.models);
  testing::place_piper(w.models, "import-piper-good", true);
  testing::place_piper(w.models, "import-piper-bad", true);
  testing::place_whisper(w.models, "import-whisper-good", speech_models().whisper_speech, true);
  fs::path bad = local_model_dir(*w.rt, "import-piper-bad");
  // The folder is complete at first, then its network is overwritten with 4096 bytes that are no
  // model. The file still exists and is not empty, so it takes a real load to find the damage. The
  // stream closes at the end of the statement, before the probe reads the file.
  std::ofstream(bad / "voice.onnx", std::ios::trunc) << std::string(4096, '\x7f');

  EXPECT_TRUE(model_probe_run("piper", local_model_dir(*w.rt, "import-piper-good")).ok);
  EXPECT_TRUE(model_probe_run("whisper", local_model_dir(*w.rt, "import-whisper-good")).ok);
  ProbeOutcome failed = model_probe_run("piper", bad);
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(failed.detail.empty());
  // An unknown kind of model is a failed probe too, not a crash or a pass.
  EXPECT_FALSE(model_probe_run("nothing", bad).ok);

  // Through the voice: the load error, and this process goes on.
  EnglishUi en;
  runtime::Runtime pool;
  StageConfig stage;
  stage.model = "import-piper-bad";
  // Building the voice succeeds even though its file is damaged. The synthesize call also returns
  // a stream, and the load error arrives as the stream's first item, so a caller that checks only
  // those two results would miss it.
  auto tts = local_piper_factory(w.rt, pool, 1.0f, stage).value();
  auto stream = pool.block_on(tts->synthesize("Bună ziua.", {}));
  ASSERT_TRUE(stream);
  auto item = pool.block_on(stream->recv());
  ASSERT_TRUE(item);
  auto* e = std::get_if<AppError>(&*item);
  // Stops here if the item is something other than an error, since the next check reads through
  // the pointer.
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message,
            "The Piper voice couldn't be loaded (missing or damaged files). Download it again from Local models.");
}

TEST(ModelProbe, AProbeThatOutlivesItsLimitIsEnded) {
  testing::TempFolder dir;
  fs::path slow = dir.path / "slow-probe";
  // With exec the sleeper replaces the shell, so ending the one started process leaves nothing
  // behind. The stream has to be closed before the start, because Linux refuses to run a file that
  // is still open for writing.
  std::ofstream(slow) << "#!/bin/sh\nexec sleep 600\n";
  fs::permissions(slow, fs::perms::owner_all);
  // The script stands in for the probe program, and the limit of 50 milliseconds is far below its
  // 600 seconds, so only the time limit can end it.
  ProbeOutcome out = model_probe_run("piper", dir.path, slow, std::chrono::milliseconds(50));
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.detail.find("did not finish"), std::string::npos) << out.detail;
}

TEST(LocalEngines, RegistrationPutsTheFourIdsOnTheHub) {
  LocalModelsWorld w;
  auto hub = provider_hub_new();
  EXPECT_FALSE(hub->has_factory(PipelineStage::stt, "local_whisper"));
  runtime::Runtime pool;
  // Registering needs no model on disk: this world has none, and all four ids still appear.
  local_engines_register(*hub, w.rt, pool);
  EXPECT_TRUE(hub->has_factory(PipelineStage::stt, "local_whisper"));
  for (const char* id : {"local_piper", "local_kokoro", "local_supertonic"}) {
    EXPECT_TRUE(hub->has_factory(PipelineStage::tts, id)) << id;
  }
  // An id belongs to its stage, so the speech-to-text engine must not be offered as a voice.
  EXPECT_FALSE(hub->has_factory(PipelineStage::tts, "local_whisper"));
  EnglishUi en;
  auto factory = hub->tts_factory("local_supertonic");
  ASSERT_TRUE(factory);
  ProviderContext ctx;
  // Unlike a damaged Piper voice, a Supertonic model that was never downloaded is reported while
  // the provider is being built, before any text is spoken.
  auto built = (*factory)(ctx, StageConfig{});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message,
            "Supertonic isn't downloaded. Download “Supertonic 3” from Local models or choose another voice.");
}

// Uses EXPECT because the ASSERT macros can't be used in a function that returns a value. A
// missing marker is recorded as a failure and an empty one is returned, so the test goes on
// without reading an empty optional.
Marker marker_of(const LocalModelsRuntime& rt, const std::string& id) {
  auto m = ready_marker_read(local_model_dir(rt, id));
  EXPECT_TRUE(m) << id;
  return m ? *m : Marker{};
}

TEST(LocalUnload, EachEngineReportsItsModelLoadedUntilUnloaded) {
  LocalModelsWorld w;
  LocalModelsRuntime& rt = *w.rt;
  testing::place_whisper(w.models, "whisper-base", speech_models().whisper_speech, false);
  // The same weights under a second id, so the two Whisper models can be told apart only by their
  // folders.
  testing::place_whisper(w.models, "whisper-small", speech_models().whisper_speech, false);
  testing::place_piper(w.models, "piper-ro_RO-mihai-medium", false, "ro-RO");
  testing::place_espeak(w.models);
  testing::place_kokoro(w.models);
  const Marker whisper = marker_of(rt, "whisper-base"), other = marker_of(rt, "whisper-small");
  const Marker piper = marker_of(rt, "piper-ro_RO-mihai-medium"), kokoro = marker_of(rt, "kokoro-82m-v1");
  // All four are placed on disk by now, yet none may count as loaded before its engine has been
  // asked for.
  for (const Marker* m : {&whisper, &other, &piper, &kokoro}) EXPECT_FALSE(local_model_is_loaded(rt, *m)) << m->id;

  // The handles returned by these four loads are dropped at once, so the models stay loaded only
  // because the caches hold them.
  ASSERT_TRUE(whisper_load(rt.caches.whisper, whisper_model_path(rt, "whisper-base")));
  ASSERT_TRUE(whisper_load(rt.caches.whisper, whisper_model_path(rt, "whisper-small")));
  const fs::path voice = local_model_dir(rt, piper.id);
  ASSERT_TRUE(piper_voice_load(rt.caches.piper, voice, w.models / kSharedFolder / kEspeakFolder));
  ASSERT_TRUE(kokoro_engine_get(rt.caches.kokoro, local_model_dir(rt, kokoro.id), "en-us"));
  for (const Marker* m : {&whisper, &other, &piper, &kokoro}) EXPECT_TRUE(local_model_is_loaded(rt, *m)) << m->id;

  // One model goes; the other Whisper model stays.
  ASSERT_TRUE(local_model_unload(rt, "whisper-base"));
  EXPECT_FALSE(local_model_is_loaded(rt, whisper));
  EXPECT_TRUE(local_model_is_loaded(rt, other));
  ASSERT_TRUE(local_model_unload(rt, piper.id));
  EXPECT_FALSE(local_model_is_loaded(rt, piper));
  ASSERT_TRUE(local_model_unload(rt, kokoro.id));
  EXPECT_FALSE(local_model_is_loaded(rt, kokoro));
  // The registry itself must have lost the entry, not just report it as unloaded: the path of the
  // other Whisper model is all that remains.
  EXPECT_EQ(whisper_registry_paths(rt.caches.whisper), std::vector<fs::path>{whisper_model_path(rt, "whisper-small")});

  // A folder that merely starts with another's name is not inside it.
  Marker lookalike = whisper;
  // The name is the start of "whisper-small", which is still loaded at this point. Comparing the
  // paths as plain text would take the loaded file for one inside this folder.
  lookalike.id = "whisper-smal";
  EXPECT_FALSE(local_model_is_loaded(rt, lookalike));
  EXPECT_EQ(local_model_unload(rt, "whisper-none").error().code, "not_found");
}

TEST(LocalUnload, ExitLetsTheWhisperModelsGoAfterTheirLastUse) {
  LocalModelsWorld w;
  LocalModelsRuntime& rt = *w.rt;
  testing::place_whisper(w.models, "whisper-base", speech_models().whisper_speech, false);
  auto held = whisper_load(rt.caches.whisper, whisper_model_path(rt, "whisper-base"));
  ASSERT_TRUE(held);
  // A transcription still holding the model: the exit waits for it, then
  // drops the model from the registry all the same.
  std::thread user([model = *held]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    model.reset();
  });
  // This test's own handle has to go first. Otherwise the model would still be in use after the
  // thread has finished, and the wait could not end early.
  held->reset();
  whisper_unload_all(rt.caches.whisper, std::chrono::seconds(3));
  // A thread must be joined before its object is destroyed, or the program is terminated.
  user.join();
  EXPECT_TRUE(whisper_registry_paths(rt.caches.whisper).empty());
}

}  // namespace
}  // namespace corvane::local_models
