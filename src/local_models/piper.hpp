#pragma once
// The Piper voices (`local_piper`): single-network VITS voices on espeak-ng
// phonemes, spoken through the speech runtime's offline engine. Chooses the
// installed voice, loads it once into the runtime's voice cache, maps the
// speaking speed, and streams the audio piece by piece as the engine makes
// it.
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "local_models/jobs.hpp"
#include "local_models/runtime.hpp"
#include "providers/provider.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::local_models {

inline constexpr std::string_view kPiperLog = "local_models/piper";
inline constexpr std::string_view kPiperProvider = "local_piper";

// The installed Piper voice that speaks: the trimmed id exactly; with no id
// and a language, the first recommended voice of that language, else the
// first of that language, else the first voice; with neither, the first.
Result<Marker> piper_voice_resolve(const LocalModelsRuntime& rt, std::string_view voice,
                                   const std::optional<std::string>& language);

// The voice's engine from the cache, else made from the folder (an imported
// folder is probed first, once). Blocking.
Result<std::shared_ptr<CachedTtsEngine>> piper_voice_load(PiperVoiceCache& cache, const std::filesystem::path& folder,
                                                          const std::filesystem::path& espeak_data);
void piper_voice_evict(PiperVoiceCache& cache, const std::filesystem::path& folder);
// The error of a voice the engine can't load (missing or damaged files).
AppError piper_load_error();

// The requested speaking rate as the generator takes it: 1.0 for a value
// that is not a positive finite number; else clamped to 0.8 .. 1.6 and
// interpolated (0.8 -> 0.62, 1.0 -> 1.0, 1.6 -> 2.35).
float piper_speed_curve(float speed);

// What the engine's callback didn't deliver of the whole audio (empty when
// it delivered everything).
std::span<const float> piper_tail(const std::vector<float>& audio, std::uint64_t sent);

// The blocking body of one synthesis: sends the pieces as the engine makes
// them, then what the callback didn't deliver, and records the speed.
void piper_synthesize_job(std::filesystem::path folder, std::string text, std::string voice_id,
                          std::shared_ptr<LocalModelsRuntime> rt, runtime::Sender<SynthChunk> tx, float speed);

class PiperTts : public TextToSpeech {
 public:
  PiperTts(std::string voice, std::shared_ptr<LocalModelsRuntime> rt, float speed, runtime::Runtime& pool);
  std::string provider_name() const override { return std::string(kPiperProvider); }
  Async<Result<AudioStream>> synthesize(std::string text, SynthesisOptions options) const override;
  Async<Result<std::vector<VoiceEntry>>> tts_voices(std::string model) const override;
  Async<Result<std::vector<ModelEntry>>> tts_models() const override;

 private:
  std::string voice_;
  std::shared_ptr<LocalModelsRuntime> rt_;
  float speed_;
  runtime::Runtime& pool_;
};

// The voices and models lists: the installed Piper voices in id order.
std::vector<VoiceEntry> piper_tts_voices(const LocalModelsRuntime& rt);
std::vector<ModelEntry> piper_tts_models(const LocalModelsRuntime& rt);

// The stage's voice must resolve and the espeak-ng data must be there.
Result<std::shared_ptr<TextToSpeech>> local_piper_factory(std::shared_ptr<LocalModelsRuntime> rt,
                                                          runtime::Runtime& pool, float speed,
                                                          const StageConfig& stage);

}  // namespace corvane::local_models
