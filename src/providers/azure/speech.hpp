#pragma once
// Azure Speech synthesis: an SSML document to the region's endpoint with a
// raw PCM answer, the account's voices that speak Romanian, and the three
// voice families that serve as its models.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "providers/factories.hpp"
#include "providers/provider.hpp"

namespace corvane {

inline constexpr std::string_view kAzureSpeechLabel = "Azure Speech";

class AzureSpeechClient : public TextToSpeech {
 public:
  explicit AzureSpeechClient(AzureSpeechEndpoint endpoint) : ep_(std::move(endpoint)) {}

  std::string provider_name() const override { return "azure_speech"; }
  Async<Result<AudioStream>> synthesize(std::string text, SynthesisOptions options) const override;
  // The account's Romanian voices, of one family when a model is given.
  Async<Result<std::vector<VoiceEntry>>> tts_voices(std::string model) const override;
  Async<Result<std::vector<ModelEntry>>> tts_models() const override;

  // The base (trailing "/" removed) and `path`, with the subscription key
  // and `User-Agent: Corvane`.
  HttpRequest azure_speech_request(std::string method, std::string_view path) const;
  // The transport's error worded for Azure: a rejected key names the region,
  // a 429 becomes `provider` with the quota advice.
  AppError azure_speech_error_text(AppError error) const;

 private:
  AzureSpeechEndpoint ep_;
};

// The output format header and the rate of the answer for an asked rate.
struct AzureOutputFormat {
  std::string_view header;
  std::uint32_t rate;
};
AzureOutputFormat azure_output_format(std::uint32_t asked);
// The voice a synthesis uses: the options' voice trimmed, else the model's
// default voice.
std::string azure_voice_choice(const SynthesisOptions& options);

std::string azure_ssml(std::string_view text, std::string_view voice, const std::optional<std::string>& language,
                       float speed);
// Elements that speak Romanian: those with Locale "ro-RO" first, then those
// with it among their secondary locales, each in the answer's order.
std::vector<VoiceEntry> azure_voices_parse(const json::Value& entries);
std::vector<VoiceEntry> azure_voices_for_model(std::vector<VoiceEntry> voices, const std::optional<std::string>& model);
std::vector<ModelEntry> azure_model_choices();

namespace texts {
extern const i18n::Text kAzureKeyRejected;
extern const i18n::Text kAzureQuota;
extern const i18n::Text kAzureMaiVoice;
extern const i18n::Text kAzureModelNeural;
extern const i18n::Text kAzureModelMaiFlash;
extern const i18n::Text kAzureModelMai;
}  // namespace texts

}  // namespace corvane
