#pragma once
// Paragraph normalisation of extracted text: each paragraph on one line,
// paragraphs apart by one empty line, runs of white space as one space, and
// a word hyphenated across two lines joined again.
#include <string>
#include <string_view>

namespace corvane::knowledge {

// Lines are split at line feeds and their white space (Unicode White_Space)
// collapsed; consecutive non-empty lines join with a space, or without the
// hyphen and the space when one ends in "-" and the next begins with a
// lowercase letter; empty lines end paragraphs.
std::string normalize_paragraphs(std::string_view text);

}  // namespace corvane::knowledge
