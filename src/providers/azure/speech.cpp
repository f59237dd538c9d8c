/*
 * Speaks text through Azure and lists the voices and models on offer. synthesize picks a voice and
 * an output format, wraps the text in SSML, posts it and hands the accepted response to a stream
 * reader together with the sample rate. tts_voices fetches the account's list, keeps the Romanian
 * speakers and narrows them to one family. That family, given by azure_voice_model, is what ties
 * voices to the model ids of azure_model_choices. Failures of both requests pass through
 * azure_speech_error_text.
 */
#include "providers/azure/speech.hpp"

#include <fmt/format.h>

#include "providers/azure.hpp"
#include "providers/azure_voices.hpp"
#include "providers/defaults.hpp"
#include "providers/http/send.hpp"
#include "providers/llm_stream_common.hpp"
#include "providers/speech/common.hpp"
#include "util/text.hpp"
#include "util/xml_escape.hpp"

namespace corvane {

namespace texts {
// The placeholders are filled in order: the region, then the transport's own message.
CORVANE_TEXT(kAzureKeyRejected, "providers.azure.key_rejected",
             "Azure Speech a respins cheia pentru regiunea „{}”. Cheile Azure sunt legate de regiunea resursei: "
             "verifică în portal (Keys and Endpoint) cheia și regiunea. {}",
             "Azure Speech rejected the key for region “{}”. Azure keys are tied to the resource's region: check the "
             "key and region in the portal (Keys and Endpoint). {}",
             "Azure Speech ha rifiutato la chiave per la regione «{}». Le chiavi Azure sono legate alla regione della "
             "risorsa: controlla chiave e regione nel portale (Keys and Endpoint). {}",
             "Azure Speech ha rechazado la clave para la región «{}». Las claves de Azure están vinculadas a la región "
             "del recurso: comprueba la clave y la región en el portal (Keys and Endpoint). {}");
CORVANE_TEXT(kAzureQuota, "providers.azure.quota",
             "Azure Speech a atins cota resursei (429). Pe nivelul gratuit F0 sunt 0,5 milioane de caractere pe lună "
             "și puține cereri simultane. {}",
             "Azure Speech hit the resource quota (429). The free F0 tier allows 0.5 million characters per month and "
             "few concurrent requests. {}",
             "Azure Speech ha raggiunto la quota della risorsa (429). Il livello gratuito F0 prevede 0,5 milioni di "
             "caratteri al mese e poche richieste simultanee. {}",
             "Azure Speech ha alcanzado la cuota del recurso (429). El nivel gratuito F0 incluye 0,5 millones de "
             "caracteres al mes y pocas solicitudes simultáneas. {}");
// Takes the voice, the region and the earlier message, in that order in each language.
CORVANE_TEXT(kAzureMaiVoice, "providers.azure.mai_voice",
             "Vocea „{}” nu e disponibilă în regiunea „{}” (vocile MAI sunt în previzualizare doar în unele regiuni, "
             "ex. westeurope). {}",
             "The voice “{}” isn't available in region “{}” (MAI voices are in preview only in some regions, e.g. "
             "westeurope). {}",
             "La voce «{}» non è disponibile nella regione «{}» (le voci MAI sono in anteprima solo in alcune regioni, "
             "ad es. westeurope). {}",
             "La voz «{}» no está disponible en la región «{}» (las voces MAI están en vista previa solo en algunas "
             "regiones, p. ej. westeurope). {}");
CORVANE_TEXT(kAzureModelNeural, "providers.azure.model_neural",
             "Voci neurale standard (Alina, Emil): latență mică, preț mic; recomandat pentru apeluri",
             "Standard neural voices (Alina, Emil): low latency, low price; recommended for calls",
             "Voci neurali standard (Alina, Emil): bassa latenza, prezzo basso; consigliato per le chiamate",
             "Voces neuronales estándar (Alina, Emil): baja latencia, precio bajo; recomendado para llamadas");
CORVANE_TEXT(kAzureModelMaiFlash, "providers.azure.model_mai_flash",
             "Voci MAI-Voice-2 Flash (Andrei, Elena, Ioana, Radu): mai naturale; previzualizare, doar în unele regiuni",
             "MAI-Voice-2 Flash voices (Andrei, Elena, Ioana, Radu): more natural; preview, only in some regions",
             "Voci MAI-Voice-2 Flash (Andrei, Elena, Ioana, Radu): più naturali; anteprima, solo in alcune regioni",
             "Voces MAI-Voice-2 Flash (Andrei, Elena, Ioana, Radu): más naturales; vista previa, solo en algunas "
             "regiones");
CORVANE_TEXT(kAzureModelMai, "providers.azure.model_mai",
             "Voci MAI-Voice-2 (HD): cele mai naturale, mai lente; previzualizare, doar în unele regiuni",
             "MAI-Voice-2 voices (HD): the most natural, slower; preview, only in some regions",
             "Voci MAI-Voice-2 (HD): le più naturali, più lente; anteprima, solo in alcune regioni",
             "Voces MAI-Voice-2 (HD): las más naturales, más lentas; vista previa, solo en algunas regiones");
}  // namespace texts

namespace {
// Treats an empty string like a missing one, so that callers can fall through to their next
// choice.
std::optional<std::string> non_empty_string(const json::Value& v, std::string_view key) {
  auto s = llm_stream::string_member(v, key);
  if (s && s->empty()) s.reset();
  return s;
}
}  // namespace

// A rate without a case of its own gets the 24 kHz format: asking for 11025 returns 24000. Callers
// must go by the returned rate, not the one they asked for.
AzureOutputFormat azure_output_format(std::uint32_t asked) {
  switch (asked) {
    case 8000: return {"raw-8khz-16bit-mono-pcm", 8000};
    case 16000: return {"raw-16khz-16bit-mono-pcm", 16000};
    case 22050: return {"raw-22050hz-16bit-mono-pcm", 22050};
    case 44100: return {"raw-44100hz-16bit-mono-pcm", 44100};
    case 48000: return {"raw-48khz-16bit-mono-pcm", 48000};
    default: return {"raw-24khz-16bit-mono-pcm", 24000};
  }
}

std::string azure_voice_choice(const SynthesisOptions& options) {
  // The dereference relies on speech::blank being true for an unset voice.
  if (!speech::blank(options.voice)) return std::string(util::trim(*options.voice));
  const std::string_view model = util::trim(options.model);
  if (model == "mai-voice-2") return "ro-RO-Elena:MAI-Voice-2";
  if (model == "mai-voice-2-flash") return "ro-RO-Elena:MAI-Voice-2-Flash";
  // Reached for "neural", for an empty model and for an unknown one.
  return "ro-RO-AlinaNeural";
}

// Builds the document from the inside out: escaped text, an optional prosody element, then the
// voice and speak elements. The voice id takes precedence over the language argument in setting
// xml:lang.
std::string azure_ssml(std::string_view text, std::string_view voice, const std::optional<std::string>& language,
                       float speed) {
  std::string tag;
  const auto is_continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  // Takes the first five bytes as the locale when the third is a hyphen: "ro-RO-AlinaNeural" gives
  // "ro-RO". An id such as "fil-PH-X" has "l" there and falls back to the language. The size test
  // has to come first to keep the indexing in range, and the continuation test avoids cutting a
  // UTF-8 character in half.
  if (voice.size() >= 5 && voice[2] == '-' && (voice.size() == 5 || !is_continuation(voice[5]))) {
    tag = std::string(voice.substr(0, 5));
  } else if (language) {
    tag = *language;
  } else {
    tag = "ro-RO";
  }
  // The text is escaped before any element is wrapped around it; escaping later would turn the
  // prosody tags into spoken text.
  std::string content = util::xml_escape(text);
  if (speech::speed_differs(speed)) {
    content = fmt::format("<prosody rate='{}'>{}</prosody>", speech::speed_rounded(speed, 0.5f, 2.0f), content);
  }
  // Argument 0 fills both language attributes. Tag and voice are escaped too, since either can
  // come from the caller's options.
  return fmt::format("<speak version='1.0' xml:lang='{0}'><voice xml:lang='{0}' name='{1}'>{2}</voice></speak>",
                     util::xml_escape(tag), util::xml_escape(voice), content);
}

HttpRequest AzureSpeechClient::azure_speech_request(std::string method, std::string_view path) const {
  HttpRequest req = HttpRequest::make(std::move(method), speech::base_join(ep_.base, path));
  req.header("Ocp-Apim-Subscription-Key", ep_.key);
  req.header("User-Agent", "Corvane");
  return req;
}

AppError AzureSpeechClient::azure_speech_error_text(AppError error) const {
  // The code stays unauthorized here and only the wording changes. The original message is placed
  // at the end of the new one, so its details are kept.
  if (error.code == codes::unauthorized) {
    error.message = i18n::tr(texts::kAzureKeyRejected, ep_.region, error.message);
  } else if (error.message.find("(429)") != std::string::npos) {
    error.message = i18n::tr(texts::kAzureQuota, error.message);
    error.code = std::string(codes::provider);
  }
  return error;
}

Async<Result<AudioStream>> AzureSpeechClient::synthesize(std::string text, SynthesisOptions options) const {
  // Kept in a local because both the request and the error wording further down need the voice
  // actually used.
  const std::string voice = azure_voice_choice(options);
  const AzureOutputFormat format = azure_output_format(options.sample_rate);
  HttpRequest req = azure_speech_request("POST", "/cognitiveservices/v1").answer_only();
  req.header("X-Microsoft-OutputFormat", std::string(format.header));
  req.bytes(azure_ssml(text, voice, options.language, ep_.speed), "application/ssml+xml");
  auto send = http_send_checked(ep_.http, std::move(req), std::string(kAzureSpeechLabel));
  auto response = co_await std::move(send);
  if (!response) {
    AppError e = azure_speech_error_text(std::move(response).error());
    // Looks for the status in the message text again, which still works after the rewording
    // because the original message is embedded in it. A 400 for a voice outside the neural family
    // is explained as a matter of region; for a neural voice the message stays as it is.
    if (e.message.find("(400)") != std::string::npos && azure_voice_model(voice) != "neural") {
      e.message = i18n::tr(texts::kAzureMaiVoice, voice, ep_.region, e.message);
    }
    co_return e;
  }
  // Raw PCM carries no header that states its rate, so the reader is given the rate belonging to
  // the format requested above. Passing options.sample_rate instead would play at the wrong speed
  // whenever the format fell back to 24 kHz.
  co_return http_spawn_stream(std::string(kAzureSpeechLabel), std::move(response).value(), format.rate);
}

// The request does not mention the model: the full list is fetched and filtered afterwards, and a
// blank model keeps every Romanian voice.
Async<Result<std::vector<VoiceEntry>>> AzureSpeechClient::tts_voices(std::string model) const {
  HttpRequest req = azure_speech_request("GET", "/cognitiveservices/voices/list");
  req.with_timeout(std::chrono::seconds(15));
  auto send = http_send_json(ep_.http, std::move(req), std::string(kAzureSpeechLabel));
  auto answer = co_await std::move(send);
  if (!answer) co_return azure_speech_error_text(std::move(answer).error());
  std::vector<VoiceEntry> voices;
  // An answer that is not an array gives an empty list, not an error.
  if (answer->is_array()) voices = azure_voices_parse(*answer);
  co_return azure_voices_for_model(std::move(voices), std::move(model));
}

// The choices are fixed in the code, so no request is sent and the call cannot fail on the
// network.
Async<Result<std::vector<ModelEntry>>> AzureSpeechClient::tts_models() const { co_return azure_model_choices(); }

// Sorts the entries into two lists in one pass and joins them at the end, which keeps the answer's
// order within each group.
std::vector<VoiceEntry> azure_voices_parse(const json::Value& entries) {
  std::vector<VoiceEntry> primary;
  std::vector<VoiceEntry> secondary;
  if (!entries.is_array()) return primary;
  for (const auto& e : entries) {
    auto id = non_empty_string(e, "ShortName");
    // Without a ShortName there is no id to synthesise with, so the entry is dropped.
    if (!id) continue;
    const auto locale = llm_stream::string_member(e, "Locale");
    // A missing Locale compares unequal, but the voice can still qualify through its secondary
    // locales.
    const bool ro_primary = locale == std::optional<std::string>("ro-RO");
    bool ro_secondary = false;
    if (const json::Value* list = llm_stream::member(e, "SecondaryLocaleList"); list && list->is_array()) {
      for (const auto& l : *list)
        if (l.is_string() && l.get_ref<const std::string&>() == "ro-RO") ro_secondary = true;
    }
    if (!ro_primary && !ro_secondary) continue;
    VoiceEntry v;
    v.id = *id;
    // The shown name is the LocalName, else the DisplayName, else the id; empty strings count as
    // missing.
    std::string name = non_empty_string(e, "LocalName").value_or(non_empty_string(e, "DisplayName").value_or(*id));
    const std::string family = azure_voice_model(*id);
    // The suffix tells the two families apart in a list: a LocalName of Elena becomes "Elena (MAI
    // Flash)" or "Elena (MAI HD)".
    if (family == "mai-voice-2-flash") name = fmt::format("{} ({})", name, "MAI Flash");
    if (family == "mai-voice-2") name = fmt::format("{} ({})", name, "MAI HD");
    // The status is compared without regard to case, and its mark follows the family suffix, as in
    // "Elena (MAI HD) · previzualizare".
    if (auto status = llm_stream::string_member(e, "Status"); status && util::ascii_lower(*status) == "preview") {
      name += " · previzualizare";
    }
    v.name = std::move(name);
    // A voice with Romanian as a secondary locale keeps its own main locale here, for example
    // "en-US"; ro-RO is filled in only when Locale is missing or empty.
    v.language = locale && !locale->empty() ? *locale : std::string("ro-RO");
    if (auto g = non_empty_string(e, "Gender")) v.gender = util::ascii_lower(*g);
    (ro_primary ? primary : secondary).push_back(std::move(v));
  }
  // Appending after the loop puts native Romanian voices ahead of the multilingual ones.
  for (auto& v : secondary) primary.push_back(std::move(v));
  return primary;
}

// Takes the list by value because matching voices are moved out of it. No model or a blank one
// returns the list unfiltered.
std::vector<VoiceEntry> azure_voices_for_model(std::vector<VoiceEntry> voices, const std::optional<std::string>& model) {
  if (!model) return voices;
  const std::string_view m = util::trim(*model);
  if (m.empty()) return voices;
  std::vector<VoiceEntry> out;
  // The comparison is exact and case-sensitive, so an unknown model id gives an empty list.
  for (auto& v : voices)
    if (azure_voice_model(v.id) == m) out.push_back(std::move(v));
  return out;
}

// The ids are the same strings that azure_voices_for_model matches against a voice's family and
// azure_voice_choice uses to pick a default, so a change to one has to be made in all of them. The
// descriptions are translated at each call.
std::vector<ModelEntry> azure_model_choices() {
  return {model_choice_new("neural", i18n::tr(texts::kAzureModelNeural)),
          model_choice_new("mai-voice-2-flash", i18n::tr(texts::kAzureModelMaiFlash)),
          model_choice_new("mai-voice-2", i18n::tr(texts::kAzureModelMai))};
}

namespace {
const TtsObjectRegistration kAzureTts{
    "azure_speech",
    [](const AzureSpeechEndpoint& ep, const ProviderContext&) -> Result<std::shared_ptr<TextToSpeech>> {
      return std::make_shared<AzureSpeechClient>(ep);
    }};
// Registers the function rather than a finished list, so the descriptions are not translated
// during static initialisation.
const CatalogueListRegistration kAzureModels{"azure_speech", PipelineStage::tts, azure_model_choices};
}  // namespace

}  // namespace corvane
