#pragma once
// The Kokoro voices (`local_kokoro`, model `kokoro-82m-v1`: 54 voices in 9
// languages, no Romanian): readiness, voice resolution, the engine cache
// (one engine per folder and language, at most two), the generation of one
// sentence, and the provider that streams a reply sentence by sentence.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "local_models/runtime.hpp"
#include "providers/provider.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::local_models {

inline constexpr std::string_view kKokoroLog = "local_models/kokoro";
inline constexpr std::string_view kKokoroProvider = "local_kokoro";
inline constexpr std::string_view kKokoroModelId = "kokoro-82m-v1";

// The marker of `kokoro-82m-v1` and its complete files, else "isn't downloaded".
Status kokoro_ready(const LocalModelsRuntime& rt);
// (speaker id, voice id): blank means `af_heart`; an id or short name,
// ignoring ASCII case, the first match winning.
Result<std::pair<std::int32_t, std::string>> kokoro_voice_resolve(const std::optional<std::string>& voice);
// The engine's language code by the voice's first letter ("en-us" when the
// letter has none).
std::string kokoro_engine_language(std::string_view voice_id);

// Under the cache's lock: the engine for the folder and language, loaded
// when absent (the oldest of two dropped). Blocking.
Result<std::shared_ptr<CachedTtsEngine>> kokoro_engine_get(KokoroCache& cache, const std::filesystem::path& folder,
                                                           const std::string& language);
std::optional<std::filesystem::path> kokoro_loaded_folder(KokoroCache& cache);
void kokoro_unload(KokoroCache& cache);

// One sentence as 16-bit samples, silence trimmed. Blocking.
Result<std::vector<std::int16_t>> kokoro_generate(CachedTtsEngine& engine, std::string_view text,
                                                  std::int32_t speaker, float speed);

class KokoroTts : public TextToSpeech {
 public:
  KokoroTts(std::shared_ptr<LocalModelsRuntime> rt, float speed, runtime::Runtime& pool);
  std::string provider_name() const override { return std::string(kKokoroProvider); }
  Async<Result<AudioStream>> synthesize(std::string text, SynthesisOptions options) const override;
  Async<Result<std::vector<VoiceEntry>>> tts_voices(std::string model) const override;
  Async<Result<std::vector<ModelEntry>>> tts_models() const override;

 private:
  std::shared_ptr<LocalModelsRuntime> rt_;
  float speed_;
  runtime::Runtime& pool_;
};

ModelEntry kokoro_model_entry();

Result<std::shared_ptr<TextToSpeech>> local_kokoro_factory(std::shared_ptr<LocalModelsRuntime> rt,
                                                           runtime::Runtime& pool, float speed);

}  // namespace corvane::local_models
