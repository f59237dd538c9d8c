/*
 * Sends text to Cartesia for synthesis and turns the event stream it answers with into audio, and
 * lists its voices and models. For synthesis, the client builds the request, then hands the
 * response and an event reader to the shared audio task, which gets one outcome per event. Voices
 * are fetched page by page, while models come from a built-in list. The client holds just its
 * endpoint, and its requests go through one helper that adds the key and the version header.
 * Registrations at the end tie the client and the model list to the id "cartesia".
 */
#include "providers/cartesia/cartesia.hpp"

#include <array>

#include <fmt/format.h>

#include "providers/defaults.hpp"
#include "providers/errors.hpp"
#include "providers/http/base_url.hpp"
#include "providers/http/send.hpp"
#include "providers/llm_stream_common.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
// Each text gives its wording in Romanian, English, Italian and Spanish, in that order after the
// key.
CORVANE_TEXT(kCartesiaChooseVoice, "providers.cartesia.choose_voice",
             "Alege o voce Cartesia pentru etapa „Vorbește” a agentului.",
             "Choose a Cartesia voice for the agent's “Speaks” stage.",
             "Scegli una voce Cartesia per la fase «Parla» dell'agente.",
             "Elige una voz de Cartesia para la fase «Habla» del agente.");
CORVANE_TEXT(kCartesiaStoppedSending, "providers.cartesia.stopped_sending", "Cartesia s-a oprit din trimis audio.",
             "Cartesia stopped sending audio.", "Cartesia ha smesso di inviare audio.",
             "Cartesia ha dejado de enviar audio.");
CORVANE_TEXT(kCartesiaInvalidChunk, "providers.cartesia.invalid_chunk", "Cartesia a trimis o bucată audio invalidă.",
             "Cartesia sent an invalid audio chunk.", "Cartesia ha inviato un blocco audio non valido.",
             "Cartesia ha enviado un bloque de audio no válido.");
// The second placeholder receives either nothing or " (code)" with its own leading space, which is
// why no space stands between the two.
CORVANE_TEXT(kCartesiaStopped, "providers.cartesia.stopped", "Cartesia a oprit sinteza: {}{}",
             "Cartesia stopped the synthesis: {}{}", "Cartesia ha interrotto la sintesi: {}{}",
             "Cartesia ha detenido la síntesis: {}{}");
CORVANE_TEXT(kCartesiaModelNewest, "providers.cartesia.model_newest",
             "Recomandat · cel mai nou Sonic, 44 de limbi, inclusiv româna",
             "Recommended · the newest Sonic, 44 languages, including Romanian",
             "Consigliato · il Sonic più recente, 44 lingue, rumeno compreso",
             "Recomendado · el Sonic más reciente, 44 idiomas, rumano incluido");
CORVANE_TEXT(kCartesiaModel, "providers.cartesia.model", "44 de limbi, inclusiv româna",
             "44 languages, including Romanian", "44 lingue, rumeno compreso", "44 idiomas, rumano incluido");
}  // namespace texts

namespace {


using llm_stream::member;
using llm_stream::string_member;

// Primary codes that may be sent as "language"; any other code is left out of the body. The array
// size must equal the number of codes, since a larger size would add empty entries that an empty
// code would match. The model descriptions above state the same count.
constexpr std::array<std::string_view, 44> kLanguages = {
    "en", "fr", "de", "es", "pt", "zh", "ja", "hi", "it", "ko", "nl", "pl", "ru", "sv", "tr",
    "tl", "bg", "ro", "ar", "cs", "el", "fi", "hr", "ms", "sk", "da", "ta", "uk", "hu", "no",
    "vi", "bn", "th", "he", "ka", "id", "te", "gu", "kn", "ml", "mr", "pa", "or", "ur"};

// Keeps no state between events: each one is judged alone and becomes audio, an end, a failure or
// nothing.
class CartesiaEvents final : public speech::AudioEventReader {
 public:
  speech::AudioEventOutcome on_event(const SseEvent& ev) override {
    using Out = speech::AudioEventOutcome;
    auto parsed = json::parse(ev.data);
    // Data that isn't a JSON object is passed over and the stream goes on.
    if (!parsed || !parsed->is_object()) return Out::none();
    const json::Value& msg = *parsed;
    const std::string type = llm_stream::text_member(msg, "type");
    if (type == "done") return Out::finished();
    if (type == "chunk") {
      auto data = string_member(msg, "data");
      // A chunk without text data is skipped, but one whose Base64 can't be decoded ends the
      // stream with an error, as a piece of the speech would be missing.
      if (!data) return Out::none();
      auto bytes = util::base64_decode(*data);
      if (!bytes) return Out::failed(app_error_with_message(codes::provider, i18n::tr(texts::kCartesiaInvalidChunk)));
      return Out::audio(std::move(*bytes));
    }
    if (type == "error") return Out::failed(cartesia_error_parse(msg));
    // Messages of other types can also end the stream through a boolean "done". Chunks and errors
    // have returned by now, so a chunk carrying "done": true yields its audio and doesn't end
    // anything.
    const json::Value* done = member(msg, "done");
    if (done && done->is_boolean() && done->get<bool>()) return Out::finished();
    return Out::none();
  }
  // Carries the timeout code, unlike the provider code of an invalid chunk.
  AppError silence_error() const override {
    return app_error_with_message(codes::timeout, i18n::tr(texts::kCartesiaStoppedSending));
  }
  std::string_view label() const override { return kCartesiaLabel; }
};

}  // namespace

HttpRequest CartesiaClient::cartesia_request(std::string method, std::string_view path) const {
  HttpRequest req = HttpRequest::make(std::move(method), speech::base_join(ep_.base, path));
  req.bearer_auth(ep_.key);
  req.header("Cartesia-Version", std::string(kCartesiaVersion));
  return req;
}

json::Value cartesia_tts_request(std::string_view text, const SynthesisOptions& options, std::string_view voice,
                                 std::uint32_t sample_rate, float speed) {
  json::Value body = json::Value::object();
  // Without a differing speed the whole "generation_config" object is absent and the service
  // applies its own default.
  if (speech::speed_differs(speed)) {
    body["generation_config"] = json::Value{{"speed", speech::speed_rounded(speed, 0.6f, 1.5f)}};
  }
  if (options.language) {
    // Regional forms aren't in the list, so the comparison uses the primary code. A language that
    // isn't listed doesn't fail the synthesis; the field is just omitted.
    const std::string code = language_primary_code(*options.language);
    if (std::find(kLanguages.begin(), kLanguages.end(), code) != kLanguages.end()) body["language"] = code;
  }
  // A model of white space only counts as none and becomes "sonic-3.6".
  std::string model(util::trim(options.model));
  body["model_id"] = model.empty() ? std::string(kCartesiaDefaultModel) : model;
  // Raw PCM has no header to tell its rate, so this sample_rate must be the one the audio stream
  // is later given.
  body["output_format"] = json::Value{{"container", "raw"}, {"encoding", "pcm_s16le"}, {"sample_rate", sample_rate}};
  body["transcript"] = std::string(text);
  body["voice"] = json::Value{{"id", std::string(voice)}};
  return body;
}

std::unique_ptr<speech::AudioEventReader> cartesia_event_reader() { return std::make_unique<CartesiaEvents>(); }

Async<Result<AudioStream>> CartesiaClient::synthesize(std::string text, SynthesisOptions options) const {
  // Checked before anything is sent; the dereference of options.voice below relies on it.
  if (speech::blank(options.voice)) {
    co_return app_error_invalid_input(i18n::tr(texts::kCartesiaChooseVoice));
  }
  // Picked once and used twice, in the request body and for the resulting stream. Two different
  // values would play the speech at the wrong pitch and speed.
  const std::uint32_t rate =
      speech::rate_pick(options.sample_rate, {8000, 16000, 22050, 24000, 44100, 48000}, 16000);
  HttpRequest req = cartesia_request("POST", "/tts/sse").answer_only();
  req.json(cartesia_tts_request(text, options, *options.voice, rate, ep_.speed));
  auto send = http_send_checked(ep_.http, std::move(req), std::string(kCartesiaLabel));
  auto response = co_await std::move(send);
  // A request that fails ends here, before any audio task exists.
  if (!response) co_return std::move(response).error();
  co_return speech::sse_audio_spawn(std::move(response).value(), cartesia_event_reader(), rate);
}

// The model is ignored: the same voices are returned whichever one is asked about.
Async<Result<std::vector<VoiceEntry>>> CartesiaClient::tts_voices(std::string model) const {
  (void)model;
  std::vector<VoiceEntry> out;
  std::optional<std::string> cursor;
  // Bounds the walk even if the service keeps reporting more pages. With 100 voices asked for per
  // page, ten pages cover up to 1000.
  for (int page = 0; page < 10; ++page) {
    HttpRequest req = cartesia_request("GET", "/voices");
    req.query("limit", "100");
    if (cursor) req.query("starting_after", *cursor);
    req.with_timeout(std::chrono::seconds(15));
    auto send = http_send_json(ep_.http, std::move(req), std::string(kCartesiaLabel));
    auto answer = co_await std::move(send);
    // One failed page fails the whole call; voices gathered from earlier pages are not returned.
    if (!answer) co_return std::move(answer).error();
    std::vector<VoiceEntry> page_list;
    if (const json::Value* data = member(*answer, "data"); data && data->is_array()) {
      for (const auto& v : *data) {
        if (auto entry = voice_entry_from_json(v)) page_list.push_back(std::move(*entry));
      }
    }
    const json::Value* more = member(*answer, "has_more");
    // Only a boolean true counts, so a missing or oddly typed "has_more" makes this the last page.
    const bool has_more = more && more->is_boolean() && more->get<bool>();
    // Cleared on each round: if the page gives neither "next_page" nor a usable voice, an old
    // cursor would request the same page again.
    cursor.reset();
    if (auto next = string_member(*answer, "next_page")) {
      cursor = std::move(*next);
    } else if (!page_list.empty()) {
      // Without "next_page", the id of the last voice kept on this page is the cursor. It must be
      // copied before the loop below moves the entries out.
      cursor = page_list.back().id;
    }
    for (auto& v : page_list) out.push_back(std::move(v));
    if (!has_more || !cursor) break;
  }
  co_return out;
}

// Answered from the built-in list, with no request to the service.
Async<Result<std::vector<ModelEntry>>> CartesiaClient::tts_models() const { co_return cartesia_model_list(); }

// The first id equals kCartesiaDefaultModel, the one used when no model is set.
std::vector<ModelEntry> cartesia_model_list() {
  return {model_choice_new("sonic-3.6", i18n::tr(texts::kCartesiaModelNewest)),
          model_choice_new("sonic-3.5", i18n::tr(texts::kCartesiaModel)),
          model_choice_new("sonic-3", i18n::tr(texts::kCartesiaModel))};
}

std::optional<VoiceEntry> voice_entry_from_json(const json::Value& v) {
  auto id = string_member(v, "id");
  if (!id) return std::nullopt;
  VoiceEntry e;
  e.id = *id;
  // A voice without a name shows its id instead.
  e.name = string_member(v, "name").value_or(*id);
  // Two spellings of each gender are folded into "male" and "female"; any other word leaves the
  // field as it was created.
  if (auto g = string_member(v, "gender")) {
    if (*g == "male" || *g == "masculine") e.gender = "male";
    if (*g == "female" || *g == "feminine") e.gender = "female";
  }
  // The voice's own "language" wins; the locale of its first accent is only a fallback.
  if (auto lang = string_member(v, "language")) {
    e.language = std::move(*lang);
  } else if (const json::Value* locale = speech::json_at(v, "/accents/0/locale"); locale && locale->is_string()) {
    e.language = locale->get<std::string>();
  }
  e.preview_url = string_member(v, "preview_file_url");
  return e;
}

// Picks the words from "message", or from "title" when there is no "message". A status of 400 or
// more then goes through the shared mapping of provider errors; anything else becomes a general
// provider error.
AppError cartesia_error_parse(const json::Value& message) {
  std::string text;
  const json::Value* found = member(message, "message");
  if (!found) found = member(message, "title");
  text = found && found->is_string() ? found->get<std::string>() : llm_stream::unknown_error_words();
  std::optional<std::string> code = string_member(message, "error_code");
  // An empty code counts as none, so the text doesn't end in " ()".
  if (code && code->empty()) code.reset();
  if (const json::Value* status = member(message, "status_code");
      status && status->is_number_integer() && !(status->is_number_integer() && status->get<std::int64_t>() < 0)) {
    const auto s16 = static_cast<std::uint16_t>(status->get<std::uint64_t>());
    if (s16 >= 400) {
      // Rebuilds the message in the shape of an HTTP error body, so a failure inside the stream is
      // classified like a refused request.
      json::Value body{{"error", json::Value{{"code", code.value_or("")}, {"message", text}}}};
      return provider_error_from_response(kCartesiaLabel, s16, json::dump(body));
    }
  }
  // With text "Limit reached" and code "quota" the English words are "Cartesia stopped the
  // synthesis: Limit reached (quota)".
  return app_error_with_message(codes::provider,
                                i18n::tr(texts::kCartesiaStopped, text, code ? fmt::format(" ({})", *code) : ""));
}

namespace {
// Nothing here refers to these two objects by name; they do their work by being constructed at
// program start.
const TtsObjectRegistration kCartesiaTts{
    "cartesia", [](const ProviderEndpoint& ep, const ProviderContext&) -> Result<std::shared_ptr<TextToSpeech>> {
      return std::make_shared<CartesiaClient>(ep);
    }};
const CatalogueListRegistration kCartesiaModels{"cartesia", PipelineStage::tts, cartesia_model_list};
}  // namespace

}  // namespace corvane
