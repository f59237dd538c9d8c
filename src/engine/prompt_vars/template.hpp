#pragma once
// The template language of agent texts: variables between double braces,
// time-window blocks ({{#interval 09:00-17:00 lu-vi}} … {{#altfel}} …
// {{/interval}}) and forwarded-call blocks ({{#redirectionat}} …
// {{/redirectionat}}). Rendering never fails: a fault stays in the output
// as written (a bad time window always shows its content) and is reported
// as an issue in the interface language.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/prompt_vars/prompt_vars.hpp"
#include "i18n/text.hpp"

namespace corvane::engine {

extern const i18n::Text kTemplateUnknownVariable;
extern const i18n::Text kTemplateStrayClose;
extern const i18n::Text kTemplateUnknownBlock;
extern const i18n::Text kTemplateStrayElse;
extern const i18n::Text kTemplateSecondElse;
extern const i18n::Text kTemplateUnclosedBlock;
extern const i18n::Text kTemplateIntervalMalformed;
extern const i18n::Text kTemplateDaysInvalid;

// A time window: the days (0 Monday .. 6 Sunday, ascending, no repeats;
// empty means every day) and start and end in minutes after midnight
// (0..1439; start = end is the whole day; start > end crosses midnight).
struct IntervalSpec {
  std::vector<unsigned> days;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const IntervalSpec&) const = default;
};

// The arguments of #interval ("08:00-18:00 lu-vi"), or the message of the
// first fault.
std::variant<IntervalSpec, std::string> interval_spec_parse(std::string_view args);
// Whether the window holds at the weekday (0 Monday) and minute of the day.
bool interval_contains(const IntervalSpec& spec, unsigned weekday, std::uint32_t minute);

struct TemplateIssue {
  std::uint32_t pos = 0;  // characters from the start to the tag's "{{"
  std::string message;
  bool operator==(const TemplateIssue&) const = default;
};

std::string template_render(std::string_view text, const PromptVars& vars);
std::vector<TemplateIssue> template_issues(std::string_view text);

}  // namespace corvane::engine
