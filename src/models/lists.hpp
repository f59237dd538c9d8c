#pragma once
// List builders shared across the program: each turns one list (or one
// text) into a new list in a single pass, keeping the input's order, with a
// fixed rule for what stays, how it is cleaned and how many are taken.
// None of them fails.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/agent/advanced.hpp"
#include "models/enums.hpp"

namespace corvane {

// The text's lines, each with `prefix` in front. A line ends at each LF,
// which goes with a CR just before it; empty lines inside stay, a final LF
// makes no empty last line and an empty text has no lines.
std::vector<std::string> lines_with_prefix(std::string_view prefix, std::string_view text);

// Each text trimmed of Unicode white space and cut to `max_chars`
// characters; empty results are dropped and do not count towards `n`.
std::vector<std::string> string_list_collect_n(const std::vector<std::string>& texts, std::size_t n,
                                               std::size_t max_chars);
// The same with 120 and with 80 characters.
std::vector<std::string> string_list_collect(const std::vector<std::string>& texts, std::size_t n);
std::vector<std::string> string_list_collect_80(const std::vector<std::string>& texts, std::size_t n);

// The speech vocabulary as (trimmed text, weight) pairs: blank terms are
// dropped, a term without boost weighs 1.0.
std::vector<std::pair<std::string, float>> weighted_terms_collect(const std::vector<SttTerm>& terms);

// The stages among (stt, tts) whose flag is on, stt first; never llm.
std::vector<PipelineStage> modalities_collect(bool stt, bool tts);

}  // namespace corvane
