/*
 * Answers whether a model or voice is installed, by exact id or by language; the language test
 * compares primary subtags only, so region is ignored.
 */
#include "models/local_models/piper_voices.hpp"

#include <algorithm>

namespace corvane::local_models {

bool installed_model_present(const std::vector<std::string>& models, std::string_view requested) {
  return std::find(models.begin(), models.end(), requested) != models.end();
}

bool installed_voice_present(const std::vector<InstalledVoice>& voices, std::string_view requested) {
  return std::any_of(voices.begin(), voices.end(),
                     [&](const InstalledVoice& v) { return v.id == requested; });
}

bool installed_voice_for_language(const std::vector<InstalledVoice>& voices, AgentLanguage language) {
  if (voices.empty()) return false;
  // Automatic language accepts any installed voice, even one without a language.
  if (language == AgentLanguage::auto_) return true;
  std::string_view tag = json::enum_text(language);  // "ro-RO" → "ro"
  std::string_view code = tag.substr(0, tag.find('-'));
  for (const auto& v : voices) {
    if (!v.language) continue;
    std::string_view voice_tag = *v.language;
    // With no separator the whole tag is taken: "ro_RO", "RO-ro" and "ro" all end up as "ro".
    std::string primary(voice_tag.substr(0, voice_tag.find_first_of("-_")));
    for (char& c : primary) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Three-letter tags such as "ron" don't match.
    if (primary.size() == 2 && primary == code) return true;
  }
  return false;
}

}  // namespace corvane::local_models
