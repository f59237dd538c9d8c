/*
 * Shortens text to a number of characters and appends a mark; both public functions differ only in
 * the mark they give to cut_with. The limit counts decoded characters, not bytes, and the mark
 * comes on top of it.
 */
#include "util/text_cut.hpp"

#include <array>
#include <optional>

#include "util/text.hpp"

namespace corvane::util {
namespace {

// Byte length of the first `limit` characters, or none when the text is not
// longer than that.
std::optional<std::size_t> cut_point(std::string_view text, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < limit; ++n) {
    if (pos >= text.size()) return std::nullopt;
    pos += utf8_next(text, pos).size;
  }
  // A text of exactly limit characters isn't cut: "abc" stays whole at 3 and becomes "ab" plus the
  // mark at 2.
  if (pos >= text.size()) return std::nullopt;
  return pos;
}

std::string cut_with(std::string_view text, std::size_t limit, std::string_view mark) {
  auto at = cut_point(text, limit);
  if (!at) return std::string(text);
  std::string out(text.substr(0, *at));
  out += mark;
  return out;
}

}  // namespace

std::string truncate_with_ellipsis(std::string_view text, std::size_t limit) {
  return cut_with(text, limit, "…");
}

std::string text_truncate_kind(std::string_view text, std::size_t limit, std::uint8_t lang) {
  static constexpr std::array<std::string_view, 4> kMarks = {"… (trunchiat)", "… (truncated)", "… (troncato)",
                                                             "… (truncado)"};
  // Codes above 3 fall back to the first, Romanian mark, which keeps the index in range.
  return cut_with(text, limit, kMarks[lang <= 3 ? lang : 0]);
}

}  // namespace corvane::util
