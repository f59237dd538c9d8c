/*
 * Returns a ready-made warning when a transcription model is known not to serve a language, and
 * nothing otherwise. The model id is trimmed and lower-cased, then sorted into English-only,
 * multilingual with a fixed list, or older families without Romanian. The matching reason and an
 * advice are set into one translated sentence. A model that fits no case passes without a warning.
 */
#include "providers/voice/deepgram_hint.hpp"

#include <array>

#include "util/text.hpp"

namespace corvane {

// The placeholders are model, reason and advice. No space follows the full stop here, so the
// advice texts begin with one.
CORVANE_TEXT(kDeepgramHintFrame, "providers/voice.deepgram_hint",
             "Modelul Deepgram „{}” {}.{}",
             "The Deepgram model “{}” {}.{}",
             "Il modello Deepgram «{}» {}.{}",
             "El modelo de Deepgram «{}» {}.{}");
CORVANE_TEXT(kDeepgramReasonEnglishOnly, "providers/voice.deepgram_english_only",
             "acceptă doar engleza",
             "only supports English",
             "supporta solo l'inglese",
             "solo admite el inglés");
CORVANE_TEXT(kDeepgramReasonLanguage, "providers/voice.deepgram_language",
             "nu acceptă limba „{}”",
             "doesn't support “{}”",
             "non supporta la lingua «{}»",
             "no admite el idioma «{}»");
CORVANE_TEXT(kDeepgramAdvicePlain, "providers/voice.deepgram_advice",
             " Folosește nova-3.",
             " Use nova-3.",
             " Usa nova-3.",
             " Usa nova-3.");
CORVANE_TEXT(kDeepgramAdviceRomanian, "providers/voice.deepgram_advice_ro",
             " Pentru română folosește nova-3 (sau nova-2); Deepgram nu are un model de telefonie pentru română.",
             " For Romanian use nova-3 (or nova-2); Deepgram has no phone model for Romanian.",
             " Per il rumeno usa nova-3 (o nova-2); Deepgram non ha un modello per il telefono in rumeno.",
             " Para el rumano usa nova-3 (o nova-2); Deepgram no tiene un modelo para teléfono en rumano.");

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool english_only(std::string_view m) {
  // These four ids must be let through first, because "nova-3-general" would otherwise match the
  // "nova-3-" prefix below.
  if (m == "nova-3" || m == "nova-2" || m == "nova-3-general" || m == "nova-2-general") return false;
  return m.find("phonecall") != std::string_view::npos || m == "nova" || starts_with(m, "nova-3-") ||
         starts_with(m, "nova-2-") || starts_with(m, "nova-general") || m == "flux-general-en";
}

}  // namespace

std::optional<std::string> deepgram_model_hint(std::string_view model, std::optional<std::string_view> language) {
  // The language is compared exactly, so callers pass a bare code such as "ro"; "ro-RO" would miss
  // the Romanian cases.
  if (!language || *language == "en") return std::nullopt;
  const std::string m = util::ascii_lower(util::trim(model));
  std::string reason;
  if (english_only(m)) {
    reason = i18n::tr(kDeepgramReasonEnglishOnly);
  } else if (m == "flux-general-multi") {
    static constexpr std::array<std::string_view, 10> kMulti = {"en", "es", "fr", "de", "hi",
                                                                "ru", "pt", "ja", "it", "nl"};
    bool served = false;
    for (auto l : kMulti) served = served || l == *language;
    if (served) return std::nullopt;
    reason = i18n::tr(kDeepgramReasonLanguage, *language);
  } else if (*language == "ro" && (starts_with(m, "enhanced") || starts_with(m, "base"))) {
    reason = i18n::tr(kDeepgramReasonLanguage, *language);
  } else {
    return std::nullopt;
  }
  // For "nova-2-phonecall" and "ro" the English sentence starts: The Deepgram model
  // “nova-2-phonecall” only supports English. For Romanian use nova-3 (or nova-2).
  const std::string advice = i18n::tr(*language == "ro" ? kDeepgramAdviceRomanian : kDeepgramAdvicePlain);
  return i18n::tr(kDeepgramHintFrame, model, reason, advice);
}

}  // namespace corvane
