#pragma once
// The OpenAI speech dialect: per-utterance transcription
// ("audio/transcriptions", a WAV file in a form) and speech synthesis
// ("audio/speech", raw PCM at 24000 Hz).
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "providers/http/client.hpp"
#include "providers/mod.hpp"
#include "providers/provider.hpp"

namespace corvane {

inline constexpr std::uint32_t kOpenAiSpeechRate = 24000;

class OpenAiTranscriber : public SpeechToText {
 public:
  explicit OpenAiTranscriber(OpenAiCompatTarget target) : target_(std::move(target)) {}
  std::string provider_name() const override { return target_.provider_id; }
  Async<Result<Transcript>> transcribe(AudioClip clip, TranscribeOptions options) const override;
  Async<Result<std::vector<ModelEntry>>> stt_models() const override;

 private:
  OpenAiCompatTarget target_;
};

class OpenAiSpeech : public TextToSpeech {
 public:
  OpenAiSpeech(OpenAiCompatTarget target, float speed) : target_(std::move(target)), speed_(speed) {}
  std::string provider_name() const override { return target_.provider_id; }
  Async<Result<AudioStream>> synthesize(std::string text, SynthesisOptions options) const override;
  // Never fails.
  Async<Result<std::vector<VoiceEntry>>> tts_voices(std::string model) const override;
  Async<Result<std::vector<ModelEntry>>> tts_models() const override;

 private:
  OpenAiCompatTarget target_;
  float speed_;
};

// The form of one transcription: "file" (replica.wav), "model",
// "response_format", the language ("languages[]" for gpt-transcribe models)
// and the prompt (not blank, not for diarizing models).
HttpMultipart openai_transcription_form(const AudioClip& clip, const TranscribeOptions& options);
// The body of one synthesis.
json::Value openai_speech_body(std::string_view text, const SynthesisOptions& options, float speed);
// The fixed voices; nine for the tts-1 models.
std::vector<VoiceEntry> openai_tts_voices(std::string_view model);
// Milliseconds of `samples` at `rate` (0 for rate 0).
std::uint64_t clip_duration_ms(std::size_t samples, std::uint32_t rate);

}  // namespace corvane
