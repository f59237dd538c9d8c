#pragma once
// Speech to text on this machine with whisper.cpp (CPU only): the provider
// `local_whisper`. Chooses the installed model, keeps at most two models
// loaded in the runtime's registry (with up to four idle decoding states
// each), loads ahead of need on a thread of its own, decodes on the blocking
// pool, decodes a second time when the text doesn't fit the requested
// language, and records the measured speed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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

inline constexpr std::string_view kWhisperLog = "local_models/whisper";
inline constexpr std::string_view kWhisperProvider = "local_whisper";

struct WhisperDecodeOptions {
  std::int32_t beam_width = 5;
  std::int32_t best_of = 1;
  float temperature_inc = 0.2f;
  float entropy_thold = 2.4f;
  float logprob_thold = -1.0f;
  float no_speech_thold = 0.6f;
};
WhisperDecodeOptions whisper_first_pass_options();
WhisperDecodeOptions whisper_second_pass_options();  // greedy

struct WhisperToken {
  std::string text;
  float p = 0.0f;
};

// One decoding pass.
struct WhisperTranscription {
  std::string text;  // kept segments, white space collapsed
  std::vector<WhisperToken> tokens;
  std::optional<std::string> language;
  std::uint64_t token_count = 0;
  float mean_logprob = 0.0f;
  float no_speech_prob = 0.0f;  // of the first segment
};

// The installed Whisper model for a requested id: exactly that id when one
// is given (after trimming), else the first installed of the preferred list,
// else the first installed Whisper model.
Result<Marker> whisper_model_choose(const LocalModelsRuntime& rt, std::string_view requested);
std::filesystem::path whisper_model_path(const LocalModelsRuntime& rt, std::string_view id);

// Loads (or finds) the model; blocking. Never from a network thread.
Result<std::shared_ptr<LoadedWhisper>> whisper_load(WhisperRegistry& registry, const std::filesystem::path& path);
std::shared_ptr<LoadedWhisper> whisper_registry_find(WhisperRegistry& registry, const std::filesystem::path& path);
void whisper_registry_remove(WhisperRegistry& registry, const std::filesystem::path& path);
std::vector<std::filesystem::path> whisper_registry_paths(WhisperRegistry& registry);
// Starts loading on a detached thread of its own unless already loaded.
void whisper_preload_spawn(const Marker& model, std::shared_ptr<LocalModelsRuntime> rt);
// The same with the model's path (the start-up step's form).
void whisper_preload_path(const std::filesystem::path& path, std::shared_ptr<LocalModelsRuntime> rt);

// The initial prompt as decoded: NULs removed, trimmed, its first 400
// characters; none when nothing is left.
std::optional<std::string> whisper_prompt_text(const std::optional<std::string>& prompt);

// One pass over 16 kHz float samples; blocking.
Result<WhisperTranscription> whisper_transcribe(LoadedWhisper& model, const std::vector<float>& samples,
                                                const std::optional<std::string>& language,
                                                const std::optional<std::string>& prompt,
                                                const WhisperDecodeOptions& options);

// A decoding pass as the two-pass rule sees it (the real one decodes with
// the loaded model).
using WhisperPass = std::function<Result<WhisperTranscription>(const WhisperDecodeOptions&)>;
// The first pass, then for "ro", "en", "it" or "es" a second (greedy) pass
// when the text holds more than one letter of another alphabet or more than
// 15 % of them; the second is kept only when its share is strictly lower.
Result<WhisperTranscription> whisper_two_pass(const WhisperPass& pass, const std::optional<std::string>& language);

// The blocking body of one transcription: load, decode (both passes),
// record the speed, build the transcript.
Result<Transcript> whisper_transcribe_job(const std::filesystem::path& model_path, const std::vector<float>& samples,
                                          const std::string& model_id, const std::optional<std::string>& language,
                                          const std::optional<std::string>& prompt, LocalModelsRuntime& rt,
                                          std::uint64_t audio_ms);

// Routes whisper.cpp's and ggml's log lines into the application log
// ("whisper.cpp: …"); once per process.
void whisper_log_hook_install();
// One line of the library's log as the hook forwards it (level as ggml's).
void whisper_log_forward(int level, const char* text);

// Waits (at most `grace` in all) for every loaded model's users to let go,
// then drops each from the registry.
void whisper_unload_all(WhisperRegistry& registry, std::chrono::milliseconds grace);

// The error of a model file the engine can't load, with why.
AppError whisper_damaged_error(std::string_view detail);

// The provider object of one stage.
class LocalWhisperStt : public SpeechToText {
 public:
  LocalWhisperStt(Marker model, std::shared_ptr<LocalModelsRuntime> rt, runtime::Runtime& pool);
  std::string provider_name() const override { return std::string(kWhisperProvider); }
  Async<Result<Transcript>> transcribe(AudioClip clip, TranscribeOptions options) const override;
  Async<Result<std::vector<ModelEntry>>> stt_models() const override;
  const Marker& model() const { return model_; }

 private:
  Marker model_;
  std::shared_ptr<LocalModelsRuntime> rt_;
  runtime::Runtime& pool_;
};

// Chooses the stage's model, starts its preload and builds the provider.
Result<std::shared_ptr<SpeechToText>> local_whisper_factory(std::shared_ptr<LocalModelsRuntime> rt,
                                                            runtime::Runtime& pool, const StageConfig& stage);
// One entry per installed Whisper model, in id order.
std::vector<ModelEntry> local_whisper_models(const LocalModelsRuntime& rt);

// The samples whisper decodes: 16 kHz (resampled from any other rate; 0
// reads as 16000) as floats, each sample times 2^-15.
std::vector<float> whisper_samples(const AudioClip& clip);
// samples × 1000 / rate, 0 for rate 0.
std::uint64_t whisper_audio_ms(const AudioClip& clip);

}  // namespace corvane::local_models
