#include "providers/local_helpers.hpp"

#include "util/text.hpp"

namespace corvane {

bool embedding_model_family(const local_models::OllamaModel& model) {
  const std::string name = util::ascii_lower(model.name);
  if (name.find("embed") != std::string::npos) return true;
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

}  // namespace corvane
