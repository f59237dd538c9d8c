#pragma once
// The built-in model catalogue: the model choices offered for a provider and
// a stage when the provider can't be asked, with a short description in the
// interface language, and the base a provider's own list is laid over. Also
// the listing of a provider's models for one stage, which asks the provider
// and falls back to the catalogue.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/enums.hpp"
#include "providers/provider.hpp"

namespace corvane {

class ProviderHub;

// The catalogue list of the pair in its order, descriptions in the current
// interface language; empty for a pair without one. Lists held by a
// provider's own client come from the list that client registered.
std::vector<ModelEntry> provider_model_list(std::string_view provider, PipelineStage stage);

// A catalogue entry: the id as name, the description (none when empty),
// source static.
ModelEntry model_choice_new(std::string_view id, std::string description);

// The provider's fetched list laid over the catalogue: the catalogue when
// nothing was fetched; the fetched list as it came for `chatgpt`; otherwise
// the catalogue entries the provider still offers (its name and source, the
// catalogue's description) in catalogue order — for `deepgram` speech-to-text
// every catalogue entry — then the provider's other entries in its order.
std::vector<ModelEntry> model_catalogue_merge(std::string_view provider, PipelineStage stage,
                                              std::vector<ModelEntry> fetched);
inline std::vector<ModelEntry> provider_models_merge(std::string_view provider, PipelineStage stage,
                                                     std::vector<ModelEntry> fetched) {
  return model_catalogue_merge(provider, stage, std::move(fetched));
}

// "1 model available", "{n} models available", Romanian "{n} de modele
// disponibile" when the last two digits are 00 or 20..99 (n not 0).
std::string model_count_text(std::uint64_t count);

// The models a provider offers for one stage: `not_found` for an id outside
// the catalogue; empty when the provider lacks the stage (no client built);
// otherwise the provider's own list merged with the catalogue. When building
// the client or listing fails, the catalogue answers (and the failure is
// logged) unless it is empty, then the error does.
Async<Result<std::vector<ModelEntry>>> provider_models_for_stage(const ProviderHub& hub, ProviderContext ctx,
                                                                 std::string id, PipelineStage stage);

// A model list held by a provider's client, joined to the catalogue with one
// registration in the client's source file:
//   static const CatalogueListRegistration kReg{"rime", PipelineStage::tts, rime_model_list};
using CatalogueListFn = std::vector<ModelEntry> (*)();
void provider_model_list_register(std::string provider, PipelineStage stage, CatalogueListFn list);
struct CatalogueListRegistration {
  CatalogueListRegistration(std::string_view provider, PipelineStage stage, CatalogueListFn list) {
    provider_model_list_register(std::string(provider), stage, list);
  }
};

}  // namespace corvane
