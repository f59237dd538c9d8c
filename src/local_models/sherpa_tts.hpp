#pragma once
// The local voices' engine: sherpa-onnx's offline text-to-speech, reached
// through the process's library table (audio/sherpa_api). Builds the
// configuration of each model family the local voices use (VITS for Piper,
// Kokoro, Supertonic), owns the engine handle, and runs one generation with
// or without a callback per piece.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/sherpa_api.hpp"
#include "models/local_models/piper_config.hpp"

namespace corvane::local_models {

// One engine; destroyed with its last holder.
class SherpaTtsEngine {
 public:
  SherpaTtsEngine(const engine::vad::SherpaApi& api, const engine::vad::SherpaOnnxOfflineTts* handle);
  ~SherpaTtsEngine();
  SherpaTtsEngine(const SherpaTtsEngine&) = delete;
  SherpaTtsEngine& operator=(const SherpaTtsEngine&) = delete;

  const engine::vad::SherpaApi& api() const { return api_; }
  const engine::vad::SherpaOnnxOfflineTts* handle() const { return handle_; }
  // As the engine reports them; the rate raised to at least 1.
  std::int32_t sample_rate() const { return sample_rate_; }
  std::int32_t num_speakers() const { return num_speakers_; }

 private:
  const engine::vad::SherpaApi& api_;
  const engine::vad::SherpaOnnxOfflineTts* handle_;
  std::int32_t sample_rate_ = 1;
  std::int32_t num_speakers_ = 0;
};

// A Piper voice: one VITS network with its token table and espeak-ng data.
struct VitsSettings {
  std::filesystem::path model;
  std::filesystem::path tokens;
  std::filesystem::path data_dir;
  float noise_scale = 0.667f;
  float noise_scale_w = 0.8f;
  float length_scale = 1.0f;
  std::int32_t threads = 2;
};

// A prepared Piper voice folder (`voice.onnx`, `tokens.txt`) with the shared
// espeak-ng data; scales from the configuration's `inference`, else 0.667,
// 0.8 and 1.0.
VitsSettings piper_vits_settings(const std::filesystem::path& folder, const std::filesystem::path& espeak_data,
                                 const std::optional<PiperInference>& inference);

// A Kokoro model folder loaded for one language.
struct KokoroSettings {
  std::filesystem::path folder;
  std::string lang;                             // engine language code ("en-us")
  std::optional<std::filesystem::path> lexicon;  // none: no lexicon
  std::int32_t threads = 2;
};

// The lexicon by language: "en-us" `lexicon-us-en.txt`, "en-gb"
// `lexicon-gb-en.txt` when present, none for the others.
KokoroSettings kokoro_settings_for(const std::filesystem::path& folder, std::string lang);

// A Supertonic model folder.
struct SupertonicSettings {
  std::filesystem::path folder;
  std::int32_t threads = 2;
};

// The engine, or null when the library is not there or refuses the
// configuration (sherpa-onnx answers null for missing files; damaged ones
// can end the process, which is why imported folders are probed first).
std::shared_ptr<SherpaTtsEngine> sherpa_tts_vits(const VitsSettings& settings);
std::shared_ptr<SherpaTtsEngine> sherpa_tts_kokoro(const KokoroSettings& settings);
std::shared_ptr<SherpaTtsEngine> sherpa_tts_supertonic(const SupertonicSettings& settings);

struct TtsGeneration {
  float silence_scale = 0.2f;
  float speed = 1.0f;
  std::int32_t sid = 0;
  std::int32_t num_steps = 5;
  std::optional<std::string> extra;  // a JSON object's text; none passes no extra settings
};

// One generation. `on_piece`, when given, sees each piece as it is made and
// answers false to stop. The whole audio, or none when the library returned
// no audio. Blocking; the caller serialises generations on one engine.
std::optional<std::vector<float>> sherpa_tts_generate(const SherpaTtsEngine& engine, std::string_view text,
                                                      const TtsGeneration& gen,
                                                      const std::function<bool(std::span<const float>)>& on_piece = {});

// Clamped to [-1, 1], times 32767, truncated toward zero.
std::vector<std::int16_t> pcm16_from_float(std::span<const float> samples);

// Inference threads of the Kokoro and Supertonic engines: half the
// processors when more than 5, else 2; at most 4.
std::int32_t local_tts_threads();
std::int32_t local_tts_threads_for(unsigned processors);

}  // namespace corvane::local_models
