/*
 * Turns text into speech through one of two endpoints chosen by model name, and lists the voices
 * of a public catalogue. synthesize has rime_request build the request, which refuses over-long
 * text or a missing voice before anything is sent, then awaits the answer and wraps it as an audio
 * stream. tts_voices downloads the catalogue and leaves filtering and ordering to
 * rime_voices_parse. The registrations at the end tie the class and its model list to the id
 * "rime".
 */
#include "providers/rime/rime.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "providers/defaults.hpp"
#include "providers/http/base_url.hpp"
#include "providers/http/send.hpp"
#include "providers/llm_stream_common.hpp"
#include "providers/speech/common.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kRimeTooLong, "providers.rime.too_long", "Rime acceptă cel mult {} de caractere într-o cerere.",
             "Rime accepts at most {} characters per request.", "Rime accetta al massimo {} caratteri per richiesta.",
             "Rime acepta como máximo {} caracteres por solicitud.");
CORVANE_TEXT(kRimeChooseVoice, "providers.rime.choose_voice", "Alege o voce Rime pentru etapa „Vorbește” a agentului.",
             "Choose a Rime voice for the agent's “Speaks” stage.",
             "Scegli una voce Rime per la fase «Parla» dell'agente.",
             "Elige una voz de Rime para la fase «Habla» del agente.");
// The placeholder takes the whole original error message, so each translation must keep its {} or
// the service's own words are lost.
CORVANE_TEXT(kRimeVoiceHint, "providers.rime.voice_hint",
             "{} Verifică vocea aleasă: fiecare voce Rime merge doar cu modelul ei (Coda sau Mist v3).",
             "{} Check the chosen voice: each Rime voice only works with its own model (Coda or Mist v3).",
             "{} Controlla la voce scelta: ogni voce Rime funziona solo con il suo modello (Coda o Mist v3).",
             "{} Comprueba la voz elegida: cada voz de Rime solo funciona con su propio modelo (Coda o Mist v3).");
CORVANE_TEXT(kRimeCodaDescription, "providers.rime.coda", "Cel mai nou (mai 2026) · 10 limbi, FĂRĂ română",
             "Newest (May 2026) · 10 languages, NO Romanian", "Il più recente (maggio 2026) · 10 lingue, SENZA rumeno",
             "El más reciente (mayo de 2026) · 10 idiomas, SIN rumano");
CORVANE_TEXT(kRimeMistDescription, "providers.rime.mist",
             "Latență mică · engleză, franceză, germană, spaniolă, FĂRĂ română",
             "Low latency · English, French, German, Spanish, NO Romanian",
             "Bassa latenza · inglese, francese, tedesco, spagnolo, SENZA rumeno",
             "Baja latencia · inglés, francés, alemán, español, SIN rumano");
}  // namespace texts

namespace {

struct CodePair {
  std::string_view two;
  std::string_view three;
};
// The two-letter codes are what the rest of the program uses, the three-letter ones go to Rime.
// rime_voices_parse reads this table backwards for both models, which works because it contains
// each pair of kMistCodes too.
constexpr CodePair kCodaCodes[] = {{"en", "eng"}, {"ar", "ara"}, {"nl", "nld"}, {"fr", "fra"}, {"de", "deu"},
                                   {"hi", "hin"}, {"it", "ita"}, {"ja", "jpn"}, {"pt", "por"}, {"es", "spa"}};
constexpr CodePair kMistCodes[] = {{"en", "eng"}, {"fr", "fra"}, {"de", "deu"}, {"es", "spa"}};

std::string url_with_one_slash(std::string_view base) { return speech::base_join(base, "/"); }

}  // namespace

// Both ends of the range are accepted, and a rate outside it is replaced rather than clamped:
// 24000 stays 24000, while 44100 becomes 16000.
std::uint32_t rime_sample_rate(std::uint32_t asked) { return asked >= 8000 && asked <= 24000 ? asked : 16000; }

// A language the model lacks gives no value instead of an error, and rime_request then leaves
// "lang" out. For example "it" gives "ita" with coda but nothing with mistv3.
std::optional<std::string> rime_lang_code(std::string_view model, const std::optional<std::string>& language) {
  if (!language) return std::nullopt;
  const std::string code = language_primary_code(*language);
  auto find = [&code](const auto& table) -> std::optional<std::string> {
    for (const auto& p : table)
      if (p.two == code) return std::string(p.three);
    return std::nullopt;
  };
  // Any model name other than exactly "coda" is looked up in the Mist table, the same split
  // rime_request uses to pick the endpoint.
  return model == "coda" ? find(kCodaCodes) : find(kMistCodes);
}

Result<HttpRequest> RimeTts::rime_request(std::string_view text, const SynthesisOptions& options) const {
  // The limit counts characters, not bytes, so accented letters don't use it up faster; a text of
  // exactly 1000 still passes.
  if (util::utf8_length(text) > kRimeTextLimit) {
    return app_error_invalid_input(i18n::tr(texts::kRimeTooLong, kRimeTextLimit));
  }
  // This check has to stay ahead of the body, where the optional voice is dereferenced without
  // another test.
  if (speech::blank(options.voice)) return app_error_invalid_input(i18n::tr(texts::kRimeChooseVoice));
  std::string model(util::trim(options.model));
  // The default is settled before the endpoint is chosen, because the URL, the "modelId" field and
  // the language table must all follow the same model.
  if (model.empty()) model = "coda";
  HttpRequest req = HttpRequest::post(url_with_one_slash(model == "coda" ? ep_.coda_base : ep_.mist_base)).answer_only();
  req.bearer_auth(ep_.key);
  req.header("Accept", "audio/L16");
  json::Value body = json::Value::object();
  body["text"] = std::string(text);
  body["speaker"] = *options.voice;
  body["modelId"] = model;
  body["samplingRate"] = rime_sample_rate(options.sample_rate);
  if (auto lang = rime_lang_code(model, options.language)) body["lang"] = *lang;
  if (speech::speed_differs(ep_.speed)) {
    // Rime takes a duration factor, the inverse of speed: speed 2.0 gives 0.5 and speed 0.5 gives
    // 2.0. The floor of 0.1 prevents a division by zero, and the clamp then bounds the result:
    // speed 0 gives 10, cut to 2.5, and speed 4 gives 0.25, raised to 0.4.
    const float factor = std::clamp(1.0f / std::max(ep_.speed, 0.1f), 0.4f, 2.5f);
    body["timeScaleFactor"] = speech::round2(static_cast<double>(factor));
  }
  req.json(body);
  return req;
}

Async<Result<AudioStream>> RimeTts::synthesize(std::string text, SynthesisOptions options) const {
  // Computed with the same function as "samplingRate" in the request. The stream is labelled with
  // this number, so if the two differed the audio would play at the wrong speed.
  const std::uint32_t rate = rime_sample_rate(options.sample_rate);
  auto req = rime_request(text, options);
  if (!req) co_return std::move(req).error();
  auto send = http_send_checked(ep_.http, std::move(req).value(), std::string(kRimeLabel));
  auto response = co_await std::move(send);
  if (!response) {
    AppError e = std::move(response).error();
    // The status is recognised only by the text "(400)" inside the message, so this depends on how
    // the HTTP layer words its errors. Other failures pass through unchanged.
    if (e.message.find("(400)") != std::string::npos) e.message = i18n::tr(texts::kRimeVoiceHint, e.message);
    co_return e;
  }
  co_return http_spawn_stream(std::string(kRimeLabel), std::move(response).value(), rate);
}

Async<Result<std::vector<VoiceEntry>>> RimeTts::tts_voices(std::string model) const {
  HttpRequest req = HttpRequest::get(speech::base_join(ep_.voices_base, "/data/voices/voice_details.json"));
  req.with_timeout(std::chrono::seconds(15));
  auto send = http_send_json(ep_.http, std::move(req), std::string(kRimeLabel));
  auto answer = co_await std::move(send);
  if (!answer) co_return std::move(answer).error();
  co_return rime_voices_parse(*answer, model.empty() ? std::string_view("coda") : std::string_view(model));
}

Async<Result<std::vector<ModelEntry>>> RimeTts::tts_models() const { co_return rime_models(); }

std::vector<VoiceEntry> rime_voices_parse(const json::Value& catalogue, std::string_view model) {
  std::vector<std::pair<VoiceEntry, bool>> found;
  // An answer of another shape yields an empty list, not an error.
  if (!catalogue.is_array()) return {};
  for (const auto& e : catalogue) {
    auto id = llm_stream::string_member(e, "modelId");
    if (!id || *id != model) continue;
    auto speaker = llm_stream::string_member(e, "speaker");
    if (!speaker) continue;
    // The model filter has already run, so an entry of the same speaker under another model can't
    // take this one's place.
    if (std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.first.id == *speaker; })) continue;
    VoiceEntry v;
    v.id = *speaker;
    v.name = capitalize_first(*speaker);
    if (auto lang = llm_stream::string_member(e, "lang"); lang && !lang->empty()) {
      // The catalogue's code is kept unless the table knows it: "spa" becomes "es", an unlisted
      // code stays as it came.
      v.language = *lang;
      for (const auto& p : kCodaCodes)
        if (p.three == *lang) v.language = std::string(p.two);
    }
    if (auto g = llm_stream::string_member(e, "gender")) {
      std::string lower = util::ascii_lower(*g);
      if (lower == "male" || lower == "female") v.gender = std::move(lower);
    }
    // The flag must be a real JSON boolean; a missing member or the string "true" counts as not
    // flagship.
    const json::Value* flagship = llm_stream::member(e, "flagship");
    found.emplace_back(std::move(v), flagship && flagship->is_boolean() && flagship->get<bool>());
  }
  // Stability keeps the catalogue's order inside both groups: A, B flagship, C, D flagship comes
  // out as B, D, A, C.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second && !b.second; });
  std::vector<VoiceEntry> out;
  for (auto& f : found) out.push_back(std::move(f.first));
  return out;
}

std::vector<ModelEntry> rime_models() {
  return {model_choice_new("coda", i18n::tr(texts::kRimeCodaDescription)),
          model_choice_new("mistv3", i18n::tr(texts::kRimeMistDescription))};
}

namespace {
const TtsObjectRegistration kRimeTts{
    "rime", [](const RimeEndpoint& ep, const ProviderContext&) -> Result<std::shared_ptr<TextToSpeech>> {
      return std::make_shared<RimeTts>(ep);
    }};
// The function itself is handed over, not its result, so the descriptions are worded when the list
// is asked for.
const CatalogueListRegistration kRimeModels{"rime", PipelineStage::tts, rime_models};
}  // namespace

}  // namespace corvane
