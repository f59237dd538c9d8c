#pragma once
// Deepgram: speech synthesis over "/v1/speak" with raw PCM answers, its
// voice list, its synthesis models (one per voice) and its transcription
// model list, all from "/v1/models"; transcription of whole utterances
// (providers/voice/deepgram_stt.hpp). Every request carries Deepgram's
// "Token" authorization (`token_auth_request`).
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "providers/factories.hpp"
#include "providers/provider.hpp"

namespace corvane {

inline constexpr std::string_view kDeepgramLabel = "Deepgram";

class DeepgramClient : public TextToSpeech, public SpeechToText {
 public:
  explicit DeepgramClient(ProviderEndpoint endpoint) : ep_(std::move(endpoint)) {}

  std::string provider_name() const override { return "deepgram"; }
  Async<Result<AudioStream>> synthesize(std::string text, SynthesisOptions options) const override;
  // The model argument plays no part.
  Async<Result<std::vector<VoiceEntry>>> tts_voices(std::string model) const override;
  Async<Result<std::vector<ModelEntry>>> tts_models() const override;
  // The transcription models the account may use for whole utterances.
  Async<Result<std::vector<ModelEntry>>> stt_models() const override;
  // One utterance: refused at once when the model can't take the language;
  // Flux models stream it over the "/v2/listen" websocket, the others post
  // it as a WAV file to "/v1/listen".
  Async<Result<Transcript>> transcribe(AudioClip clip, TranscribeOptions options) const override;
  Async<Result<Transcript>> flux_transcribe(AudioClip clip, TranscribeOptions options) const;

  // The base (trailing "/" removed) followed by `path`, with the header
  // `Authorization: Token KEY`.
  HttpRequest token_auth_request(std::string method, std::string_view path) const;

  const std::string& base_url() const { return ep_.base; }
  const std::string& key() const { return ep_.key; }
  const ProviderHttp& http() const { return ep_.http; }

 private:
  // GET "/v1/models" within 15 s, parsed.
  Async<Result<json::Value>> models_request() const;

  ProviderEndpoint ep_;
};

// The readers of the "/v1/models" answer.
// One "stt" element: none when it has no string canonical_name (else name)
// or its id is in `seen` (which it then joins).
std::optional<ModelEntry> deepgram_stt_model_entry(const json::Value& element, std::set<std::string>& seen);
// The "stt" list, without the elements not offered for whole utterances
// ("batch": false).
std::vector<ModelEntry> deepgram_stt_models_read(const json::Value& answer);
// One "tts" element: none without a string canonical_name.
std::optional<VoiceEntry> deepgram_voice_entry(const json::Value& element);
std::vector<VoiceEntry> deepgram_voices_read(const json::Value& answer);

namespace texts {
extern const i18n::Text kDeepgramSupportsRomanian;
extern const i18n::Text kDeepgramLanguageCount;
extern const i18n::Text kDeepgramEnglishOnly;
}  // namespace texts

}  // namespace corvane
