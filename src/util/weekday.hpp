#pragma once
// Day names of the four interface languages read as day numbers.
#include <optional>
#include <string_view>

namespace corvane::util {

// 0 Monday .. 6 Sunday from the first two letters of the folded, trimmed
// text: lu/mo, ma/tu, mi/me/we, jo/gi/ju/th, vi/ve/fr, sa, du/do/su. So
// "luni", "Mercoledì", "sâmbătă" and "Sunday" all read; anything else is none.
std::optional<unsigned> weekday_parse(std::string_view text);

}  // namespace corvane::util
