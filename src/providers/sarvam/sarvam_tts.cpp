/*
 * Streams synthesized speech from the service and offers fixed lists of voices and models.
 * synthesize settles the sample rate once, has sarvam_tts_body build the JSON, and after the
 * answer arrives wraps it as an audio stream at that rate. The lists are built in, so asking for
 * voices or models sends no request.
 */
#include "providers/sarvam/sarvam_tts.hpp"

#include "providers/defaults.hpp"
#include "providers/http/base_url.hpp"
#include "providers/http/send.hpp"
#include "providers/speech/common.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
// Wraps the service's own message, which fills the placeholder; a translation without {} would
// hide the real error.
CORVANE_TEXT(kSarvamModelHint, "providers.sarvam.model_hint",
             "{} Vocile Sarvam țin de model: cele din lista bulbul:v3 nu merg cu bulbul:v4-flash.",
             "{} Sarvam voices belong to a model: the ones in the bulbul:v3 list don't work with bulbul:v4-flash.",
             "{} Le voci Sarvam dipendono dal modello: quelle dell'elenco bulbul:v3 non funzionano con bulbul:v4-flash.",
             "{} Las voces de Sarvam dependen del modelo: las de la lista bulbul:v3 no funcionan con bulbul:v4-flash.");
// The counts in this text repeat the code below: 37 names in sarvam_voice_list and 11 entries in
// sarvam_tts_language_code. Change them together.
CORVANE_TEXT(kSarvamBulbulV3, "providers.sarvam.bulbul_v3", "Recomandat · 37 de voci, 11 limbi ale Indiei, FĂRĂ română",
             "Recommended · 37 voices, 11 Indian languages, NO Romanian",
             "Consigliato · 37 voci, 11 lingue indiane, SENZA rumeno",
             "Recomendado · 37 voces, 11 idiomas de la India, SIN rumano");
CORVANE_TEXT(kSarvamBulbulV4Flash, "providers.sarvam.bulbul_v4_flash",
             "Mai ieftin · peste 200 de voci (scrie id-ul), FĂRĂ română",
             "Cheaper · over 200 voices (type the id), NO Romanian",
             "Più economico · oltre 200 voci (scrivi l'id), SENZA rumeno",
             "Más económico · más de 200 voces (escribe el id), SIN rumano");
}  // namespace texts

std::uint32_t sarvam_sample_rate(std::uint32_t asked) {
  return speech::rate_pick(asked, {8000, 16000, 22050, 24000}, 16000);
}

// Unlike the transcription check, this never refuses a language: a code outside the table, such as
// "ro", is sent as "en-IN".
std::string sarvam_tts_language_code(const std::optional<std::string>& tag) {
  static constexpr std::string_view kCodes[] = {"bn-IN", "en-IN", "gu-IN", "hi-IN", "kn-IN", "ml-IN",
                                                "mr-IN", "od-IN", "pa-IN", "ta-IN", "te-IN"};
  std::string code = language_primary_code(tag.value_or(""));
  // The table knows this language only as "od"; without the swap "or" would fall through to
  // English.
  if (code == "or") code = "od";
  // Compares the part before the dash: "ta" matches "ta-IN", and the full entry is returned.
  for (std::string_view c : kCodes)
    if (c.substr(0, c.find('-')) == code) return std::string(c);
  return "en-IN";
}

json::Value sarvam_tts_body(std::string_view text, const SynthesisOptions& options, std::uint32_t rate, float speed) {
  json::Value body = json::Value::object();
  body["text"] = std::string(text);
  body["language_code"] = sarvam_tts_language_code(options.language);
  std::string model(util::trim(options.model));
  // The same default has to hold in sarvam_voice_list, which gives the bulbul:v3 voices for an
  // empty model.
  body["model"] = model.empty() ? std::string("bulbul:v3") : model;
  // The rate comes from the caller instead of being picked here, so that the body and the stream
  // in synthesize share one value.
  body["speech_sample_rate"] = rate;
  body["output_audio_codec"] = "linear16";
  // A blank voice isn't an error here, as it is for Rime; the field is left out and the request
  // still goes.
  if (!speech::blank(options.voice)) body["speaker"] = std::string(util::trim(*options.voice));
  if (speech::speed_differs(speed)) body["pace"] = speech::speed_rounded(speed, 0.5f, 2.0f);
  return body;
}

Async<Result<AudioStream>> SarvamTts::synthesize(std::string text, SynthesisOptions options) const {
  const std::uint32_t rate = sarvam_sample_rate(options.sample_rate);
  HttpRequest req = HttpRequest::post(speech::base_join(ep_.base, "/text-to-speech/stream")).answer_only();
  req.header("api-subscription-key", ep_.key);
  req.json(sarvam_tts_body(text, options, rate, ep_.speed));
  auto send = http_send_checked(ep_.http, std::move(req), std::string(kSarvamLabel));
  auto response = co_await std::move(send);
  if (!response) {
    AppError e = std::move(response).error();
    // Only a message containing "(400)" gets the hint about voices and models. This relies on the
    // wording of the HTTP layer's errors; if that changed, the hint would silently vanish.
    if (e.message.find("(400)") != std::string::npos) e.message = i18n::tr(texts::kSarvamModelHint, e.message);
    co_return e;
  }
  co_return http_spawn_stream(std::string(kSarvamLabel), std::move(response).value(), rate);
}

std::vector<VoiceEntry> sarvam_voice_list(std::string_view model) {
  // Any name containing "v4" takes this branch, and everything else, an empty name included, gets
  // the v3 list.
  if (model.find("v4") != std::string_view::npos) {
    // These three are only a sample; the model's description tells the user to type the id of the
    // others.
    return sarvam_voices({"shubh_enhi_ads", "simran_en_customer", "ishita_hi_devotional"});
  }
  return sarvam_voices({"shubh",  "aditya", "ritu",    "priya",   "neha",   "rahul",  "pooja",  "rohan",
                        "simran", "kavya",  "amit",    "dev",     "ishita", "shreya", "ratan",  "varun",
                        "manan",  "sumit",  "roopa",   "kabir",   "aayan",  "ashutosh", "advait", "anand",
                        "tanya",  "tarun",  "sunny",   "mani",    "gokul",  "vijay",  "shruti", "suhani",
                        "mohit",  "kavitha", "rehan",  "soham",   "rupali"});
}

std::vector<ModelEntry> sarvam_tts_models() {
  return {model_choice_new("bulbul:v3", i18n::tr(texts::kSarvamBulbulV3)),
          model_choice_new("bulbul:v4-flash", i18n::tr(texts::kSarvamBulbulV4Flash))};
}

// Nothing is awaited and no error is returned; the coroutine form is there to fit the TextToSpeech
// interface.
Async<Result<std::vector<VoiceEntry>>> SarvamTts::tts_voices(std::string model) const {
  co_return sarvam_voice_list(model);
}

Async<Result<std::vector<ModelEntry>>> SarvamTts::tts_models() const { co_return sarvam_tts_models(); }

namespace {
// The context is ignored: the endpoint, copied into the new object, supplies the address, key and
// speed.
const TtsObjectRegistration kSarvamTts{
    "sarvam", [](const ProviderEndpoint& ep, const ProviderContext&) -> Result<std::shared_ptr<TextToSpeech>> {
      return std::make_shared<SarvamTts>(ep);
    }};
// Passes the function uncalled, so its translated descriptions are produced at each request for
// the list.
const CatalogueListRegistration kSarvamTtsModels{"sarvam", PipelineStage::tts, sarvam_tts_models};
}  // namespace

}  // namespace corvane
