#pragma once
// The part of sherpa-onnx's C interface the voice-activity detector and the
// local voices (offline text-to-speech) use, declared here (the library ships no headers with its binaries) and
// resolved with dlopen, so the program runs without the library and falls
// back to its energy detector. The declarations match release 1.13.8 only:
// another release is refused (its configuration struct differs).
#include <cstdint>
#include <filesystem>
#include <memory>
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

// Offline text-to-speech. Every model family has its block in the model
// configuration; the unused ones stay zeroed (null paths).
struct SherpaOnnxOfflineTts;

struct SherpaOnnxOfflineTtsVitsModelConfig {
  const char* model;
  const char* lexicon;
  const char* tokens;
  const char* data_dir;
  float noise_scale;
  float noise_scale_w;
  float length_scale;
  const char* dict_dir;
};

struct SherpaOnnxOfflineTtsMatchaModelConfig {
  const char* acoustic_model;
  const char* vocoder;
  const char* lexicon;
  const char* tokens;
  const char* data_dir;
  float noise_scale;
  float length_scale;
  const char* dict_dir;
};

struct SherpaOnnxOfflineTtsKokoroModelConfig {
  const char* model;
  const char* voices;
  const char* tokens;
  const char* data_dir;
  float length_scale;
  const char* dict_dir;
  const char* lexicon;
  const char* lang;
};

struct SherpaOnnxOfflineTtsKittenModelConfig {
  const char* model;
  const char* voices;
  const char* tokens;
  const char* data_dir;
  float length_scale;
};

struct SherpaOnnxOfflineTtsZipvoiceModelConfig {
  const char* tokens;
  const char* encoder;
  const char* decoder;
  const char* vocoder;
  const char* data_dir;
  const char* lexicon;
  float feat_scale;
  float t_shift;
  float target_rms;
  float guidance_scale;
};

struct SherpaOnnxOfflineTtsPocketModelConfig {
  const char* lm_flow;
  const char* lm_main;
  const char* encoder;
  const char* decoder;
  const char* text_conditioner;
  const char* vocab_json;
  const char* token_scores_json;
  std::int32_t voice_embedding_cache_capacity;
};

struct SherpaOnnxOfflineTtsSupertonicModelConfig {
  const char* duration_predictor;
  const char* text_encoder;
  const char* vector_estimator;
  const char* vocoder;
  const char* tts_json;
  const char* unicode_indexer;
  const char* voice_style;
};

struct SherpaOnnxOfflineTtsModelConfig {
  SherpaOnnxOfflineTtsVitsModelConfig vits;
  std::int32_t num_threads;
  std::int32_t debug;
  const char* provider;
  SherpaOnnxOfflineTtsMatchaModelConfig matcha;
  SherpaOnnxOfflineTtsKokoroModelConfig kokoro;
  SherpaOnnxOfflineTtsKittenModelConfig kitten;
  SherpaOnnxOfflineTtsZipvoiceModelConfig zipvoice;
  SherpaOnnxOfflineTtsPocketModelConfig pocket;
  SherpaOnnxOfflineTtsSupertonicModelConfig supertonic;
};

struct SherpaOnnxOfflineTtsConfig {
  SherpaOnnxOfflineTtsModelConfig model;
  const char* rule_fsts;
  std::int32_t max_num_sentences;
  const char* rule_fars;
  float silence_scale;
};

struct SherpaOnnxGeneratedAudio {
  const float* samples;  // in [-1, 1]
  std::int32_t n;
  std::int32_t sample_rate;
};

struct SherpaOnnxGenerationConfig {
  float silence_scale;
  float speed;
  std::int32_t sid;
  const float* reference_audio;
  std::int32_t reference_audio_len;
  std::int32_t reference_sample_rate;
  const char* reference_text;
  std::int32_t num_steps;
  const char* extra;  // a JSON object's text
};

// Called with each piece of audio as it is generated; 1 goes on, 0 stops.
using SherpaOnnxGeneratedAudioProgressCallbackWithArg = std::int32_t (*)(const float* samples, std::int32_t n,
                                                                          float progress, void* arg);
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

  // Offline text-to-speech; a null engine for a configuration it refuses.
  const SherpaOnnxOfflineTts* (*CreateOfflineTts)(const SherpaOnnxOfflineTtsConfig*) = nullptr;
  void (*DestroyOfflineTts)(const SherpaOnnxOfflineTts*) = nullptr;
  std::int32_t (*OfflineTtsSampleRate)(const SherpaOnnxOfflineTts*) = nullptr;
  std::int32_t (*OfflineTtsNumSpeakers)(const SherpaOnnxOfflineTts*) = nullptr;
  const SherpaOnnxGeneratedAudio* (*OfflineTtsGenerateWithConfig)(
      const SherpaOnnxOfflineTts*, const char* text, const SherpaOnnxGenerationConfig*,
      SherpaOnnxGeneratedAudioProgressCallbackWithArg callback, void* arg) = nullptr;
  void (*DestroyOfflineTtsGeneratedAudio)(const SherpaOnnxGeneratedAudio*) = nullptr;
};

// The build's speech folder (third_party/speech): the library in lib/, the
// model in resources/. The last place the program looks for either.
std::filesystem::path speech_build_dir();
std::filesystem::path sherpa_build_library_dir();

// Loads the library from the first candidate folder that has it (then the
// system's search path), resolves every function and checks the version.
// Returns the table, or the reason it is refused.
struct SherpaLoad {
  std::unique_ptr<const SherpaApi> api;
  std::string error;  // when api is null
  std::string library;
};
SherpaLoad sherpa_api_load(const std::vector<std::filesystem::path>& dirs);

// The process's library: sherpa_api_load over the build's folder, done once;
// a refusal is logged once. Null when refused.
const SherpaApi* sherpa_api();

}  // namespace corvane::engine::vad
