/*
 * Builds stage configurations and voice entries as new values, and answers two small questions
 * about language codes and texts. The builders that start from a base copy it whole and then
 * overwrite a few fields, so the base stays untouched and its other fields carry over.
 */
#include "providers/stage_builders.hpp"

#include "providers/http/base_url.hpp"

namespace corvane {

StageConfig local_stage_config(std::string provider, std::string model, std::optional<std::string> voice) {
  return StageConfig{StageKind::local, std::move(provider), std::move(model), std::move(voice)};
}

StageConfig neural_stage_config(const StageConfig& base, std::optional<std::string> voice) {
  StageConfig out = base;
  // Model and voice change together: with no voice given, the base's voice is dropped too.
  out.model = "neural";
  out.voice = std::move(voice);
  return out;
}

StageConfig stage_config_with_voice(const StageConfig& base, std::optional<std::string> voice) {
  StageConfig out = base;
  out.voice = std::move(voice);
  return out;
}

bool language_code_matches(std::string_view code, std::string_view tag) {
  return language_primary_code(tag) == code;
}

bool text_differs(std::string_view a, std::string b) { return a != b; }

VoiceEntry romanian_voice_entry(std::string id, std::string name, std::string gender) {
  return VoiceEntry{std::move(id), std::move(name), std::string("ro-RO"), std::move(gender), std::nullopt};
}

}  // namespace corvane
