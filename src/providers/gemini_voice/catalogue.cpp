/*
 * Offers the voices and models that can be picked for the Gemini voice provider, and registers the
 * provider under the id "gemini" for both speech and transcription. Voices come from one request
 * to the voice library, followed by a table compiled into the code, so most failed requests still
 * leave a usable list. The model lists are fixed and need no request; they are reachable through
 * the provider object and through the registrations at the end. Descriptions are translated when a
 * list is built, in the interface language of that moment.
 */
#include <array>

#include "base/log.hpp"
#include "providers/defaults.hpp"
#include "providers/gemini_voice/gemini_voice.hpp"
#include "providers/http/send.hpp"
#include "providers/llm_stream_common.hpp"

namespace corvane {

namespace texts {
// The leading space belongs to the text, since the suffix is glued straight onto the adjective; a
// translation without it would run the two together.
CORVANE_TEXT(kGeminiMultilingual, "providers.gemini_voice.multilingual", " (multilingvă)", " (multilingual)",
             " (multilingue)", " (multilingüe)");
CORVANE_TEXT(kGeminiTtsLite, "providers.gemini_voice.tts_lite",
             "Rapid și ieftin, gândit pentru agenți vocali; română. Recomandat pentru apeluri",
             "Fast and cheap, designed for voice agents; Romanian. Recommended for calls",
             "Veloce ed economico, pensato per agenti vocali; rumeno. Consigliato per le chiamate",
             "Rápido y económico, pensado para agentes de voz; rumano. Recomendado para llamadas");
CORVANE_TEXT(kGeminiTtsFlash, "providers.gemini_voice.tts_flash", "Calitate mai bună, mai lent; română",
             "Better quality, slower; Romanian", "Qualità migliore, più lento; rumeno",
             "Mejor calidad, más lento; rumano");
CORVANE_TEXT(kGeminiSttTranscribe, "providers.gemini_voice.stt_transcribe",
             "Model dedicat de transcriere: română (ro-RO), cuvinte de recunoscut. Latența pe replici scurte nu a fost "
             "încă măsurată de noi",
             "Dedicated transcription model: Romanian (ro-RO), words to recognize. We haven't measured latency on "
             "short turns yet",
             "Modello dedicato alla trascrizione: rumeno (ro-RO), parole da riconoscere. Non abbiamo ancora misurato "
             "la latenza sulle battute brevi",
             "Modelo dedicado a la transcripción: rumano (ro-RO), palabras que reconocer. Aún no hemos medido la "
             "latencia en intervenciones cortas");
CORVANE_TEXT(kGeminiSttFlashLite, "providers.gemini_voice.stt_flash_lite",
             "Model de limbaj care ascultă audio: poate „corecta” sau inventa text; folosește-l doar dacă Transcribe "
             "nu merge",
             "Language model that listens to audio: it may “correct” or make up text; use it only if Transcribe "
             "doesn't work",
             "Modello linguistico che ascolta l'audio: può «correggere» o inventare testo; usalo solo se Transcribe "
             "non funziona",
             "Modelo de lenguaje que escucha el audio: puede «corregir» o inventar texto; úsalo solo si Transcribe "
             "no funciona");
}  // namespace texts

namespace {

// One row of the voice table. The name is also what library ids are compared with, so it stays
// untranslated; the order of the adjectives must match ui_language_index.
struct BuiltinVoice {
  std::string_view name;
  std::array<std::string_view, 4> adjective;  // ro, en, it, es
};

// clang-format off
constexpr BuiltinVoice kBuiltinVoices[] = {
  {"Zephyr", {"luminoasă", "bright", "luminosa", "luminosa"}},
  {"Puck", {"optimistă", "upbeat", "ottimista", "optimista"}},
  {"Charon", {"informativă", "informative", "informativa", "informativa"}},
  {"Kore", {"fermă", "firm", "decisa", "firme"}},
  {"Fenrir", {"entuziastă", "excitable", "entusiasta", "entusiasta"}},
  {"Leda", {"tinerească", "youthful", "giovanile", "juvenil"}},
  {"Orus", {"fermă", "firm", "decisa", "firme"}},
  {"Aoede", {"lejeră", "breezy", "leggera", "ligera"}},
  {"Callirrhoe", {"relaxată", "easy-going", "rilassata", "relajada"}},
  {"Autonoe", {"luminoasă", "bright", "luminosa", "luminosa"}},
  {"Enceladus", {"șoptită", "breathy", "sussurrata", "susurrada"}},
  {"Iapetus", {"clară", "clear", "chiara", "clara"}},
  {"Umbriel", {"relaxată", "easy-going", "rilassata", "relajada"}},
  {"Algieba", {"catifelată", "smooth", "vellutata", "aterciopelada"}},
  {"Despina", {"catifelată", "smooth", "vellutata", "aterciopelada"}},
  {"Erinome", {"clară", "clear", "chiara", "clara"}},
  {"Algenib", {"răgușită", "gravelly", "roca", "ronca"}},
  {"Rasalgethi", {"informativă", "informative", "informativa", "informativa"}},
  {"Laomedeia", {"optimistă", "upbeat", "ottimista", "optimista"}},
  {"Achernar", {"blândă", "soft", "morbida", "suave"}},
  {"Alnilam", {"fermă", "firm", "decisa", "firme"}},
  {"Schedar", {"echilibrată", "even", "equilibrata", "equilibrada"}},
  {"Gacrux", {"matură", "mature", "matura", "madura"}},
  {"Pulcherrima", {"directă", "forward", "diretta", "directa"}},
  {"Achird", {"prietenoasă", "friendly", "amichevole", "amable"}},
  {"Zubenelgenubi", {"degajată", "casual", "disinvolta", "desenfadada"}},
  {"Vindemiatrix", {"delicată", "gentle", "delicata", "delicada"}},
  {"Sadachbia", {"vioaie", "lively", "vivace", "vivaz"}},
  {"Sadaltager", {"competentă", "knowledgeable", "competente", "experta"}},
  {"Sulafat", {"caldă", "warm", "calda", "cálida"}},
};
// clang-format on

bool builtin_name(std::string_view id) {
  for (const auto& v : kBuiltinVoices)
    if (v.name == id) return true;
  return false;
}

std::optional<std::string> non_empty_string(const json::Value& v, std::string_view key) {
  auto s = llm_stream::string_member(v, key);
  // An empty string is turned into no value, so callers can use value_or or leave an optional
  // field unset without testing for both cases.
  if (s && s->empty()) s.reset();
  return s;
}

}  // namespace

std::vector<VoiceEntry> gemini_builtin_voice_entries() {
  const std::size_t lang = ui_language_index(ui_language_current());
  const std::string suffix = i18n::tr(texts::kGeminiMultilingual);
  std::vector<VoiceEntry> out;
  for (const auto& v : kBuiltinVoices) {
    // In English the row of Kore becomes "Kore — firm (multilingual)", with the bare name "Kore"
    // stored beside it.
    out.push_back(VoiceEntry{std::string(v.name), fmt::format("{} — {}{}", v.name, v.adjective[lang], suffix),
                             std::nullopt, std::nullopt, std::nullopt});
  }
  return out;
}

std::vector<ModelEntry> gemini_tts_model_list() {
  // The first entry is the same model as kGeminiDefaultTtsModel, which a speech request falls back
  // to when no model is chosen; the two are separate literals and have to be changed together.
  return {model_choice_new("gemini-3.8-flash-lite-tts", i18n::tr(texts::kGeminiTtsLite)),
          model_choice_new("gemini-3.8-flash-tts", i18n::tr(texts::kGeminiTtsFlash))};
}

std::vector<ModelEntry> gemini_stt_model_list() {
  // The names also steer the request: "gemini-3.5-transcribe" holds "transcribe" and gets the body
  // with a transcription config, while "gemini-3.5-flash-lite" gets a text instruction beside the
  // audio.
  return {model_choice_new("gemini-3.5-transcribe", i18n::tr(texts::kGeminiSttTranscribe)),
          model_choice_new("gemini-3.5-flash-lite", i18n::tr(texts::kGeminiSttFlashLite))};
}

Async<Result<std::vector<VoiceEntry>>> GeminiVoice::tts_voices(std::string model) const {
  (void)model;
  HttpRequest req = HttpRequest::get(speech::base_join(ep_.base, "/voices"));
  req.query("language_code", "ro-RO").query("type", "prebuilt").query("page_size", "200");
  req.header("x-goog-api-key", ep_.key);
  req.with_timeout(std::chrono::seconds(15));
  auto send = http_send_json(ep_.http, std::move(req), std::string(kGeminiVoiceLabel));
  auto answer = co_await std::move(send);
  std::vector<VoiceEntry> out;
  if (!answer) {
    // An unauthorized answer fails the call, so a bad key shows up as an error instead of a
    // normal-looking list. Any other failure is only logged, and the built-in voices are still
    // returned.
    if (answer.error().code == codes::unauthorized) co_return std::move(answer).error();
    log::info(kGeminiVoiceLog, "voci gemini: biblioteca extinsă nu a putut fi citită ({})", answer.error().code);
  } else if (const json::Value* list = llm_stream::member(*answer, "voices"); list && list->is_array()) {
    for (const auto& v : *list) {
      auto id = llm_stream::string_member(v, "id");
      // An entry without an id could not be selected, and one whose id is a built-in name would
      // appear twice once the table is appended below.
      if (!id || builtin_name(*id)) continue;
      VoiceEntry e;
      // The name is set before the id is moved out: value_or(*id) copies the id when display_name
      // is missing or empty, and in the other order it would copy a moved-from string.
      e.name = non_empty_string(v, "display_name").value_or(*id);
      e.id = std::move(*id);
      e.language = non_empty_string(v, "language_code");
      e.gender = non_empty_string(v, "gender");
      out.push_back(std::move(e));
    }
  }
  // The built-in voices go last, so the library's extra voices head the list; after a tolerated
  // failure or an answer without a "voices" array they are the whole list.
  for (auto& v : gemini_builtin_voice_entries()) out.push_back(std::move(v));
  co_return out;
}

Async<Result<std::vector<ModelEntry>>> GeminiVoice::tts_models() const { co_return gemini_tts_model_list(); }
Async<Result<std::vector<ModelEntry>>> GeminiVoice::stt_models() const { co_return gemini_stt_model_list(); }

namespace {
// The factory ignores the context and builds a new GeminiVoice from the endpoint on each call, so
// speech and transcription do not share an object even though one class serves both.
const TtsObjectRegistration kGeminiTts{
    "gemini", [](const ProviderEndpoint& ep, const ProviderContext&) -> Result<std::shared_ptr<TextToSpeech>> {
      return std::make_shared<GeminiVoice>(ep);
    }};
const SttObjectRegistration kGeminiStt{
    "gemini", [](const ProviderEndpoint& ep, const ProviderContext&) -> Result<std::shared_ptr<SpeechToText>> {
      return std::make_shared<GeminiVoice>(ep);
    }};
const CatalogueListRegistration kGeminiTtsModels{"gemini", PipelineStage::tts, gemini_tts_model_list};
const CatalogueListRegistration kGeminiSttModels{"gemini", PipelineStage::stt, gemini_stt_model_list};
}  // namespace

}  // namespace corvane
