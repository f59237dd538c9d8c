/*
 * Sends one recorded utterance to the recognition service and turns the JSON answer into a
 * Transcript. transcribe first has the language checked, then builds a multipart form with the WAV
 * audio, the model and, when sarvam_keyterms yields some, the words to recognize. A refused
 * language or a failed request is returned as the error.
 */
#include "providers/sarvam/sarvam_stt.hpp"

#include <chrono>
#include <set>

#include "audio/convert.hpp"
#include "json/value.hpp"
#include "providers/defaults.hpp"
#include "providers/http/send.hpp"
#include "providers/llm_stream_common.hpp"
#include "providers/openai/speech.hpp"
#include "providers/sarvam/sarvam_language.hpp"
#include "providers/sarvam/sarvam_tts.hpp"
#include "providers/speech/common.hpp"
#include "providers/speech/vocabulary.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kSarvamSaarasV4, "providers.sarvam.saaras_v4",
             "Recomandat · 22 de limbi ale Indiei și engleza, FĂRĂ română · cuvinte de recunoscut: keyterms",
             "Recommended · 22 Indian languages and English, NO Romanian · words to recognize: keyterms",
             "Consigliato · 22 lingue indiane e l'inglese, SENZA rumeno · parole da riconoscere: keyterms",
             "Recomendado · 22 idiomas de la India y el inglés, SIN rumano · palabras que reconocer: keyterms");
CORVANE_TEXT(kSarvamSaarasV3, "providers.sarvam.saaras_v3",
             "Versiunea anterioară, FĂRĂ română · fără cuvinte de recunoscut",
             "Previous version, NO Romanian · no words to recognize",
             "Versione precedente, SENZA rumeno · senza parole da riconoscere",
             "Versión anterior, SIN rumano · sin palabras que reconocer");
}  // namespace texts

namespace {
constexpr std::size_t kMaxKeyterms = 50;
constexpr std::size_t kMaxKeytermChars = 64;
constexpr std::string_view kDefaultModel = "saaras:v4";
}  // namespace

std::optional<std::string> sarvam_keyterms(const TranscribeOptions& options) {
  // The test is on the prefix, so longer names that begin with saaras:v4 get the vocabulary as
  // well; for other names the field is not sent.
  if (!util::trim(options.model).starts_with("saaras:v4")) return std::nullopt;
  json::Value terms = json::Value::array();
  std::set<std::string> seen;
  for (const SttTerm& term : options.vocabulary) {
    // Counts accepted terms only. Blank, over-long and repeated ones use up no place, so later
    // terms can still fill the 50.
    if (terms.size() >= kMaxKeyterms) break;
    // White space is collapsed before the length is measured, so padding doesn't push a term over
    // 64 characters.
    std::string text = speech::single_spaced(term.text);
    if (text.empty() || util::utf8_length(text) > kMaxKeytermChars) continue;
    // The folded key serves only for comparison; the term is sent in the spelling that came first.
    if (!seen.insert(speech::term_fold_key(text)).second) continue;
    terms.push_back(std::move(text));
  }
  // Returning nothing rather than "[]" lets the caller drop the form field altogether.
  if (terms.empty()) return std::nullopt;
  return json::dump(terms);
}

std::vector<ModelEntry> sarvam_stt_models() {
  return {model_choice_new("saaras:v4", i18n::tr(texts::kSarvamSaarasV4)),
          model_choice_new("saaras:v3", i18n::tr(texts::kSarvamSaarasV3))};
}

Async<Result<Transcript>> SarvamStt::transcribe(AudioClip clip, TranscribeOptions options) const {
  // The view points into options, which this coroutine holds by value, so it remains valid for the
  // whole check.
  auto language = sarvam_stt_language_check(options.language ? std::optional<std::string_view>(*options.language)
                                                              : std::nullopt);
  if (!language) co_return std::move(language).error();
  std::string model(util::trim(options.model));
  if (model.empty()) model = kDefaultModel;
  HttpMultipart form;
  form.file("file", "audio.wav", "audio/wav", engine::audio::wav_from_pcm16(clip.samples, clip.sample_rate));
  form.text("model", std::move(model));
  form.text("mode", "transcribe");
  form.text("language_code", std::move(*language));
  if (auto keyterms = sarvam_keyterms(options)) form.text("keyterms", std::move(*keyterms));
  HttpRequest req = HttpRequest::post(speech::base_join(ep_.base, "/speech-to-text")).answer_only();
  req.header("api-subscription-key", ep_.key);
  req.multipart(form);
  req.with_timeout(std::chrono::seconds(30));
  auto send = http_send_json(ep_.http, std::move(req), std::string(kSarvamLabel));
  auto answer = co_await std::move(send);
  if (!answer) co_return std::move(answer).error();
  Transcript t;
  // An answer without "transcript" is still a success, with the text left at its default.
  if (auto text = llm_stream::string_member(*answer, "transcript")) t.text = std::string(util::trim(*text));
  t.language = llm_stream::string_member(*answer, "language_code");
  // The length is worked out from the samples sent, so it doesn't depend on the service reporting
  // one.
  t.duration_ms = clip_duration_ms(clip.samples.size(), clip.sample_rate);
  co_return t;
}

Async<Result<std::vector<ModelEntry>>> SarvamStt::stt_models() const { co_return sarvam_stt_models(); }

namespace {
// Each call makes a new object with its own copy of the endpoint.
const SttObjectRegistration kSarvamStt{
    "sarvam", [](const ProviderEndpoint& ep, const ProviderContext&) -> Result<std::shared_ptr<SpeechToText>> {
      return std::make_shared<SarvamStt>(ep);
    }};
// The catalogue and stt_models both use sarvam_stt_models, so a change there reaches the two
// together.
const CatalogueListRegistration kSarvamSttModels{"sarvam", PipelineStage::stt, sarvam_stt_models};
}  // namespace

}  // namespace corvane
