#pragma once
// The preview of an agent's texts (`agent_preview_texts`): the texts filled
// in for a moment and a caller, and the problems found in them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/text.hpp"
#include "json/record.hpp"

namespace corvane {

extern const i18n::Text kGreetingMorningInvalid;
extern const i18n::Text kGreetingDaytimeInvalid;

// One problem of the preview. `field` names the text (`prompt`,
// `first_message`, `goodbye_message`, or `greeting` for a bad greeting
// threshold, whose `pos` is 0).
struct PromptIssue {
  std::string field;
  std::uint32_t pos = 0;
  std::string message;
  bool operator==(const PromptIssue&) const = default;
};
CORVANE_JSON_RECORD(PromptIssue);

struct PromptIssues {
  std::string prompt;
  std::string first_message;
  std::string goodbye_message;
  std::string time_line;
  std::vector<PromptIssue> issues;
  bool operator==(const PromptIssues&) const = default;
};
CORVANE_JSON_RECORD(PromptIssues);

// The answer of `agent_preview_texts` as compact JSON text.
std::string prompt_preview_write(PromptIssues preview);

// A problem that the template checker reports in one text.
struct TemplateProblem {
  std::uint32_t pos = 0;
  std::string message;
  bool operator==(const TemplateProblem&) const = default;
};
using TemplateChecker = std::function<std::vector<TemplateProblem>(std::string_view text)>;

// The problems of one of the agent's texts, each tagged with the text's name.
// Only a text holding "{{" is checked; any other yields nothing.
std::vector<PromptIssue> template_issues(std::string_view field, std::string_view text,
                                         const TemplateChecker& check);

// One `greeting` issue per threshold that `reads` refuses, morning first
// (the engine passes its reader of HH:MM times).
using ThresholdReader = std::function<bool(std::string_view text)>;
std::vector<PromptIssue> greeting_threshold_issues(std::string_view morning_until, std::string_view day_until,
                                                   const ThresholdReader& reads);

// A command answer that is one optional text: the JSON string, or null.
std::string optional_text_write(const std::optional<std::string>& text);

}  // namespace corvane
