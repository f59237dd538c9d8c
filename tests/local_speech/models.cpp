/*
 * Builds a set of tiny speech models by running the fixture scripts, then copies or links them
 * into whatever models folder a test passes in. The scripts run on the first call of
 * speech_models(), and the record of paths is kept for the rest of the process. The Piper, Kokoro,
 * Supertonic and espeak placers fetch that record themselves, while place_whisper takes the model
 * file as an argument. Placed models get their files plus a marker. The numbered world folders sit
 * in the same temporary folder as the built models.
 */
#include "local_speech/models.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "local_models/prepare.hpp"
#include "providers/http/client.hpp"

#ifndef CORVANE_LOCAL_FIXTURES
#error "CORVANE_LOCAL_FIXTURES must name tests/fixtures/local_models"
#endif

namespace corvane::testing {

namespace fs = std::filesystem;
using local_models::Marker;

namespace {

// The command goes through the shell: the script path is quoted here, but args is pasted in as it
// stands, so callers quote their own paths. Standard output is dropped and error output stays
// visible.
bool run_script(const std::string& script, const std::string& args) {
  std::string cmd = std::string("/usr/bin/python3 '") + CORVANE_LOCAL_FIXTURES + "/" + script + "' " + args + " >/dev/null";
  return std::system(cmd.c_str()) == 0;
}

// The file phontab decides whether a folder counts. An empty path means neither location has it,
// which speech_models() treats as a failed build.
fs::path debian_espeak_data() {
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/espeak-ng-data", "/usr/share/espeak-ng-data"}) {
    if (fs::exists(fs::path(p) / "phontab")) return p;
  }
  return {};
}

void write_marker(const fs::path& models, const Marker& m) {
  fs::path folder = local_models::local_model_dir(models, m.id);
  fs::create_directories(folder);
  std::ofstream(folder / local_models::kMarkerFile) << local_models::marker_text(m);
}

// Finishes construction before the static record in speech_models(), whose initializer calls it,
// so it is also destroyed after that record.
TempFolder& speech_root() {
  static TempFolder dir{"speech-models"};
  return dir;
}

}  // namespace

const SpeechModels& speech_models() {
  // The initializer runs once, and a failed build is kept too: later callers get the same empty
  // record without another attempt or another reported failure.
  static SpeechModels models = [] {
    TempFolder& dir = speech_root();
    SpeechModels m;
    fs::path root = dir.path;
    m.espeak_data = debian_espeak_data();
    bool ok = !m.espeak_data.empty();
    // Each step is guarded by ok, so the first failing script skips the rest.
    ok = ok && run_script("make_tiny_whisper.py", "'" + (root / "speech.bin").string() + "'");
    ok = ok && run_script("make_tiny_whisper.py", "'" + (root / "silence.bin").string() + "' --no-speech");
    ok = ok && run_script("make_tiny_piper.py", "'" + (root / "piper").string() + "'");
    ok = ok && run_script("make_tiny_kokoro.py",
                          "'" + (root / "kokoro").string() + "' --espeak-data '" + m.espeak_data.string() + "'");
    ok = ok && run_script("make_tiny_supertonic.py", "'" + (root / "supertonic").string() + "'");
    if (!ok) {
      ADD_FAILURE() << "the tiny speech models could not be made";
      return SpeechModels{};
    }
    m.whisper_speech = root / "speech.bin";
    m.whisper_no_speech = root / "silence.bin";
    m.piper_network = root / "piper";
    m.kokoro_folder = root / "kokoro";
    m.supertonic_folder = root / "supertonic";
    return m;
  }();
  return models;
}

void place_whisper(const fs::path& models, const std::string& id, const fs::path& model_bin, bool imported) {
  // file_size throws when model_bin doesn't exist, so a bad path ends here before a marker is
  // written.
  Marker m{id, LocalModelKind::stt, "whisper", id, fs::file_size(model_bin), imported, std::nullopt};
  // Goes before the copy because write_marker creates the folder that copy_file needs.
  write_marker(models, m);
  fs::copy_file(model_bin, local_models::local_model_dir(models, id) / "model.bin",
                fs::copy_options::overwrite_existing);
}

void place_piper(const fs::path& models, const std::string& id, bool imported, const std::string& language) {
  fs::path folder = local_models::local_model_dir(models, id);
  fs::create_directories(folder);
  const fs::path& net = speech_models().piper_network;
  fs::copy_file(net / "model.onnx", folder / "model.onnx", fs::copy_options::overwrite_existing);
  fs::copy_file(net / "voice.onnx.json", folder / "voice.onnx.json", fs::copy_options::overwrite_existing);
  auto prepared = local_models::piper_voice_prepare(folder);
  // A failed preparation returns from this helper only, leaving the voice without a marker; the
  // calling test runs on.
  ASSERT_TRUE(prepared) << prepared.error().text();
  write_marker(models, Marker{id, LocalModelKind::tts, "piper", id, 1, imported, language});
}

void place_espeak(const fs::path& models) {
  fs::path shared = models / local_models::kSharedFolder;
  fs::create_directories(shared);
  std::error_code ec;
  // With the error code, a second call on the same folder doesn't throw over the link that is
  // already there.
  fs::create_directory_symlink(speech_models().espeak_data, shared / local_models::kEspeakFolder, ec);
  std::ofstream(shared / local_models::kEspeakReadyFile) << "";
}

void place_kokoro(const fs::path& models) {
  fs::path folder = local_models::local_model_dir(models, "kokoro-82m-v1");
  fs::create_directories(folder);
  for (const auto& e : fs::directory_iterator(speech_models().kokoro_folder)) {
    fs::path to = folder / e.path().filename();
    // A link is recreated with the same target instead of being followed, since copy_file can't
    // copy a directory.
    if (e.is_symlink()) {
      std::error_code ec;
      fs::create_directory_symlink(fs::read_symlink(e.path()), to, ec);
    } else {
      fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing);
    }
  }
  write_marker(models, Marker{"kokoro-82m-v1", LocalModelKind::tts, "kokoro", "Kokoro 82M", 1, false, std::nullopt});
}

void place_supertonic(const fs::path& models) {
  fs::path folder = local_models::local_model_dir(models, "supertonic-3");
  fs::create_directories(folder);
  for (const auto& e : fs::directory_iterator(speech_models().supertonic_folder)) {
    fs::copy_file(e.path(), folder / e.path().filename(), fs::copy_options::overwrite_existing);
  }
  write_marker(models, Marker{"supertonic-3", LocalModelKind::tts, "supertonic", "Supertonic 3", 1, false, std::nullopt});
}

LocalModelsWorld::LocalModelsWorld() {
  static int worlds = 0;
  models = speech_root().path / ("world-" + std::to_string(++worlds)) / "models";
  fs::create_directories(models);
  rt = local_models::local_models_runtime_new(models, nullptr, provider_http_client_new());
}

}  // namespace corvane::testing
