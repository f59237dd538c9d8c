/*
 * Turns a text into a stream of audio through Gemini's interactions endpoint. synthesize builds
 * the JSON body, posts it and hands the open answer to a GeminiEvents reader, which parses one
 * event at a time into nothing, audio bytes or an error. A failure can come as the HTTP answer or
 * as an event in the stream, and both go through gemini_voice_error_map so that they read alike.
 * That map works on the message text, so the wording produced by the event parser is part of its
 * input.
 */
#include <fmt/format.h>

#include "providers/gemini_voice/gemini_voice.hpp"
#include "providers/http/base_url.hpp"
#include "providers/http/send.hpp"
#include "providers/llm_stream_common.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kGeminiStoppedSending, "providers.gemini_voice.stopped_sending", "Gemini s-a oprit din trimis audio.",
             "Gemini stopped sending audio.", "Gemini ha smesso di inviare audio.", "Gemini ha dejado de enviar audio.");
// The slots are a status mark, the message and the code. The first follows the word directly,
// because it is either empty or " (429)" with its own space; each translation must keep the same
// order.
CORVANE_TEXT(kGeminiErrorEvent, "providers.gemini_voice.error_event", "Gemini a întrerupt sinteza{}: {} [{}]",
             "Gemini stopped the synthesis{}: {} [{}]", "Gemini ha interrotto la sintesi{}: {} [{}]",
             "Gemini ha interrumpido la síntesis{}: {} [{}]");
CORVANE_TEXT(kGeminiInvalidAudio, "providers.gemini_voice.invalid_audio", "Gemini a trimis audio invalid (base64).",
             "Gemini sent invalid audio (base64).", "Gemini ha inviato audio non valido (base64).",
             "Gemini ha enviado audio no válido (base64).");
CORVANE_TEXT(kGeminiRateLimit, "providers.gemini_voice.rate_limit",
             "Gemini ({}) a atins limita de cereri a cheii. Pe nivelul gratuit limitele pe minut și pe zi sunt mici; "
             "așteaptă puțin sau activează facturarea în Google AI Studio. {}",
             "Gemini ({}) hit the key's request limit. On the free tier the per-minute and per-day limits are low; wait "
             "a bit or enable billing in Google AI Studio. {}",
             "Gemini ({}) ha raggiunto il limite di richieste della chiave. Nel livello gratuito i limiti al minuto e al "
             "giorno sono bassi; aspetta un po' o attiva la fatturazione in Google AI Studio. {}",
             "Gemini ({}) ha alcanzado el límite de solicitudes de la clave. En el nivel gratuito los límites por minuto "
             "y por día son bajos; espera un poco o activa la facturación en Google AI Studio. {}");
CORVANE_TEXT(kGeminiModelAccess, "providers.gemini_voice.model_access",
             "Cheia Gemini nu are acces la modelul „{}” ({}). Verifică în Google AI Studio că modelul e disponibil "
             "pentru proiectul cheii sau alege alt model. {}",
             "The Gemini key has no access to the model “{}” ({}). Check in Google AI Studio that the model is "
             "available for the key's project, or choose another model. {}",
             "La chiave Gemini non ha accesso al modello «{}» ({}). Controlla in Google AI Studio che il modello sia "
             "disponibile per il progetto della chiave oppure scegli un altro modello. {}",
             "La clave de Gemini no tiene acceso al modelo «{}» ({}). Comprueba en Google AI Studio que el modelo esté "
             "disponible para el proyecto de la clave o elige otro modelo. {}");
CORVANE_TEXT(kGeminiStageSpeaks, "providers.gemini_voice.stage_speaks", "Vorbește", "Speaks", "Parla", "Habla");
}  // namespace texts

namespace {

using Out = speech::AudioEventOutcome;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

class GeminiEvents final : public speech::AudioEventReader {
 public:
  explicit GeminiEvents(std::string model) : model_(std::move(model)) {}
  Out on_event(const SseEvent& ev) override {
    Out out = gemini_audio_event_parse(ev);
    if (out.kind == Out::Kind::error) {
      out.error = gemini_voice_error_map(std::move(*out.error), gemini_speaks_word(), model_);
    }
    return out;
  }
  // The parser returns nothing for "[DONE]" just as for an empty event, so the end mark is
  // recognized here.
  bool ends_after_piece(const SseEvent& ev) const override { return util::trim(ev.data) == "[DONE]"; }
  AppError silence_error() const override {
    return app_error_with_message(codes::timeout, i18n::tr(texts::kGeminiStoppedSending));
  }
  std::string_view label() const override { return kGeminiVoiceLabel; }

 private:
  std::string model_;
};

}  // namespace

std::string gemini_speaks_word() { return i18n::tr(texts::kGeminiStageSpeaks); }

GeminiSpeechRequest gemini_speech_request(std::string_view text, const SynthesisOptions& options, float rate) {
  std::string model(util::trim(options.model));
  if (model.empty()) model = kGeminiDefaultTtsModel;
  std::string voice = options.voice ? std::string(util::trim(*options.voice)) : std::string();
  if (voice.empty()) voice = kGeminiDefaultVoice;
  // The same rate goes into the body and back to the caller, because raw PCM has no header from
  // which a player could learn it.
  const std::uint32_t out_rate = speech::rate_pick(options.sample_rate, {8000, 16000}, 24000);

  std::vector<std::string> style;
  if (options.language) {
    const std::string code = language_primary_code(*options.language);
    if (code == "ro") style.emplace_back("warm, conversational, native Romanian speaker");
    if (code == "en") style.emplace_back("warm, conversational");
  }
  // The body has no numeric speed, so the rate becomes words: 1.2 is brisk, 1.0 adds nothing, 0.9
  // is slow. The higher limit must be tested first. The f suffixes matter too: 1.3f is slightly
  // below the double 1.3, so comparing with a double would make a rate of exactly 1.3f merely
  // brisk.
  if (rate >= 1.3f) {
    style.emplace_back("speaking rapidly");
  } else if (rate >= 1.1f) {
    style.emplace_back("speaking at a brisk pace");
  } else if (rate <= 0.9f) {
    style.emplace_back("speaking slowly");
  }

  json::Value part = json::Value::object();
  // Primary code "en" at rate 1.3 gives the style "warm, conversational, speaking rapidly". With
  // no style at all, the annotations member is left out instead of being sent empty.
  if (!style.empty()) {
    part["annotations"] = json::Value::array({json::Value{{"style", fmt::format("{}", fmt::join(style, ", "))},
                                                          {"type", "speech_metadata"}}});
  }
  part["text"] = std::string(text);
  part["type"] = "text";
  json::Value body = json::Value::object();
  body["generation_config"] = json::Value{{"speech_config", json::Value::array({json::Value{{"voice", voice}}})}};
  body["input"] = json::Value::array({json::Value{{"content", json::Value::array({part})}, {"type", "user_input"}}});
  body["model"] = model;
  body["response_format"] = json::Value{{"mime_type", "audio/l16"}, {"sample_rate", out_rate}, {"type", "audio"}};
  body["stream"] = true;
  return GeminiSpeechRequest{std::move(body), out_rate};
}

speech::AudioEventOutcome gemini_audio_event_parse(const SseEvent& ev) {
  const std::string_view data = util::trim(ev.data);
  if (data.empty() || data == "[DONE]") return Out::none();
  auto parsed = json::parse(data);
  // Data that is not JSON is skipped, so a stray event does not break off a running synthesis.
  if (!parsed) return Out::none();
  const json::Value& v = *parsed;
  std::string type;
  // The event_type inside the JSON wins over the SSE event name, which is used only when that
  // member gives no string.
  if (auto t = llm_stream::string_member(v, "event_type")) {
    type = std::move(*t);
  } else if (ev.event) {
    type = *ev.event;
  }
  const bool has_error = llm_stream::member(v, "error") != nullptr;
  const bool has_delta = llm_stream::member(v, "delta") != nullptr;
  // Unless the type itself is "error", an error member counts as a failure only when no delta is
  // beside it; an event with both goes on to the audio branch.
  if (type == "error" || (has_error && !has_delta)) {
    std::string code;
    if (const json::Value* c = speech::json_at(v, "/error/code")) {
      // The code may be a string or a number, so it is dumped as JSON and stripped of quotes: 429
      // stays 429 and "quota" loses its marks.
      code = json::dump(*c);
      while (!code.empty() && code.front() == '"') code.erase(code.begin());
      while (!code.empty() && code.back() == '"') code.pop_back();
    }
    std::string message;
    if (const json::Value* m = speech::json_at(v, "/error/message"); m && m->is_string()) {
      message = m->get<std::string>();
    } else {
      message = llm_stream::unknown_error_words();
    }
    // The mark " (429)" is what gemini_voice_error_map looks for. Without it a code such as
    // "too_many_requests" would not be recognized there, as the map has no test for "too_many".
    const bool limited = contains(code, "rate_limit") || contains(code, "quota") || contains(code, "too_many");
    return Out::failed(app_error_with_message(
        codes::provider, i18n::tr(texts::kGeminiErrorEvent, limited ? " (429)" : "", message, code)));
  }
  if (type == "step.delta") {
    const json::Value* kind = speech::json_at(v, "/delta/type");
    if (!kind || !kind->is_string() || kind->get_ref<const std::string&>() != "audio") return Out::none();
    std::string b64;
    if (const json::Value* d = speech::json_at(v, "/delta/data"); d && d->is_string()) {
      b64 = d->get<std::string>();
    }
    auto bytes = util::base64_decode(b64);
    if (!bytes) return Out::failed(app_error_with_message(codes::provider, i18n::tr(texts::kGeminiInvalidAudio)));
    // A piece that starts with a WAV header loses those 44 bytes; left in, they would be played as
    // 22 samples of noise. The size is tested first, since compare at position 8 throws on a
    // string shorter than that.
    if (bytes->size() >= 44 && bytes->compare(0, 4, "RIFF") == 0 && bytes->compare(8, 4, "WAVE") == 0) {
      bytes->erase(0, 44);
    }
    return Out::audio(std::move(*bytes));
  }
  return Out::none();
}

AppError gemini_voice_error_map(AppError error, std::string_view stage_word, std::string_view model) {
  const std::string& m = error.message;
  const std::string lower = util::ascii_lower(m);
  // The request limit is tested first, so a message holding both "(403)" and "quota" gets the
  // advice to wait. Words are searched in the lower-cased copy, so "RESOURCE_EXHAUSTED" matches
  // too.
  if (contains(m, "(429)") || contains(lower, "rate_limit") || contains(lower, "quota") ||
      contains(lower, "resource_exhausted")) {
    // A new error is made with the code provider, whatever the code was before; the access case
    // below keeps the original code and replaces only the message.
    return app_error_with_message(codes::provider, i18n::tr(texts::kGeminiRateLimit, stage_word, m));
  }
  if (contains(m, "(403)") || contains(m, "(404)") || contains(lower, "model_not_found") ||
      contains(lower, "permission_denied")) {
    // m refers to error.message itself; the new text is complete before it is assigned, so the old
    // message can still be quoted in it.
    error.message = i18n::tr(texts::kGeminiModelAccess, model, stage_word, m);
    return error;
  }
  return error;
}

Async<Result<AudioStream>> GeminiVoice::synthesize(std::string text, SynthesisOptions options) const {
  GeminiSpeechRequest built = gemini_speech_request(text, options, ep_.speed);
  // Read back from the body, so that errors name the model actually requested, including the
  // default when the caller gave none.
  std::string model = built.body["model"].get<std::string>();
  HttpRequest req = HttpRequest::post(speech::base_join(ep_.base, "/interactions")).answer_only();
  req.header("x-goog-api-key", ep_.key);
  req.header("Api-Revision", std::string(kGeminiApiRevision));
  req.header("Accept", "text/event-stream");
  req.json(built.body);
  auto send = http_send_checked(ep_.http, std::move(req), std::string(kGeminiVoiceLabel));
  auto response = co_await std::move(send);
  if (!response) co_return gemini_voice_error_map(std::move(response).error(), gemini_speaks_word(), model);
  co_return speech::sse_audio_spawn(std::move(response).value(), std::make_unique<GeminiEvents>(std::move(model)),
                                    built.sample_rate);
}

}  // namespace corvane
