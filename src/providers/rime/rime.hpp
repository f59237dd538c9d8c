#pragma once
// Rime: speech synthesis on two model families (Coda and Mist v3, each on
// its own endpoint) with raw PCM answers, the public voice catalogue and the
// two models.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "providers/factories.hpp"
#include "providers/provider.hpp"

namespace corvane {

inline constexpr std::string_view kRimeLabel = "Rime";
inline constexpr std::size_t kRimeTextLimit = 1000;

class RimeTts : public TextToSpeech {
 public:
  explicit RimeTts(RimeEndpoint endpoint) : ep_(std::move(endpoint)) {}

  std::string provider_name() const override { return "rime"; }
  Async<Result<AudioStream>> synthesize(std::string text, SynthesisOptions options) const override;
  // The voices of the model (Coda when none is given).
  Async<Result<std::vector<VoiceEntry>>> tts_voices(std::string model) const override;
  Async<Result<std::vector<ModelEntry>>> tts_models() const override;

  // The synthesis request (also what a key test sends): `invalid_input` for
  // a text over 1000 characters or without a voice.
  Result<HttpRequest> rime_request(std::string_view text, const SynthesisOptions& options) const;

 private:
  RimeEndpoint ep_;
};

// 8000 .. 24000 Hz as asked, else 16000.
std::uint32_t rime_sample_rate(std::uint32_t asked);
// Rime's code of the language for the model ("eng", "spa", ...), if it has one.
std::optional<std::string> rime_lang_code(std::string_view model, const std::optional<std::string>& language);
// The voices of one model in a catalogue answer: first entry of a speaker
// wins, flagship voices first.
std::vector<VoiceEntry> rime_voices_parse(const json::Value& catalogue, std::string_view model);
std::vector<ModelEntry> rime_models();

namespace texts {
extern const i18n::Text kRimeTooLong;
extern const i18n::Text kRimeChooseVoice;
extern const i18n::Text kRimeVoiceHint;
extern const i18n::Text kRimeCodaDescription;
extern const i18n::Text kRimeMistDescription;
}  // namespace texts

}  // namespace corvane
