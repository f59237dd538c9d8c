#pragma once
// Reply text made ready for speech (util/speech_clean), the lookup of the voice-activity model
// file, and the term coverage of a knowledge passage.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/speech_clean.hpp"
#include "util/words.hpp"

namespace corvane::engine {

// Unicode classes used by the text helpers (a letter is alphabetic, a digit
// numeric, in Unicode's sense).
using util::is_letter_or_digit;

// The first existing "silero_vad_v5.onnx" among: `resource_dir`/resources,
// `resource_dir` itself (both only when it is known), and the speech model
// folder of the source tree the program was built from.
std::optional<std::filesystem::path> vad_model_locate(const std::optional<std::filesystem::path>& resource_dir);

// Share (0..1) of the query terms found in the passage: the passage is
// folded and cut into letter-and-digit tokens; a term of digits must equal a
// token, any other term's first five characters must start a token. The
// terms are matched as given (not folded).
float knowledge_term_coverage(const std::vector<std::string>& terms, std::string_view chunk);

}  // namespace corvane::engine
