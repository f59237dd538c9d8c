/*
 * Supplies the fixed voice and language tables of the Kokoro and Supertonic speech engines and
 * turns them into the entries a voice list shows. A Kokoro entry is worked out from its id alone,
 * by helpers that return no value when a letter is unknown. A Supertonic entry has no table behind
 * it: a loop counter yields its id, gender and label. The tables are compile-time constants with
 * static storage, so the spans handed out stay valid for the whole run and need no locking.
 */
#include "local_models/voice_tables.hpp"

#include <array>

#include <fmt/format.h>

#include "i18n/text.hpp"

namespace corvane::local_models {
// The texts stand in the order Romanian, English, Italian, Spanish. The placeholder takes a number
// from 1 to 5, counted separately for each gender.
CORVANE_TEXT(kSupertonicFemale, "local_models.supertonic_female",
             "Voce feminină {}", "Female voice {}", "Voce femminile {}", "Voz femenina {}");
CORVANE_TEXT(kSupertonicMale, "local_models.supertonic_male",
             "Voce masculină {}", "Male voice {}", "Voce maschile {}", "Voz masculina {}");

namespace {

// Sorting this table or inserting into its middle would shift speaker ids. That is why em_santa
// sits last, at position 53, and not beside em_alex at 29.
constexpr std::array<std::string_view, 54> kKokoro = {
    "af_alloy",   "af_aoede",  "af_bella",    "af_heart",      "af_jessica", "af_kore",     "af_nicole",
    "af_nova",    "af_river",  "af_sarah",    "af_sky",        "am_adam",    "am_echo",     "am_eric",
    "am_fenrir",  "am_liam",   "am_michael",  "am_onyx",       "am_puck",    "am_santa",    "bf_alice",
    "bf_emma",    "bf_isabella", "bf_lily",   "bm_daniel",     "bm_fable",   "bm_george",   "bm_lewis",
    "ef_dora",    "em_alex",   "ff_siwis",    "hf_alpha",      "hf_beta",    "hm_omega",    "hm_psi",
    "if_sara",    "im_nicola", "jf_alpha",    "jf_gongitsune", "jf_nezumi",  "jf_tebukuro", "jm_kumo",
    "pf_dora",    "pm_alex",   "pm_santa",    "zf_xiaobei",    "zf_xiaoni",  "zf_xiaoxiao", "zf_xiaoyi",
    "zm_yunjian", "zm_yunxi",  "zm_yunxia",   "zm_yunyang",    "em_santa",
};

constexpr std::array<std::string_view, 31> kSupertonicLanguages = {
    "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
    "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi",
};

// The length check comes first because id[1] must exist before it is read.
std::optional<std::string> gender_of(std::string_view id) {
  if (id.size() < 2) return std::nullopt;
  if (id[1] == 'f') return "female";
  if (id[1] == 'm') return "male";
  return std::nullopt;
}

}  // namespace

std::span<const std::string_view> kokoro_voice_ids() { return kKokoro; }

std::string kokoro_voice_name(std::string_view voice_id) {
  // An id without an underscore is used whole, and with several underscores the split is at the
  // first.
  const auto underscore = voice_id.find('_');
  return capitalize_first(underscore == std::string_view::npos ? voice_id : voice_id.substr(underscore + 1));
}

std::optional<std::string> kokoro_voice_language(std::string_view voice_id) {
  // Calling front() on an empty view is undefined, so the empty id leaves here.
  if (voice_id.empty()) return std::nullopt;
  switch (voice_id.front()) {
    case 'a': return "en-US";
    case 'b': return "en-GB";
    case 'e': return "es-ES";
    case 'f': return "fr-FR";
    case 'h': return "hi-IN";
    case 'i': return "it-IT";
    case 'j': return "ja-JP";
    case 'p': return "pt-BR";
    case 'z': return "zh-CN";
    default: return std::nullopt;
  }
}

std::vector<VoiceInfo> kokoro_voice_options() {
  std::vector<VoiceInfo> out;
  out.reserve(kKokoro.size());
  for (auto id : kKokoro)
    out.push_back(
        VoiceInfo{std::string(id), kokoro_voice_name(id), kokoro_voice_language(id), gender_of(id), std::nullopt});
  return out;
}

std::vector<VoiceInfo> supertonic_voice_options() {
  std::vector<VoiceInfo> out;
  out.reserve(10);
  // For i = 7 the id is "7", the gender male and the label number 7 % 5 + 1 = 3. Labels are
  // translated while the list is built, so a list kept across a change of interface language keeps
  // its old names.
  for (int i = 0; i < 10; ++i) {
    const bool female = i < 5;
    out.push_back(VoiceInfo{std::to_string(i),
                            i18n::tr(female ? kSupertonicFemale : kSupertonicMale, i % 5 + 1), "ro-RO",
                            std::string(female ? "female" : "male"), std::nullopt});
  }
  return out;
}

std::span<const std::string_view> supertonic_languages() { return kSupertonicLanguages; }

}  // namespace corvane::local_models
