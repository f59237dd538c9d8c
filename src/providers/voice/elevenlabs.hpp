#pragma once
// ElevenLabs: speech synthesis with raw PCM answers
// ("/v1/text-to-speech/{voice}/stream"), the paged voice list and the model
// list.
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "providers/factories.hpp"
#include "providers/provider.hpp"

namespace corvane {

inline constexpr std::string_view kElevenLabsLabel = "ElevenLabs";

class ElevenLabsClient : public TextToSpeech {
 public:
  explicit ElevenLabsClient(ProviderEndpoint endpoint) : ep_(std::move(endpoint)) {}

  std::string provider_name() const override { return "elevenlabs"; }
  Async<Result<AudioStream>> synthesize(std::string text, SynthesisOptions options) const override;
  // The model argument plays no part.
  Async<Result<std::vector<VoiceEntry>>> tts_voices(std::string model) const override;
  Async<Result<std::vector<ModelEntry>>> tts_models() const override;

  // The base (trailing "/" removed) followed by `path`, with `xi-api-key`.
  HttpRequest elevenlabs_request(std::string method, std::string_view path) const;

 private:
  ProviderEndpoint ep_;
};

// The synthesis body: `text`, `model_id`, the speed only where it changes
// something, the language only for the models that take one.
json::Value elevenlabs_request_body(std::string_view text, const SynthesisOptions& options, float speed);
// Whether the model takes a `language_code`.
bool elevenlabs_model_takes_language(std::string_view model);
std::optional<ModelEntry> elevenlabs_model_entry(const json::Value& element);

namespace texts {
extern const i18n::Text kElevenLabsChooseVoice;
}

}  // namespace corvane
