/*
 * Keeps the constant provider table and answers questions about it by id. Parsing wraps the plain
 * lookup and turns a miss into an error; the key check builds on parsing and then refuses
 * providers that take no key. Descriptors are handed out as pointers into the table, so nothing is
 * copied or freed.
 */
#include "providers/ids.hpp"

#include "providers/texts.hpp"

namespace corvane {
namespace texts {
CORVANE_TEXT(kProviderSubject, "providers.subject",
             "Furnizorul „{}”", "The provider “{}”", "Il fornitore «{}»", "El proveedor «{}»");
CORVANE_TEXT(kProviderChatgptNoKey, "providers.chatgpt_no_key",
             "ChatGPT se conectează cu contul tău („Conectează-te cu ChatGPT”), nu cu o cheie API.",
             "ChatGPT connects with your account (“Connect with ChatGPT”), not with an API key.",
             "ChatGPT si collega con il tuo account («Collegati con ChatGPT»), non con una chiave API.",
             "ChatGPT se conecta con tu cuenta («Conéctate con ChatGPT»), no con una clave API.");
CORVANE_TEXT(kProviderRunsLocally, "providers.runs_locally",
             "{} rulează local și nu folosește cheie API.",
             "{} runs locally and doesn't use an API key.",
             "{} gira in locale e non usa una chiave API.",
             "{} se ejecuta en local y no usa clave API.");
}  // namespace texts

namespace {

using G = ProviderGroup;
using A = ProviderAuth;
// Y and N fill the flag columns of the table below, whose rows are matched to the descriptor's
// fields by position. Neighbouring flags are all bool, so two swapped values still compile. In the
// groq row, Y, Y, N, N, Y means llm and stt but no tts, offered now, key required. The array size
// must follow the number of rows: too small does not compile, too large adds descriptors with an
// empty id.
constexpr bool Y = true;
constexpr bool N = false;

// clang-format off
constexpr std::array<ProviderDescriptor, 22> kCatalogue{{
  // key_url, id, name, group, auth, {stt, tts without Romanian}, llm, stt, tts, coming_soon, requires_key
  {"https://platform.openai.com/api-keys", "openai", "OpenAI", G::llm, A::api_key, {N, N}, Y, Y, Y, N, Y},
  {"https://console.anthropic.com/settings/keys", "anthropic", "Anthropic", G::llm, A::api_key, {N, N}, Y, N, N, N, Y},
  {"https://aistudio.google.com/app/apikey", "gemini", "Google Gemini", G::llm, A::api_key, {N, N}, Y, Y, Y, N, Y},
  {std::nullopt, "chatgpt", "ChatGPT (abonament)", G::llm, A::chatgpt, {N, N}, Y, N, N, N, N},
  {"https://console.groq.com/keys", "groq", "Groq", G::llm, A::api_key, {N, N}, Y, Y, N, N, Y},
  {"https://platform.deepseek.com/api_keys", "deepseek", "DeepSeek", G::llm, A::api_key, {N, N}, Y, N, N, N, Y},
  {"https://console.deepgram.com/", "deepgram", "Deepgram", G::voice, A::api_key, {N, Y}, N, Y, Y, N, Y},
  {"https://elevenlabs.io/app/settings/api-keys", "elevenlabs", "ElevenLabs", G::voice, A::api_key, {N, N}, N, N, Y, N, Y},
  {"https://play.cartesia.ai/keys", "cartesia", "Cartesia", G::voice, A::api_key, {N, N}, N, N, Y, N, Y},
  {"https://portal.azure.com/#create/Microsoft.CognitiveServicesSpeechServices", "azure_speech", "Azure Speech", G::voice, A::api_key, {N, N}, N, N, Y, N, Y},
  {"https://app.gladia.io/apikeys", "gladia", "Gladia", G::voice, A::api_key, {N, N}, N, Y, N, N, Y},
  {"https://console.soniox.com/", "soniox", "Soniox", G::voice, A::api_key, {N, N}, N, Y, N, N, Y},
  {"https://app.rime.ai/tokens", "rime", "Rime", G::voice, A::api_key, {N, Y}, N, N, Y, N, Y},
  {"https://dashboard.sarvam.ai/", "sarvam", "Sarvam AI", G::voice, A::api_key, {Y, Y}, N, Y, Y, N, Y},
  {std::nullopt, "hume", "Hume AI", G::voice, A::api_key, {N, N}, N, N, Y, Y, Y},
  {std::nullopt, "neets", "Neets.ai", G::voice, A::api_key, {N, N}, N, N, Y, Y, Y},
  {std::nullopt, "aicoustics", "AI-Coustics", G::noise, A::api_key, {N, N}, N, N, N, Y, Y},
  {std::nullopt, "local_openai", "LLM local", G::local, A::none, {N, N}, Y, N, N, N, N},
  {std::nullopt, "local_whisper", "Whisper local", G::local, A::none, {N, N}, N, Y, N, N, N},
  {std::nullopt, "local_piper", "Piper", G::local, A::none, {N, N}, N, N, Y, N, N},
  {std::nullopt, "local_supertonic", "Supertonic", G::local, A::none, {N, N}, N, N, Y, N, N},
  {std::nullopt, "local_kokoro", "Kokoro", G::local, A::none, {N, Y}, N, N, Y, N, N},
}};
// clang-format on

}  // namespace

// The returned views point at string literals, so callers may keep them without copying.
std::string_view provider_group_text(ProviderGroup g) {
  switch (g) {
    case ProviderGroup::llm: return "llm";
    case ProviderGroup::voice: return "voice";
    case ProviderGroup::noise: return "noise";
    case ProviderGroup::local: return "local";
  }
  // Reached when `g` matches no case, such as a number cast to the enum; the caller still gets a
  // usable word.
  return "llm";
}

std::string_view provider_auth_text(ProviderAuth a) {
  switch (a) {
    case ProviderAuth::api_key: return "api_key";
    case ProviderAuth::chatgpt: return "chatgpt";
    case ProviderAuth::none: return "none";
  }
  return "api_key";
}

// The span refers to a constant with static storage, so it stays valid for the whole run.
std::span<const ProviderDescriptor> provider_catalogue() { return kCatalogue; }

// Scans the rows in order and returns the first match, so ids must be unique for each row to be
// reachable. An unknown or empty id gives nullptr.
const ProviderDescriptor* provider_lookup(std::string_view id) {
  for (const auto& d : kCatalogue) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

Result<const ProviderDescriptor*> provider_id_parse(std::string_view id) {
  if (const ProviderDescriptor* d = provider_lookup(id)) return d;
  return app_error_not_found(i18n::tr(texts::kProviderSubject, id));
}

// The order of the tests decides which refusal the user reads, since one row can meet several
// conditions.
Result<const ProviderDescriptor*> provider_key_check(std::string_view id) {
  // An unknown id leaves here with the `not_found` error, so `d` is not null below.
  CV_TRY(d, provider_id_parse(id));
  // Tested before `requires_key`, because "hume" has both flags set and would otherwise be
  // accepted.
  if (d->coming_soon) return app_error_coming_soon(provider_label(*d));
  // Tested before the last return: "chatgpt" has `requires_key` off and would otherwise be
  // reported as running locally.
  if (d->auth == ProviderAuth::chatgpt) return app_error_invalid_input(i18n::tr(texts::kProviderChatgptNoKey));
  if (d->requires_key) return d;
  // What remains are the rows without a key, at present the local ones. A new remote provider with
  // `requires_key` off would also get this message, so it needs its own test above.
  return app_error_invalid_input(i18n::tr(texts::kProviderRunsLocally, provider_label(*d)));
}

}  // namespace corvane
