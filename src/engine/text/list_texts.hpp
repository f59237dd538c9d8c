#pragma once
// Lists written as texts for other modules: knowledge passages for the
// document-search tool, the first steps of an after-call run, and model
// family names.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "i18n/text.hpp"
#include "models/after_call/after_call_records.hpp"
#include "models/knowledge/knowledge_records.hpp"

namespace corvane::engine {

extern const i18n::Text kStepRunning;
extern const i18n::Text kStepSucceeded;
extern const i18n::Text kStepFailed;
extern const i18n::Text kStepRefused;
extern const i18n::Text kStepUnknown;
extern const i18n::Text kStepDry;

// "[n] path › heading, page p:\n" and the passage trimmed and cut to 1200
// characters with the note of `lang` (0 ro, 1 en, 2 it, 3 es).
std::vector<std::string> knowledge_hit_texts(const std::vector<knowledge::SearchHit>& hits, std::size_t offset,
                                             std::uint8_t lang);

// The label of a step's status in the interface language.
std::string step_status_label(StepStatus status);
// "tool → status" for the first `n` steps.
std::vector<std::string> after_call_steps_brief(const std::vector<after_call::AfterCallStep>& steps, std::size_t n);

// The names with ASCII letters lower-cased, the first one first.
std::vector<std::string> lowercase_names(const std::optional<std::string>& first,
                                         const std::optional<std::vector<std::string>>& more);

}  // namespace corvane::engine
