#pragma once
// Sarvam AI speech synthesis (Bulbul models) with raw PCM answers, its
// voices and its synthesis models.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "providers/factories.hpp"
#include "providers/provider.hpp"

namespace corvane {

inline constexpr std::string_view kSarvamLabel = "Sarvam AI";

class SarvamTts : public TextToSpeech {
 public:
  explicit SarvamTts(ProviderEndpoint endpoint) : ep_(std::move(endpoint)) {}

  std::string provider_name() const override { return "sarvam"; }
  Async<Result<AudioStream>> synthesize(std::string text, SynthesisOptions options) const override;
  // Never fails.
  Async<Result<std::vector<VoiceEntry>>> tts_voices(std::string model) const override;
  Async<Result<std::vector<ModelEntry>>> tts_models() const override;

 private:
  ProviderEndpoint ep_;
};

// 8000, 16000, 22050 or 24000 as asked, else 16000.
std::uint32_t sarvam_sample_rate(std::uint32_t asked);
json::Value sarvam_tts_body(std::string_view text, const SynthesisOptions& options, std::uint32_t rate, float speed);
// One of the 11 synthesis codes; "en-IN" for every other language.
std::string sarvam_tts_language_code(const std::optional<std::string>& tag);
// Three voices for the v4 models, else the 37 Bulbul v3 voices.
std::vector<VoiceEntry> sarvam_voice_list(std::string_view model);
std::vector<ModelEntry> sarvam_tts_models();

namespace texts {
extern const i18n::Text kSarvamModelHint;
extern const i18n::Text kSarvamBulbulV3;
extern const i18n::Text kSarvamBulbulV4Flash;
}  // namespace texts

}  // namespace corvane
