#pragma once
// The whole after-call run as plain text, in the interface language: what
// the run detail screen copies for a message or a support request.
#include <cstdint>
#include <string>
#include <vector>

#include "models/after_call/after_call_records.hpp"

namespace corvane::engine {

// Elements joined with LF, no LF at the end; times shifted by
// `offset_minutes` from UTC.
std::string after_call_run_report_text(const after_call::AfterCallRunDetail& detail, std::int32_t offset_minutes);

// Appends the lines of one tool step.
void after_call_report_step_block(std::vector<std::string>& elements, const after_call::AfterCallStep& step,
                                  std::int32_t offset_minutes);

}  // namespace corvane::engine
