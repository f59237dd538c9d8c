#pragma once
// The one line that says what an after-call run did or is doing, in the
// interface language: waiting, reading, working, calling a tool, what it
// called, that it called nothing and why, that it failed, was interrupted
// or did not run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/text.hpp"
#include "models/after_call/after_call_records.hpp"
#include "models/enums.hpp"

namespace corvane::engine {

extern const i18n::Text kOutcomeWaiting;
extern const i18n::Text kOutcomeReading;
extern const i18n::Text kOutcomeWorking;
extern const i18n::Text kOutcomeCalling;
extern const i18n::Text kOutcomeVerb;
extern const i18n::Text kOutcomeDryVerb;
extern const i18n::Text kOutcomeInterruptedVerb;
extern const i18n::Text kOutcomeMore;
extern const i18n::Text kOutcomeOneRefused;
extern const i18n::Text kOutcomeSeveralRefused;
extern const i18n::Text kOutcomeNothingCalled;
extern const i18n::Text kOutcomeNoTools;
extern const i18n::Text kOutcomeNoAnswerKept;
extern const i18n::Text kOutcomeUnknownError;
extern const i18n::Text kOutcomeFailed;
extern const i18n::Text kOutcomeThenFailed;
extern const i18n::Text kOutcomeInterrupted;
extern const i18n::Text kOutcomeInterruptedAfter;
extern const i18n::Text kOutcomeUnknownReason;
extern const i18n::Text kOutcomeDidNotRun;

// "{verb} tool → status, tool → status{ and N more}" of the called steps
// (at least one; only the first two are named).
std::string after_call_called_list_text(std::string_view verb, const std::vector<after_call::AfterCallStep>& called);

// `steps` in step order; `rounds` the model answers so far; `tools` the
// names of the offered tools, none when not known.
std::string after_call_outcome_line(RunStatus status, bool dry, const std::optional<std::string>& answer,
                                    const std::optional<std::string>& error,
                                    const std::vector<after_call::AfterCallStep>& steps, std::uint64_t rounds,
                                    const std::optional<std::vector<std::string>>& tools);

}  // namespace corvane::engine
