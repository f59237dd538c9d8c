#pragma once
// One paragraph that says why a stage can't run and what to do about it,
// for errors shown where no stage card is at hand (a call that can't start).
#include <filesystem>
#include <optional>
#include <string>

#include "providers/defaults.hpp"

namespace corvane {

// Nothing when the stage is ready; else the stage label and the problem,
// then the way out: the ready default provider's button on the stage card,
// the problem's own advice, or both.
std::optional<std::string> stage_problem_explain(const ReadinessContext& rc, PipelineStage stage,
                                                 const StageConfig& config, AgentLanguage language);

// A stage that couldn't be built: for the codes provider, missing_key,
// coming_soon and invalid_input the message becomes the stage's explanation
// (the code kept) when the readiness of the machine names a problem; a local
// model server's error already names the server and goes back unchanged, as
// do the other codes. Blocking (reads the vault and the models folder).
AppError stage_error_explain(const ProviderContext& ctx, const std::filesystem::path& models_folder,
                             PipelineStage stage, const StageConfig& config, AgentLanguage language, AppError error);

}  // namespace corvane
