/*
 * Turns recorded clips into text and text into raw audio through the OpenAI speech endpoints. Each
 * request is built by openai_request and filled by a form or body builder that has no side
 * effects, then sent with the client held in the target. The transcriber reads one JSON answer,
 * while the synthesizer passes the response on as an audio stream. The registrations at the end
 * tie both classes to their provider ids; the objects keep only their target and speed, and their
 * calls change neither.
 */
#include "providers/openai/speech.hpp"

#include <fmt/format.h>

#include "audio/convert.hpp"
#include "providers/factories.hpp"
#include "providers/http/base_url.hpp"
#include "providers/http/send.hpp"
#include "providers/llm_stream_common.hpp"
#include "providers/openai/models.hpp"
#include "providers/speech/common.hpp"
#include "util/text.hpp"

namespace corvane {

namespace {

// The base and `path`, with `Authorization: Bearer KEY` when there is a key.
HttpRequest openai_request(const OpenAiCompatTarget& target, std::string method, std::string_view path) {
  HttpRequest req = HttpRequest::make(std::move(method), openai_url(target, path));
  if (target.key) req.bearer_auth(*target.key);
  return req;
}

// Models named "tts-1…" take no instructions and have the older voices.
bool tts1_model(std::string_view model) { return model.starts_with("tts-1"); }

// Languages without a sentence of their own get the English one with the code filled in, so "de"
// ends in "(ISO code de).".
std::string instruction_for(std::string_view code) {
  if (code == "ro") return "Vorbește natural, cald și clar, ca la telefon, în limba română.";
  if (code == "en") return "Speak naturally, warmly and clearly, as on the phone, in English.";
  if (code == "it") return "Parla in modo naturale, caldo e chiaro, come al telefono, in italiano.";
  if (code == "es") return "Habla de forma natural, cálida y clara, como al teléfono, en español de España.";
  return fmt::format(
      "Speak naturally, warmly and clearly, as on the phone, in the language of the text (ISO code {}).", code);
}

}  // namespace

// Widened to 64 bits before the multiplication, so long clips can't overflow where size_t has 32
// bits. The division rounds down: 12345 samples at 8000 Hz give 1543 ms.
std::uint64_t clip_duration_ms(std::size_t samples, std::uint32_t rate) {
  return rate == 0 ? 0 : std::uint64_t(samples) * 1000 / rate;
}

HttpMultipart openai_transcription_form(const AudioClip& clip, const TranscribeOptions& options) {
  HttpMultipart form;
  form.file("file", "replica.wav", "audio/wav", engine::audio::wav_from_pcm16(clip.samples, clip.sample_rate));
  form.text("model", options.model);
  form.text("response_format", "json");
  if (options.language) {
    // The test looks at the start of the name only: "gpt-transcribe" gets the list field, whereas
    // "gpt-4o-transcribe" and "whisper-1" get the single one.
    form.text(options.model.starts_with("gpt-transcribe") ? "languages[]" : "language",
              language_primary_code(*options.language));
  }
  // The blank test must answer true for a missing prompt, because the prompt is dereferenced right
  // after it.
  if (!speech::blank(options.prompt) && options.model.find("diarize") == std::string::npos) {
    form.text("prompt", *options.prompt);
  }
  return form;
}

Async<Result<Transcript>> OpenAiTranscriber::transcribe(AudioClip clip, TranscribeOptions options) const {
  HttpRequest req = openai_request(target_, "POST", "audio/transcriptions").answer_only();
  req.multipart(openai_transcription_form(clip, options));
  req.with_timeout(std::chrono::seconds(30));
  // This path doesn't use openai_send, so it has to apply local_openai_error_text itself;
  // otherwise a silent local server would show the plain transport error.
  auto send = http_send_json(target_.http, std::move(req), target_.label);
  auto answer = co_await std::move(send);
  if (!answer) co_return local_openai_error_text(target_, std::move(answer).error());
  Transcript t;
  t.text = std::string(util::trim(llm_stream::text_member(*answer, "text")));
  // A top-level "language" wins. Without it, the code of the first entry in "languages" is taken,
  // and if that isn't a string either, the transcript's language is left as it was.
  if (auto lang = llm_stream::string_member(*answer, "language")) {
    t.language = std::move(*lang);
  } else if (const json::Value* code = speech::json_at(*answer, "/languages/0/code");
             code && code->is_string()) {
    t.language = code->get<std::string>();
  }
  // Measured from the clip that was sent, so it doesn't depend on the server reporting a duration.
  t.duration_ms = clip_duration_ms(clip.samples.size(), clip.sample_rate);
  co_return t;
}

Async<Result<std::vector<ModelEntry>>> OpenAiTranscriber::stt_models() const {
  auto fetch = openai_stt_models(target_);
  co_return co_await std::move(fetch);
}

json::Value openai_speech_body(std::string_view text, const SynthesisOptions& options, float speed) {
  json::Value body = json::Value::object();
  body["model"] = options.model;
  body["input"] = std::string(text);
  // The fallback "alloy" is in both voice lists of openai_tts_voices, so it fits the tts-1 models
  // as well as the newer ones.
  body["voice"] = speech::blank(options.voice) ? std::string("alloy") : *options.voice;
  // Raw PCM carries no header, so the listener can't learn the rate from the data; synthesize
  // labels the stream with kOpenAiSpeechRate to go with this format.
  body["response_format"] = "pcm";
  // "speed" is left out unless it differs from the normal pace; when sent, it is fitted to the
  // range 0.25 to 4.0.
  if (speech::speed_differs(speed)) body["speed"] = speech::speed_rounded(speed, 0.25f, 4.0f);
  // Without a language there are no instructions at all. The prefix test also covers "tts-1-hd".
  if (!tts1_model(options.model) && options.language) {
    body["instructions"] = instruction_for(language_primary_code(*options.language));
  }
  return body;
}

Async<Result<AudioStream>> OpenAiSpeech::synthesize(std::string text, SynthesisOptions options) const {
  HttpRequest req = openai_request(target_, "POST", "audio/speech").answer_only();
  req.json(openai_speech_body(text, options, speed_));
  auto send = openai_send(target_, std::move(req));
  auto response = co_await std::move(send);
  // No rewriting of the error here, since openai_send has already done it.
  if (!response) co_return std::move(response).error();
  co_return http_spawn_stream(target_.label, std::move(response).value(), kOpenAiSpeechRate);
}

std::vector<VoiceEntry> openai_tts_voices(std::string_view model) {
  static constexpr std::string_view kAll[] = {"marin", "cedar", "alloy", "ash",  "ballad", "coral",  "echo",
                                              "fable", "onyx",  "nova",  "sage", "shimmer", "verse"};
  static constexpr std::string_view kTts1[] = {"alloy", "ash",  "coral", "echo",   "fable",
                                               "onyx",  "nova", "sage",  "shimmer"};
  const bool older = tts1_model(model);
  std::vector<VoiceEntry> out;
  for (std::string_view v : kAll) {
    // Drops marin, cedar, ballad and verse for the older models, 13 voices down to 9. The order is
    // that of kAll, so a voice added to kTts1 alone would never be listed.
    if (older && std::find(std::begin(kTts1), std::end(kTts1), v) == std::end(kTts1)) continue;
    out.push_back(VoiceEntry{std::string(v), capitalize_first(v), std::nullopt, std::nullopt, std::nullopt});
  }
  return out;
}

Async<Result<std::vector<VoiceEntry>>> OpenAiSpeech::tts_voices(std::string model) const {
  // Answered from the fixed table without a request, so it works with no key and no connection.
  co_return openai_tts_voices(model);
}

Async<Result<std::vector<ModelEntry>>> OpenAiSpeech::tts_models() const {
  auto fetch = openai_tts_models(target_);
  co_return co_await std::move(fetch);
}

namespace {
Result<std::shared_ptr<SpeechToText>> make_transcriber(const OpenAiCompatTarget& target, const ProviderContext&) {
  return std::shared_ptr<SpeechToText>(std::make_shared<OpenAiTranscriber>(target));
}
// Both ids share one factory, and provider_name comes from the target rather than from the id
// registered here.
const SttObjectRegistration kOpenAiStt{"openai", make_transcriber};
const SttObjectRegistration kGroqStt{"groq", make_transcriber};
const TtsObjectRegistration kOpenAiTts{
    "openai", [](const OpenAiCompatTarget& target, const ProviderContext& ctx) -> Result<std::shared_ptr<TextToSpeech>> {
      // The speed is read from the context once, so a later change needs a new object.
      return std::make_shared<OpenAiSpeech>(target, ctx.speed);
    }};
}  // namespace

}  // namespace corvane
