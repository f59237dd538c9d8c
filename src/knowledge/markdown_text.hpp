#pragma once
// Markdown read as plain text (the text view and extraction of a Markdown
// document), and the two small readers the section chunker shares with it.
#include <string>
#include <string_view>
#include <vector>

namespace corvane::knowledge {

// The lines of a text split at line feeds, a carriage return before a line
// feed dropped; a last line without a line feed counts, nothing follows a
// final line feed.
std::vector<std::string_view> markdown_lines(std::string_view text);

// How many "!" directly before a "[" an image loses: the plain-text
// rendering drops them all, the section chunker one.
enum class ImageBangs { all, one };

// Links and images reduced to their bracketed text: "[text](target)" keeps
// "text"; a "[" without a later "](" before its first ")" stays as it is.
std::string markdown_link_texts(std::string_view text, ImageBangs bangs);

// Each line without its block markers (headings, quotes, one list marker),
// fences and rules emptied, links and images as their texts, "**", "__"
// and backticks removed and table bars as spaces; every line ends in a
// line feed.
std::string markdown_to_plain_text(std::string_view text);

}  // namespace corvane::knowledge
