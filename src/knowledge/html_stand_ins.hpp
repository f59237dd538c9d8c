#pragma once
// Stand-ins for the plain text of a page. The HTML parser walks its input
// one character at a time, and most of a page is plain text between tags:
// each long run of it is given to the parser as a short stand-in (U+E000,
// the run's number, U+E001) and put back when the text is read from the
// tree. A run is stood in for only where the parser's tokenizer is surely
// in its data state and would keep the run exactly as it is: no character
// reference, NUL, CR or control character in it, and its leading white
// space left in place (the tree builder treats white space apart). Where
// the tokenizer's state could differ from what this scanner follows (a
// select, frameset, SVG, MathML or plaintext element, a comment inside a
// script, a tag or comment left open), the rest of the page is given as it
// is.
#include <string>
#include <string_view>
#include <vector>

namespace corvane::knowledge {

inline constexpr std::string_view kStandInOpen = "\xEE\x80\x80";   // U+E000
inline constexpr std::string_view kStandInClose = "\xEE\x80\x81";  // U+E001

struct StandIns {
  std::string input;                   // what the parser is given
  std::vector<std::string_view> runs;  // run n, inside the original text
};

// The stand-ins of decoded (UTF-8) text; no runs, and the text as it is,
// when the text itself holds U+E000 or U+E001.
StandIns stand_ins_make(std::string_view text);

}  // namespace corvane::knowledge
