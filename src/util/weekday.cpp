/*
 * Looks up the first two bytes of a trimmed, folded day name in one table shared by four
 * languages, so whatever follows those two letters is ignored.
 */
#include "util/weekday.hpp"

#include <array>
#include <string>
#include <utility>

#include "util/fold.hpp"
#include "util/text.hpp"

namespace corvane::util {

std::optional<unsigned> weekday_parse(std::string_view text) {
  const std::string folded = fold(trim(text));
  if (folded.size() < 2) return std::nullopt;
  const unsigned char a = static_cast<unsigned char>(folded[0]);
  const unsigned char b = static_cast<unsigned char>(folded[1]);
  // Both bytes must be ASCII, or the two-byte view below could cut a multi-byte UTF-8 character in
  // half.
  if (a >= 0x80 || b >= 0x80) return std::nullopt;  // not two one-byte characters
  const std::string_view pair(folded.data(), 2);
  // "Mercoledì" is found by "me" and gives 2.
  static constexpr std::array<std::pair<std::string_view, unsigned>, 19> kPairs = {{
      {"lu", 0}, {"mo", 0}, {"ma", 1}, {"tu", 1}, {"mi", 2}, {"me", 2}, {"we", 2},
      {"jo", 3}, {"gi", 3}, {"ju", 3}, {"th", 3}, {"vi", 4}, {"ve", 4}, {"fr", 4},
      {"sa", 5}, {"du", 6}, {"do", 6}, {"su", 6}, {"", 0},
  }};
  for (const auto& [code, day] : kPairs)
    if (!code.empty() && code == pair) return day;
  return std::nullopt;
}

}  // namespace corvane::util
