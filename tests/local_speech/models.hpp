#pragma once
// The tiny speech models of these tests, made once per test program by the
// scripts of tests/fixtures/local_models, and their placement in a models
// folder as downloads and imports leave them (files plus ready marker).
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "i18n/language.hpp"
#include "local_models/runtime.hpp"

namespace corvane::testing {

struct SpeechModels {
  std::filesystem::path whisper_speech;     // " Bună ziua." whatever the audio
  std::filesystem::path whisper_no_speech;  // no-speech probability 1.0
  std::filesystem::path piper_network;      // model.onnx + voice.onnx.json, as published
  std::filesystem::path kokoro_folder;      // the unpacked model's files
  std::filesystem::path supertonic_folder;  // the unpacked model's files
  std::filesystem::path espeak_data;        // Debian's espeak-ng data
};
// Made on first use; an empty record (and a test failure) when a script fails.
const SpeechModels& speech_models();

void place_whisper(const std::filesystem::path& models, const std::string& id, const std::filesystem::path& model_bin,
                   bool imported = false);
// The voice folder prepared as a download prepares it, marker language "ro-RO".
void place_piper(const std::filesystem::path& models, const std::string& id, bool imported = false,
                 const std::string& language = "ro-RO");
// `_shared/espeak-ng-data` (Debian's, linked) and `.espeak-ready`.
void place_espeak(const std::filesystem::path& models);
void place_kokoro(const std::filesystem::path& models);
void place_supertonic(const std::filesystem::path& models);

// English error texts for the test's length.
struct EnglishUi {
  EnglishUi() { ui_language_set(std::uint8_t(1)); }
  ~EnglishUi() { ui_language_set(std::uint8_t(0)); }
};

// A runtime over a fresh models folder. The folders stay until the test
// program ends: the speech runtime starts espeak-ng once per process, on
// the data folder of the first voice that speaks, and keeps reading it.
struct LocalModelsWorld {
  std::filesystem::path models;
  std::shared_ptr<local_models::LocalModelsRuntime> rt;
  LocalModelsWorld();
};

}  // namespace corvane::testing
