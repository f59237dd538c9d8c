/*
 * Tells embedding models from chat models by plain substring tests on names and families; neither
 * function keeps state.
 */
#include "providers/local_helpers.hpp"

#include "util/text.hpp"

namespace corvane {

bool embedding_model_family(const local_models::OllamaModel& model) {
  const std::string name = util::ascii_lower(model.name);
  if (name.find("embed") != std::string::npos) return true;
  // "bge" counts only at the start, "minilm" anywhere: "BGE-M3" and "all-MiniLM" both match once
  // lower-cased.
  if (name.starts_with("bge") || name.find("minilm") != std::string::npos) return true;
  auto bert = [](const std::string& family) { return util::ascii_lower(family).find("bert") != std::string::npos; };
  if (bert(model.details.family)) return true;
  if (model.details.families) {
    for (const auto& f : *model.details.families) {
      if (bert(f)) return true;
    }
  }
  return false;
}

std::vector<std::string> ollama_models_collect(const json::Value& data) {
  std::vector<std::string> out;
  if (!data.is_array()) return out;
  for (const auto& element : data) {
    if (!element.is_object()) continue;
    auto id = element.find("id");
    // An entry without a text id is skipped, so one odd record doesn't cost the rest of the list.
    if (id == element.end() || !id->is_string()) continue;
    const auto& name = id->get_ref<const std::string&>();
    if (name.find("embed") == std::string::npos) out.push_back(name);
  }
  return out;
}

}  // namespace corvane
