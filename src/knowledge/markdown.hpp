#pragma once
// Markdown documents cut along their structure: headings open sections,
// each section's paragraphs, lists, tables and code blocks are packed into
// chunks of at most 800 characters, and every chunk carries the path of the
// headings above it ("Servicii › Prețuri"). Lengths count code points.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "knowledge/chunk.hpp"

namespace corvane::knowledge {

// Between the headings of a chunk's heading path.
inline constexpr std::string_view kHeadingJoin = " \xE2\x80\xBA ";

// Links and images as their texts (one "!" before an image dropped), then
// "**", "__", backticks and "~~" removed; single "*" and "_" stay.
std::string normalize_inline_markdown(std::string_view text);

// An ATX heading: its level (1 to 6) and its text without the closing
// "#"s; the text may be empty. None for any other line.
std::optional<std::pair<int, std::string>> parse_atx_heading(std::string_view line);

// "- ", "* ", "+ " or digits followed by ". " or ") " after the line's
// leading white space.
bool is_list_item(std::string_view line);

// Items joined by line feeds into texts of at most 800 characters; a longer
// item goes through the text chunker.
std::vector<std::string> pack_items(const std::vector<std::string>& items);

// The chunks of a Markdown text with their heading paths; no page. A text
// of headings alone gives its heading texts when there are two or more.
std::vector<TextChunk> markdown_chunks(std::string_view text);

}  // namespace corvane::knowledge
