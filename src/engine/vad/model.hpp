#pragma once
// The neural voice-activity detector of one call: the Silero model run by
// sherpa-onnx's detector. The model file is checked once per path and
// process against the size and SHA-256 of the file the build ships; the
// verdict is remembered, good or bad, until the process ends.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/vad/sherpa_api.hpp"
#include "lib/result.hpp"

namespace corvane::engine::vad {

inline constexpr const char* kVadModelFileName = "silero_vad_v5.onnx";
inline constexpr std::uint64_t kVadModelBytes = 2327524;
inline constexpr const char* kVadModelSha256 = "2623a2953f6ff3d2c1e61740c6cdb7168133479b267dfef114a4a3cc5bdd788f";
inline constexpr std::size_t kSileroWindow = 512;

// A loaded detector; owns its sherpa-onnx handle. Also known to the call
// engine as its Silero detector. One made by `vad_model_load` goes back,
// reset, to the idle detectors of its model file and threshold when it is
// dropped, for the next call to take instead of loading the model again.
class VadModel {
 public:
  VadModel(const SherpaApi* api, const SherpaOnnxVoiceActivityDetector* detector);
  VadModel(const SherpaApi* api, const SherpaOnnxVoiceActivityDetector* detector, std::string path, float threshold);
  VadModel(VadModel&& o) noexcept;
  VadModel& operator=(VadModel&& o) noexcept;
  VadModel(const VadModel&) = delete;
  VadModel& operator=(const VadModel&) = delete;
  ~VadModel();

  const SherpaApi* api() const { return api_; }
  const SherpaOnnxVoiceActivityDetector* detector() const { return detector_; }

  std::vector<float> samples;     // the frame being fed, as floats
  std::uint64_t window_fill = 0;  // samples fed modulo 512
  std::uint64_t windows_fed = 0;  // whole 512-sample windows fed
  bool speaking = false;          // the detector's last verdict

 private:
  void release();

  const SherpaApi* api_ = nullptr;
  const SherpaOnnxVoiceActivityDetector* detector_ = nullptr;
  std::string path_;  // empty: not reused
  float threshold_ = 0;
};
using SileroDetector = VadModel;

// The threshold given to the model: clamped to 0.05 … 0.95.
float vad_threshold_clamp(float threshold);

// The detector configuration of every call (only the threshold varies);
// `path` must outlive the returned value.
SherpaOnnxVadModelConfig vad_model_config(const std::string& path, float threshold);

// The file check alone, through the verdict cache: none when the file is
// good, else its failure message ("nu pot citi …", "… are … octeți, nu …",
// "… are suma …, nu cea așteptată").
std::optional<std::string> vad_model_check(const std::string& path);

// Checks the file (once per path) and takes an idle detector of the same
// file and clamped threshold, or creates one. Failures are messages
// (Romanian, as logged) in the error record; the caller falls back to the
// energy detector. Blocking (file read, hash, a model load of ~160 ms when
// no detector is idle): run it on the blocking pool.
Result<VadModel> vad_model_load(const std::string& path, float threshold);
// The same with a given library (tests of other library builds).
Result<VadModel> vad_model_load_with(const SherpaApi* api, const std::string& path, float threshold);
// Detectors kept idle at most: a burst of ended calls keeps this many.
inline constexpr std::size_t kVadIdleDetectors = 16;
std::size_t vad_idle_detectors();

}  // namespace corvane::engine::vad
