#pragma once
// Small texts shared by the after-call run report and outcome line: one-line
// clipping, line indentation and the texts of the run limits. The words of
// the step states are step_status_label (engine/text/list_texts.hpp).
#include <cstddef>
#include <string>
#include <string_view>

#include "i18n/text.hpp"
#include "models/enums.hpp"

namespace corvane::engine {

// The limits of one after-call run.
inline constexpr int kAfterCallMaxRounds = 8;
inline constexpr int kAfterCallMaxTools = 12;
inline constexpr int kAfterCallMaxMinutes = 5;

extern const i18n::Text kAfterCallLimitRounds;
extern const i18n::Text kAfterCallLimitTools;
extern const i18n::Text kAfterCallLimitTime;

// Every line of the text with `indent` in front, joined with LF (CRs before
// an LF dropped, no empty last line for a final LF, "" for "").
std::string text_indent_lines(std::string_view text, std::string_view indent);
// The words joined by single spaces; above `max_chars` characters, the first
// `max_chars` without trailing white space and "…".
std::string text_one_line_clip(std::string_view text, std::size_t max_chars);
// Which limit stopped the run, with its value, in the interface language.
std::string after_call_limit_text(RunLimit limit);

}  // namespace corvane::engine
