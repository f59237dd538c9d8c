#pragma once
// Text filters that keep personal data out of what is stored, shown and sent:
// e-mail addresses and long digit runs hidden behind markers, listed values
// replaced by their masks, and the after-call run record filtered field by
// field. Pure functions.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/after_call/after_call_records.hpp"

namespace corvane::engine {

// E-mail addresses and runs of 13 digits or more (spaces or hyphens between
// digits included) replaced by the markers of the interface language.
std::string redact_personal_data(std::string_view text);

// (value, replacement) pairs applied in order, each to every non-overlapping
// occurrence left to right.
using Replacements = std::vector<std::pair<std::string, std::string>>;
std::string mask_secrets_in_text(const Replacements& list, std::string_view text);

// The caller number masked and the call-data fields of the run filtered.
void after_call_redact_fields(const Replacements& list, after_call::AfterCallRunDetail& run);

}  // namespace corvane::engine
