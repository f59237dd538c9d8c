#pragma once
// The part of sherpa-onnx's C interface the voice-activity detector uses,
// declared here (the library ships no headers with its binaries) and
// resolved with dlopen, so the program runs without the library and falls
// back to its energy detector. The declarations match release 1.13.8 only:
// another release is refused (its configuration struct differs).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::engine::vad {

inline constexpr const char* kSherpaVersion = "1.13.8";
inline constexpr const char* kSherpaLibraryName = "libsherpa-onnx-c-api.so";

extern "C" {
struct SherpaOnnxVoiceActivityDetector;

struct SherpaOnnxSileroVadModelConfig {
  const char* model;
  float threshold;
  float min_silence_duration;  // seconds
  float min_speech_duration;   // seconds
  std::int32_t window_size;    // samples
  float max_speech_duration;   // seconds
};

// The second model family of the detector; left empty (no model).
struct SherpaOnnxTenVadModelConfig {
  const char* model;
  float threshold;
  float min_silence_duration;
  float min_speech_duration;
  std::int32_t window_size;
  float max_speech_duration;
};

struct SherpaOnnxVadModelConfig {
  SherpaOnnxSileroVadModelConfig silero_vad;
  std::int32_t sample_rate;
  std::int32_t num_threads;
  const char* provider;
  std::int32_t debug;
  SherpaOnnxTenVadModelConfig ten_vad;
};
}

struct SherpaApi {
  const char* (*GetVersionStr)();
  const SherpaOnnxVoiceActivityDetector* (*CreateVoiceActivityDetector)(const SherpaOnnxVadModelConfig*,
                                                                        float buffer_size_in_seconds);
  void (*DestroyVoiceActivityDetector)(const SherpaOnnxVoiceActivityDetector*);
  void (*VoiceActivityDetectorAcceptWaveform)(const SherpaOnnxVoiceActivityDetector*, const float* samples,
                                              std::int32_t n);
  std::int32_t (*VoiceActivityDetectorEmpty)(const SherpaOnnxVoiceActivityDetector*);
  std::int32_t (*VoiceActivityDetectorDetected)(const SherpaOnnxVoiceActivityDetector*);
  void (*VoiceActivityDetectorClear)(const SherpaOnnxVoiceActivityDetector*);
  // Back to a new detector's state (model state and buffers); none in a
  // table without it, whose detectors are then never reused.
  void (*VoiceActivityDetectorReset)(const SherpaOnnxVoiceActivityDetector*) = nullptr;
};

// The build's speech folder (third_party/speech): the library in lib/, the
// model in resources/. The last place the program looks for either.
std::filesystem::path speech_build_dir();
std::filesystem::path sherpa_build_library_dir();

// Loads the library from the first candidate folder that has it (then the
// system's search path), resolves every function and checks the version.
// Returns the table, or the reason it is refused.
struct SherpaLoad {
  const SherpaApi* api = nullptr;
  std::string error;  // when api is null
  std::string library;
};
SherpaLoad sherpa_api_load(const std::vector<std::filesystem::path>& dirs);

// The process's library: sherpa_api_load over the build's folder, done once;
// a refusal is logged once. Null when refused.
const SherpaApi* sherpa_api();

}  // namespace corvane::engine::vad
