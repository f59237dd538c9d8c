// corvane-model-probe ENGINE FOLDER: loads one model folder and runs it once
// on a short input, in a process of its own, so that files the speech
// runtime can't read end this process and not the program. ENGINE is
// whisper, piper, kokoro or supertonic. Exit 0 when the engine loaded and
// gave output; 1 with the reason on standard error when not; 2 for a wrong
// command line.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "local_models/sherpa_tts.hpp"
#include "models/local_models/piper_config.hpp"
#include "whisper.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane::local_models;

int fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return 1;
}

int probe_whisper(const fs::path& folder) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = false;
  cp.flash_attn = false;
  whisper_context* ctx = whisper_init_from_file_with_params((folder / "model.bin").c_str(), cp);
  if (!ctx) return fail("whisper: the model couldn't be loaded");
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.n_threads = 2;
  p.language = "en";
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.no_timestamps = true;
  p.single_segment = true;
  p.max_tokens = 4;
  std::vector<float> silence(16000 / 4, 0.0f);
  int rc = whisper_full(ctx, p, silence.data(), int(silence.size()));
  whisper_free(ctx);
  return rc == 0 ? 0 : fail("whisper: the model couldn't decode");
}

int speak_once(const std::shared_ptr<SherpaTtsEngine>& engine, const std::string& name, TtsGeneration gen) {
  if (!engine) return fail(name + ": the engine couldn't be created");
  auto audio = sherpa_tts_generate(*engine, "a.", gen);
  if (!audio || audio->empty()) return fail(name + ": no audio");
  return 0;
}

int probe_piper(const fs::path& folder) {
  auto config = piper_voice_config_parse(folder / "voice.onnx.json");
  if (!config) return fail(config.error().message);
  fs::path espeak = folder.parent_path() / "_shared" / "espeak-ng-data";
  return speak_once(sherpa_tts_vits(piper_vits_settings(folder, espeak, config->inference)), "piper", {});
}

int probe_kokoro(const fs::path& folder) {
  TtsGeneration gen;
  gen.extra = "{}";
  return speak_once(sherpa_tts_kokoro(kokoro_settings_for(folder, "en-us")), "kokoro", gen);
}

int probe_supertonic(const fs::path& folder) {
  TtsGeneration gen;
  gen.extra = R"({"lang":"en"})";
  return speak_once(sherpa_tts_supertonic({folder, local_tts_threads()}), "supertonic", gen);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: corvane-model-probe whisper|piper|kokoro|supertonic FOLDER\n");
    return 2;
  }
  std::string engine = argv[1];
  fs::path folder = argv[2];
  if (engine == "whisper") return probe_whisper(folder);
  if (engine == "piper") return probe_piper(folder);
  if (engine == "kokoro") return probe_kokoro(folder);
  if (engine == "supertonic") return probe_supertonic(folder);
  std::fprintf(stderr, "corvane-model-probe: unknown engine '%s'\n", engine.c_str());
  return 2;
}
