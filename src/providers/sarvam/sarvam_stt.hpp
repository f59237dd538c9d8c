#pragma once
// Sarvam AI speech recognition (Saaras models): one utterance as a WAV file
// in a form posted to "/speech-to-text"; languages of India and English
// only, any other language refused before anything is sent.
#include <optional>
#include <string>
#include <vector>

#include "providers/factories.hpp"
#include "providers/provider.hpp"

namespace corvane {

class SarvamStt : public SpeechToText {
 public:
  explicit SarvamStt(ProviderEndpoint endpoint) : ep_(std::move(endpoint)) {}

  std::string provider_name() const override { return "sarvam"; }
  Async<Result<Transcript>> transcribe(AudioClip clip, TranscribeOptions options) const override;
  // Never fails.
  Async<Result<std::vector<ModelEntry>>> stt_models() const override;

 private:
  ProviderEndpoint ep_;
};

// For the saaras:v4 models only: the vocabulary's terms (white space runs
// made single, at most 64 characters, folded duplicates skipped, at most
// 50) as a compact JSON array; none when no term is left.
std::optional<std::string> sarvam_keyterms(const TranscribeOptions& options);
// saaras:v4 and saaras:v3 with their descriptions.
std::vector<ModelEntry> sarvam_stt_models();

namespace texts {
extern const i18n::Text kSarvamSaarasV4;
extern const i18n::Text kSarvamSaarasV3;
}  // namespace texts

}  // namespace corvane
