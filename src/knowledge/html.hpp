#pragma once
// Web pages as text: the page's main content ("article", "main",
// "[role=main]", else "body") without scripts, navigation, forms and hidden
// parts, blocks apart as paragraphs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "knowledge/chunk.hpp"
#include "base/result.hpp"

namespace corvane::knowledge {

extern const i18n::Text kHtmlNoText;

// The character set a page declares within its first 2048 bytes
// ("charset=" followed by letters, digits, "-" and "_", quotes skipped).
std::optional<std::string> html_charset_sniff(std::string_view bytes);

// The page's text as one page without a number (empty when it has none;
// the page-without-text refusal is the dispatcher's). The label is the
// response's declared character set, if any.
Result<std::vector<TextPiece>> html_text_extract(std::string_view bytes, std::optional<std::string_view> label);

// The same on decoded text. With `stand_ins` off the parser is given every
// character as it is: the reference that the stand-ins are held to.
Result<std::vector<TextPiece>> html_text_of_decoded(std::string_view text, bool stand_ins);

}  // namespace corvane::knowledge
