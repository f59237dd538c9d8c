#pragma once
// The neural voice-activity detector of one call: the Silero network run by
// the program itself, on weights read once per model file and shared by
// every call; each call has its own recurrent state, samples and verdict.
// The model file is checked once per path and process against the size and
// SHA-256 of the file the build ships; the verdict is remembered, good or
// bad, until the process ends.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/sherpa_api.hpp"
#include "engine/vad/silero_stream.hpp"
#include "base/result.hpp"

namespace corvane::engine::vad {

inline constexpr const char* kVadModelFileName = "silero_vad_v5.onnx";
inline constexpr std::uint64_t kVadModelBytes = 2327524;
inline constexpr const char* kVadModelSha256 = "2623a2953f6ff3d2c1e61740c6cdb7168133479b267dfef114a4a3cc5bdd788f";

// A loaded detector: the shared weights and the call's own stream. Also
// known to the call engine as its Silero detector.
class VadModel {
 public:
  VadModel(std::shared_ptr<const SileroWeights> weights, float threshold);

  const SileroWeights& weights() const { return *weights_; }
  const std::shared_ptr<const SileroWeights>& shared_weights() const { return weights_; }

  std::vector<float> samples;  // the frame being fed, as floats
  SileroStream stream;         // its windows, state and verdict

 private:
  std::shared_ptr<const SileroWeights> weights_;
};
using SileroDetector = VadModel;

// The threshold given to the model: clamped to 0.05 … 0.95.
float vad_threshold_clamp(float threshold);

// The configuration of sherpa-onnx's own detector with the verdict rules
// the calls' detectors keep (only the threshold varies); `path` must
// outlive the returned value. The calls no longer run it; the tests and the
// benchmarks compare against it.
SherpaOnnxVadModelConfig vad_model_config(const std::string& path, float threshold);

// The file check alone, through the verdict cache: none when the file is
// good, else its failure message ("nu pot citi …", "… are … octeți, nu …",
// "… are suma …, nu cea așteptată").
std::optional<std::string> vad_model_check(const std::string& path);

// Checks the file (once per path), reads its weights (once per path, then
// shared) and makes a call's detector at the clamped threshold. Failures
// are messages (Romanian, as logged) in the error record; the caller falls
// back to the energy detector. Blocking (file read and hash, and the
// weights' read the first time): run it on the blocking pool.
Result<VadModel> vad_model_load(const std::string& path, float threshold);

// Called as each call detector's inference begins, on the thread that runs
// it; none installed: nothing. Tests of the call loop hold the inference
// there.
using VadInferenceHook = void (*)();
void vad_inference_hook_install(VadInferenceHook hook);
void vad_inference_hook_run();

}  // namespace corvane::engine::vad
