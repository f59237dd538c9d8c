#pragma once
// Cartesia: speech synthesis as an event stream of Base64 PCM pieces
// ("/tts/sse"), its paged voice list and its built-in model list.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "providers/factories.hpp"
#include "providers/provider.hpp"
#include "providers/speech/common.hpp"

namespace corvane {

inline constexpr std::string_view kCartesiaLabel = "Cartesia";
inline constexpr std::string_view kCartesiaVersion = "2026-08-14";
inline constexpr std::string_view kCartesiaDefaultModel = "sonic-3.6";

class CartesiaClient : public TextToSpeech {
 public:
  explicit CartesiaClient(ProviderEndpoint endpoint) : ep_(std::move(endpoint)) {}

  std::string provider_name() const override { return "cartesia"; }
  Async<Result<AudioStream>> synthesize(std::string text, SynthesisOptions options) const override;
  Async<Result<std::vector<VoiceEntry>>> tts_voices(std::string model) const override;
  Async<Result<std::vector<ModelEntry>>> tts_models() const override;

  // The base (trailing "/" removed) followed by `path` (which may carry its
  // own query), with `Authorization` (the key) and `Cartesia-Version`.
  HttpRequest cartesia_request(std::string method, std::string_view path) const;

 private:
  ProviderEndpoint ep_;
};

// "sonic-3.6", "sonic-3.5", "sonic-3" with their descriptions.
std::vector<ModelEntry> cartesia_model_list();

// The body of "/tts/sse".
json::Value cartesia_tts_request(std::string_view text, const SynthesisOptions& options, std::string_view voice,
                                 std::uint32_t sample_rate, float speed);

// One voice object of a voice list: none without a string "id".
std::optional<VoiceEntry> voice_entry_from_json(const json::Value& v);

// One stream message of type "error" as the error that ends the stream.
AppError cartesia_error_parse(const json::Value& message);

// The reader of the synthesis event stream (the shared audio task runs it).
std::unique_ptr<speech::AudioEventReader> cartesia_event_reader();

namespace texts {
extern const i18n::Text kCartesiaChooseVoice;
extern const i18n::Text kCartesiaStoppedSending;
extern const i18n::Text kCartesiaInvalidChunk;
extern const i18n::Text kCartesiaStopped;
extern const i18n::Text kCartesiaModelNewest;
extern const i18n::Text kCartesiaModel;
}  // namespace texts

}  // namespace corvane
