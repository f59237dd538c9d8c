#pragma once
// The Gemini voice provider: speech synthesis over the interactions
// endpoint (an event stream of Base64 PCM deltas), its voice list (the
// voice library's extra voices, then the 30 built-in voices) and its fixed
// model lists, with the error mapping its speech requests share; and the
// transcription of whole utterances over the same endpoint.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "providers/factories.hpp"
#include "providers/provider.hpp"
#include "providers/speech/common.hpp"

namespace corvane {

inline constexpr std::string_view kGeminiVoiceLabel = "Gemini";
inline constexpr std::string_view kGeminiDefaultTtsModel = "gemini-3.8-flash-lite-tts";
inline constexpr std::string_view kGeminiDefaultVoice = "Kore";
inline constexpr std::string_view kGeminiApiRevision = "2026-05-20";
inline constexpr std::string_view kGeminiVoiceLog = "providers/gemini_voice";

class GeminiVoice : public TextToSpeech, public SpeechToText {
 public:
  explicit GeminiVoice(ProviderEndpoint endpoint) : ep_(std::move(endpoint)) {}

  std::string provider_name() const override { return "gemini"; }
  Async<Result<AudioStream>> synthesize(std::string text, SynthesisOptions options) const override;
  // The model argument plays no part.
  Async<Result<std::vector<VoiceEntry>>> tts_voices(std::string model) const override;
  Async<Result<std::vector<ModelEntry>>> tts_models() const override;
  Async<Result<std::vector<ModelEntry>>> stt_models() const override;
  // One utterance as a WAV file in one request (providers/gemini_voice/
  // transcription.cpp); no live stream.
  Async<Result<Transcript>> transcribe(AudioClip clip, TranscribeOptions options) const override;

  const std::string& base_url() const { return ep_.base; }
  const std::string& key() const { return ep_.key; }
  const ProviderHttp& http() const { return ep_.http; }
  float speaking_rate() const { return ep_.speed; }

 private:
  ProviderEndpoint ep_;
};

struct GeminiSpeechRequest {
  json::Value body;
  std::uint32_t sample_rate = 24000;
};
GeminiSpeechRequest gemini_speech_request(std::string_view text, const SynthesisOptions& options, float rate);

// One event of the synthesis stream: nothing, audio bytes (a WAV header
// dropped), or the error the event reports.
speech::AudioEventOutcome gemini_audio_event_parse(const SseEvent& ev);

// Rewrites the error of a Gemini voice request: a request limit ("(429)",
// rate_limit, quota, resource_exhausted) becomes `provider` with advice;
// no access to the model ("(403)", "(404)", model_not_found,
// permission_denied) names the model and the stage; anything else is
// unchanged.
AppError gemini_voice_error_map(AppError error, std::string_view stage_word, std::string_view model);
// The speech stage's word in the interface language ("Speaks").
std::string gemini_speaks_word();

// --- transcription ---------------------------------------------------------
inline constexpr std::string_view kGeminiDefaultSttModel = "gemini-3.5-transcribe";

// The request body: the dedicated shape (transcription settings) for models
// whose name holds "transcribe", else the general shape (an instruction).
json::Value gemini_transcribe_request(const AudioClip& clip, const TranscribeOptions& options);
// The tag trimmed; without "-" lower-cased, "ro" -> "ro-RO", "en" -> "en-US".
std::string gemini_language_code(std::string_view tag);
// The vocabulary texts single-spaced, folded duplicates skipped, at most 100.
std::vector<std::string> gemini_vocabulary_terms(const TranscribeOptions& options);
// The instruction of a general model, in the call's language.
std::string gemini_transcribe_prompt(const TranscribeOptions& options);
// The answer's text: model-output steps, else outputs, else output_text.
std::string gemini_response_text(const json::Value& answer);
// The text without the prefixes, quotes and no-speech markers such models
// add around a transcript.
std::string gemini_transcript_clean(std::string_view text);
// The listening stage's word in the interface language ("Listens").
std::string gemini_listens_word();

std::vector<ModelEntry> gemini_tts_model_list();
std::vector<ModelEntry> gemini_stt_model_list();
// The 30 built-in voices with their descriptions.
std::vector<VoiceEntry> gemini_builtin_voice_entries();

namespace texts {
extern const i18n::Text kGeminiStoppedSending;
extern const i18n::Text kGeminiErrorEvent;
extern const i18n::Text kGeminiInvalidAudio;
extern const i18n::Text kGeminiRateLimit;
extern const i18n::Text kGeminiModelAccess;
extern const i18n::Text kGeminiStageSpeaks;
extern const i18n::Text kGeminiMultilingual;
extern const i18n::Text kGeminiStageListens;
extern const i18n::Text kGeminiTranscribeFailed;
}  // namespace texts

}  // namespace corvane
