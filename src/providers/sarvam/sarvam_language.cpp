/*
 * Maps a language tag to the code sent with a transcription, or refuses it with a translated
 * error, so that SarvamStt can stop before building a request.
 */
#include "providers/sarvam/sarvam_language.hpp"

#include <array>

#include "base/app_error.hpp"
#include "providers/http/base_url.hpp"

namespace corvane {

CORVANE_TEXT(kSarvamLanguageUnsupported, "providers/sarvam.language_unsupported",
             "Sarvam AI nu transcrie limba „{}”: are doar limbile Indiei și engleza. Alege alt furnizor în etapa "
             "„Ascultă” (pentru română: Whisper, Deepgram nova-3, Gladia sau Soniox).",
             "Sarvam AI doesn't transcribe “{}”: it only has Indian languages and English. Choose another provider in "
             "the “Listens” stage (for Romanian: Whisper, Deepgram nova-3, Gladia or Soniox).",
             "Sarvam AI non trascrive la lingua «{}»: ha solo le lingue indiane e l'inglese. Scegli un altro fornitore "
             "nella fase «Ascolta» (per il rumeno: Whisper, Deepgram nova-3, Gladia o Soniox).",
             "Sarvam AI no transcribe el idioma «{}»: solo tiene los idiomas de la India y el inglés. Elige otro "
             "proveedor en la fase «Escucha» (para el rumano: Whisper, Deepgram nova-3, Gladia o Soniox).");

Result<std::string> sarvam_stt_language_check(const std::optional<std::string_view>& tag) {
  if (!tag) return std::string("unknown");
  std::string code = language_primary_code(*tag);
  // Must come before the search, since the table holds only "od": "or" becomes "od" and is
  // returned as "od-IN".
  if (code == "or") code = "od";
  // The size has to match the number of entries. A larger one would add empty codes at the end,
  // and an empty language code would then match and return "-IN".
  static constexpr std::array<std::string_view, 23> kLanguages = {
      "as", "bn", "en", "gu", "hi", "kn", "ks", "ml", "mr", "ne", "od", "pa",
      "sa", "sd", "ta", "te", "ur", "brx", "doi", "kok", "mai", "mni", "sat",
  };
  for (auto l : kLanguages)
    if (l == code) return code + "-IN";
  // The message shows the tag as the caller gave it, not the shortened code.
  return app_error_new(codes::provider, i18n::tr(kSarvamLanguageUnsupported, *tag));
}

}  // namespace corvane
