#pragma once
// The Supertonic voices (`local_supertonic`, model `supertonic-3`: 10
// voices, 31 languages with native Romanian): readiness, voice and language
// choice, the one-engine slot, the generation of one sentence, and the
// provider that streams a reply sentence by sentence.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "local_models/runtime.hpp"
#include "providers/provider.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::local_models {

inline constexpr std::string_view kSupertonicLog = "local_models/supertonic";
inline constexpr std::string_view kSupertonicProvider = "local_supertonic";
inline constexpr std::string_view kSupertonicModelId = "supertonic-3";

Status supertonic_ready(const LocalModelsRuntime& rt);
// The speaker id: blank means 0; the id exactly, or the stored (Romanian)
// label or the interface-language name ignoring ASCII case.
Result<std::int32_t> supertonic_voice_resolve(const std::optional<std::string>& voice);
// The tag's primary code when Supertonic speaks it, else "ro".
std::string supertonic_language_pick(const std::optional<std::string>& tag);
// Clamped to 0.8 .. 1.6 (1.0 when not a positive finite number), times 1.05.
float supertonic_speed(float speed);

Result<std::shared_ptr<CachedTtsEngine>> supertonic_engine_get(SupertonicSlot& slot,
                                                               const std::filesystem::path& folder);
std::optional<std::filesystem::path> supertonic_loaded_folder(SupertonicSlot& slot);
void supertonic_unload(SupertonicSlot& slot);

// The generation's extra settings: {"lang":CODE}.
std::string supertonic_extra(std::string_view language);
Result<std::vector<std::int16_t>> supertonic_generate(CachedTtsEngine& engine, std::string_view text,
                                                      std::int32_t speaker, std::string_view language, float speed,
                                                      std::int32_t steps);

class SupertonicTts : public TextToSpeech {
 public:
  SupertonicTts(std::shared_ptr<LocalModelsRuntime> rt, float speed, runtime::Runtime& pool);
  std::string provider_name() const override { return std::string(kSupertonicProvider); }
  Async<Result<AudioStream>> synthesize(std::string text, SynthesisOptions options) const override;
  Async<Result<std::vector<VoiceEntry>>> tts_voices(std::string model) const override;
  Async<Result<std::vector<ModelEntry>>> tts_models() const override;

 private:
  std::shared_ptr<LocalModelsRuntime> rt_;
  float speed_;
  runtime::Runtime& pool_;
};

ModelEntry supertonic_model_entry();

Result<std::shared_ptr<TextToSpeech>> local_supertonic_factory(std::shared_ptr<LocalModelsRuntime> rt,
                                                               runtime::Runtime& pool, float speed);

}  // namespace corvane::local_models
