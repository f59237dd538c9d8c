/*
 * Holds the provider names, descriptions and sentence tails in four languages and turns an
 * identifier or an optional value into text for the interface. Two tables map identifiers to text
 * records; a lookup scans one of them, and only a record that was found is translated, at the
 * moment of the call. Names fall back to the provider's own name, while descriptions come back as
 * none when the table has no row. The tails skip the tables: they pass a missing value through as
 * none and otherwise put it behind a leading space.
 */
#include "providers/texts.hpp"

#include <utility>

namespace corvane {
namespace texts {
// The texts after the key stand in the order Romanian, English, Italian, Spanish, here and in the
// entries below. The leading space belongs to the text, because the result is appended straight to
// a finished sentence. The single placeholder must stay in each language, since exactly one value
// is passed for it.
CORVANE_TEXT(kSuffixDetails, "providers.suffix.details", " Detaliu: {}", " Details: {}", " Dettagli: {}",
             " Detalles: {}");
// Appended like the details tail, so it needs its own leading space and one placeholder in each
// language.
CORVANE_TEXT(kSuffixAccount, "providers.suffix.account", " ca {}", " as {}", " come {}", " como {}");
// Just the names that contain translatable words have label texts; brand names are shown as the
// provider states them.
CORVANE_TEXT(kLabelLocalWhisper, "providers.label.local_whisper",
             "Whisper local",
             "Local Whisper",
             "Whisper locale",
             "Whisper local");
CORVANE_TEXT(kLabelLocalOpenai, "providers.label.local_openai",
             "LLM local",
             "Local LLM",
             "LLM locale",
             "LLM local");
CORVANE_TEXT(kLabelChatgpt, "providers.label.chatgpt",
             "ChatGPT (abonament)",
             "ChatGPT (subscription)",
             "ChatGPT (abbonamento)",
             "ChatGPT (suscripción)");
CORVANE_TEXT(kDescGroq, "providers.description.groq",
             "Llama rapid în cloud, Whisper",
             "Fast Llama in the cloud, Whisper",
             "Llama veloce nel cloud, Whisper",
             "Llama rápido en la nube, Whisper");
CORVANE_TEXT(kDescRime, "providers.description.rime",
             "Voci expresive Coda și Mist · fără română (engleză, spaniolă, franceză, germană și altele)",
             "Expressive Coda and Mist voices · no Romanian (English, Spanish, French, German and others)",
             "Voci espressive Coda e Mist · senza rumeno (inglese, spagnolo, francese, tedesco e altre)",
             "Voces expresivas Coda y Mist · sin rumano (inglés, español, francés, alemán y otros)");
// The description is the only place here that says the provider is unavailable. The lookup treats
// this row like the others, so callers can't tell the state from the result except by its wording.
CORVANE_TEXT(kDescHume, "providers.description.hume",
             "Indisponibil: Hume a oprit API-ul de voce Octave pe 13 nov. 2026",
             "Unavailable: Hume shut down the Octave voice API on 13 Nov 2026",
             "Non disponibile: Hume ha chiuso l'API vocale Octave il 13 nov. 2026",
             "No disponible: Hume cerró la API de voz Octave el 13 nov. 2026");
CORVANE_TEXT(kDescNeets, "providers.description.neets",
             "Indisponibil: serviciul și documentația nu mai răspund (nov. 2026)",
             "Unavailable: the service and its docs no longer respond (Nov 2026)",
             "Non disponibile: il servizio e la documentazione non rispondono più (nov. 2026)",
             "No disponible: el servicio y la documentación ya no responden (nov. 2026)");
CORVANE_TEXT(kDescOpenai, "providers.description.openai",
             "GPT, transcriere și voce",
             "GPT, transcription and voice",
             "GPT, trascrizione e voce",
             "GPT, transcripción y voz");
CORVANE_TEXT(kDescGemini, "providers.description.gemini",
             "Gemini Flash, transcriere și voce (aceeași cheie)",
             "Gemini Flash, transcription and voice (same key)",
             "Gemini Flash, trascrizione e voce (stessa chiave)",
             "Gemini Flash, transcripción y voz (la misma clave)");
CORVANE_TEXT(kDescGladia, "providers.description.gladia",
             "Transcriere Solaria în timp real, peste 100 de limbi, inclusiv româna",
             "Real-time Solaria transcription, over 100 languages including Romanian",
             "Trascrizione Solaria in tempo reale, oltre 100 lingue, rumeno incluso",
             "Transcripción Solaria en tiempo real, más de 100 idiomas, rumano incluido");
CORVANE_TEXT(kDescSoniox, "providers.description.soniox",
             "Transcriere în timp real, peste 60 de limbi, inclusiv româna",
             "Real-time transcription, over 60 languages including Romanian",
             "Trascrizione in tempo reale, oltre 60 lingue, rumeno incluso",
             "Transcripción en tiempo real, más de 60 idiomas, rumano incluido");
CORVANE_TEXT(kDescSarvam, "providers.description.sarvam",
             "Voce și transcriere pentru limbile Indiei · fără română",
             "Voice and transcription for Indian languages · no Romanian",
             "Voce e trascrizione per le lingue dell'India · senza rumeno",
             "Voz y transcripción para los idiomas de la India · sin rumano");
// This identifier has both a label and a description, kept in separate tables; renaming the
// identifier means changing both rows.
CORVANE_TEXT(kDescChatgpt, "providers.description.chatgpt",
             "Modelele GPT din abonamentul ChatGPT Plus sau Pro, fără cheie API",
             "GPT models from your ChatGPT Plus or Pro subscription, no API key",
             "I modelli GPT dell'abbonamento ChatGPT Plus o Pro, senza chiave API",
             "Los modelos GPT de la suscripción ChatGPT Plus o Pro, sin clave API");
CORVANE_TEXT(kDescDeepseek, "providers.description.deepseek",
             "DeepSeek V4 Flash și Pro",
             "DeepSeek V4 Flash and Pro",
             "DeepSeek V4 Flash e Pro",
             "DeepSeek V4 Flash y Pro");
CORVANE_TEXT(kDescDeepgram, "providers.description.deepgram",
             "STT și TTS · vocile (TTS) fără română",
             "STT and TTS · voices (TTS) without Romanian",
             "STT e TTS · voci (TTS) senza rumeno",
             "STT y TTS · voces (TTS) sin rumano");
CORVANE_TEXT(kDescCartesia, "providers.description.cartesia",
             "Voci Sonic cu latență mică, 44 de limbi, inclusiv româna",
             "Low-latency Sonic voices, 44 languages including Romanian",
             "Voci Sonic a bassa latenza, 44 lingue, rumeno incluso",
             "Voces Sonic de baja latencia, 44 idiomas, rumano incluido");
CORVANE_TEXT(kDescElevenlabs, "providers.description.elevenlabs",
             "Voci naturale",
             "Natural voices",
             "Voci naturali",
             "Voces naturales");
// Plain prose with prices and conditions in it: a change to one of them has to be made in all four
// languages, as nothing ties the figures together.
CORVANE_TEXT(kDescAicoustics, "providers.description.aicoustics",
             "Curățarea zgomotului înainte de transcriere. În curând: cere biblioteca lor nativă cu licență și contorizare online (de la 135 $/lună după 30 de zile de probă); API-ul cloud lucrează doar pe fișiere, nu în timp real",
             "Noise cleanup before transcription. Coming soon: it requires their licensed native library with online metering (from $135/month after a 30-day trial); the cloud API works only on files, not in real time",
             "Pulizia del rumore prima della trascrizione. In arrivo: richiede la loro libreria nativa con licenza e conteggio online (da 135 $/mese dopo 30 giorni di prova); l'API cloud lavora solo su file, non in tempo reale",
             "Limpieza del ruido antes de la transcripción. Próximamente: requiere su biblioteca nativa con licencia y medición en línea (desde 135 $/mes tras 30 días de prueba); la API en la nube solo trabaja con archivos, no en tiempo real");
CORVANE_TEXT(kDescLocalPiper, "providers.description.local_piper",
             "Voci românești Piper, descărcate",
             "Romanian Piper voices, downloaded",
             "Voci rumene Piper, scaricate",
             "Voces rumanas Piper, descargadas");
CORVANE_TEXT(kDescAzureSpeech, "providers.description.azure_speech",
             "Voci neurale românești, ieftine (cheie + regiune)",
             "Affordable Romanian neural voices (key + region)",
             "Voci neurali rumene economiche (chiave + regione)",
             "Voces neuronales rumanas económicas (clave + región)");
CORVANE_TEXT(kDescLocalOpenai, "providers.description.local_openai",
             "Ollama, LM Studio sau alt server compatibil OpenAI",
             "Ollama, LM Studio or another OpenAI-compatible server",
             "Ollama, LM Studio o un altro server compatibile con OpenAI",
             "Ollama, LM Studio u otro servidor compatible con OpenAI");
// The counts of voices and languages are written into the text, not computed from a voice list, so
// they must be edited by hand when the list changes.
CORVANE_TEXT(kDescLocalKokoro, "providers.description.local_kokoro",
             "54 de voci Kokoro în 9 limbi, fără română, descărcate",
             "54 Kokoro voices in 9 languages, no Romanian, downloaded",
             "54 voci Kokoro in 9 lingue, senza rumeno, scaricate",
             "54 voces Kokoro en 9 idiomas, sin rumano, descargadas");
CORVANE_TEXT(kDescLocalWhisper, "providers.description.local_whisper",
             "whisper.cpp integrat, modele descărcate",
             "Built-in whisper.cpp, downloaded models",
             "whisper.cpp integrato, modelli scaricati",
             "whisper.cpp integrado, modelos descargados");
CORVANE_TEXT(kDescLocalSupertonic, "providers.description.local_supertonic",
             "10 voci românești Supertonic 3, descărcate",
             "10 Romanian Supertonic 3 voices, downloaded",
             "10 voci rumene Supertonic 3, scaricate",
             "10 voces rumanas Supertonic 3, descargadas");
// A product name reads the same in each language, but all four positions are still filled.
CORVANE_TEXT(kDescAnthropic, "providers.description.anthropic",
             "Claude",
             "Claude",
             "Claude",
             "Claude");
}  // namespace texts

namespace {

// The rows hold addresses of the text records rather than translated strings. Translation
// therefore happens on each lookup, and a change of interface language shows at the next call
// without rebuilding the table.
const std::pair<std::string_view, const i18n::Text*> kLabels[] = {
    {"local_whisper", &texts::kLabelLocalWhisper},
    {"local_openai", &texts::kLabelLocalOpenai},
    {"chatgpt", &texts::kLabelChatgpt},
};

// Adding a description takes two steps: the text record above and a row here. A record without a
// row is never found, and its provider simply shows no description. Row order matters only if an
// identifier appears twice, in which case the first one wins.
const std::pair<std::string_view, const i18n::Text*> kDescriptions[] = {
    {"groq", &texts::kDescGroq},
    {"rime", &texts::kDescRime},
    {"hume", &texts::kDescHume},
    {"neets", &texts::kDescNeets},
    {"openai", &texts::kDescOpenai},
    {"gemini", &texts::kDescGemini},
    {"gladia", &texts::kDescGladia},
    {"soniox", &texts::kDescSoniox},
    {"sarvam", &texts::kDescSarvam},
    {"chatgpt", &texts::kDescChatgpt},
    {"deepseek", &texts::kDescDeepseek},
    {"deepgram", &texts::kDescDeepgram},
    {"cartesia", &texts::kDescCartesia},
    {"elevenlabs", &texts::kDescElevenlabs},
    {"aicoustics", &texts::kDescAicoustics},
    {"local_piper", &texts::kDescLocalPiper},
    {"azure_speech", &texts::kDescAzureSpeech},
    {"local_openai", &texts::kDescLocalOpenai},
    {"local_kokoro", &texts::kDescLocalKokoro},
    {"local_whisper", &texts::kDescLocalWhisper},
    {"local_supertonic", &texts::kDescLocalSupertonic},
    {"anthropic", &texts::kDescAnthropic},
};

// Taking the array by reference lets the compiler deduce its length, so one function serves both
// tables and no size has to be kept in step when rows are added. The scan is linear, which is
// enough for tables this short. The pointer returned refers to a record at namespace scope, so it
// stays valid after the call.
template <std::size_t N>
const i18n::Text* find(const std::pair<std::string_view, const i18n::Text*> (&table)[N], std::string_view id) {
  for (const auto& [key, text] : table) {
    // Compares the whole identifier, case included: "Groq" or "groq " doesn't find "groq".
    if (key == id) return text;
  }
  // Null means "no row", and both callers test for it before they dereference.
  return nullptr;
}

}  // namespace

// With the interface in English, "local_openai" gives "Local LLM" whatever own_name holds, while
// "groq" has no row in the label table and gives own_name back.
std::string provider_label(std::string_view id, std::string_view own_name) {
  if (const i18n::Text* t = find(kLabels, id)) return i18n::tr(*t);
  // The view is copied into a string of its own, so the result doesn't depend on how long the
  // caller's text lives.
  return std::string(own_name);
}

// Delegates to the overload above, so both forms follow the same fallback rule.
std::string provider_label(const ProviderDescriptor& provider) { return provider_label(provider.id, provider.name); }

// Unlike a label, a description has no substitute: an unknown identifier gives none rather than an
// empty string, and the caller can leave the line out.
std::optional<std::string> provider_description(std::string_view id) {
  if (const i18n::Text* t = find(kDescriptions, id)) return i18n::tr(*t);
  return std::nullopt;
}

std::optional<std::string> provider_description(const ProviderDescriptor& provider) {
  return provider_description(provider.id);
}

namespace {
// Shared by the two translated tails. Only a missing value gives none; an empty string counts as a
// value and still produces the surrounding words, so an empty detail becomes " Details: " in
// English.
std::optional<std::string> suffix(const i18n::Text& text, const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  // The value fills the text's one placeholder.
  return i18n::tr(text, *value);
}
}  // namespace

// In English, the detail "expired" gives " Details: expired", ready to follow a sentence without
// further spacing.
std::optional<std::string> error_with_details(const std::optional<std::string>& detail) {
  return suffix(texts::kSuffixDetails, detail);
}

// Only a space is added, so there is nothing to translate and no text record is involved.
// "expired" gives " expired", and an empty detail gives a single space.
std::optional<std::string> error_detail_wrap(const std::optional<std::string>& detail) {
  if (!detail) return std::nullopt;
  return " " + *detail;
}

// The account "team" gives " as team" in English and " come team" in Italian; with no account the
// sentence is left without this part.
std::optional<std::string> account_as_suffix(const std::optional<std::string>& account) {
  return suffix(texts::kSuffixAccount, account);
}

}  // namespace corvane
