/*
 * Compares bytes with written-out ASCII ranges, so the locale has no say and bytes from 0x80 up
 * fail.
 */
#include "util/http_token.hpp"

#include <algorithm>

namespace corvane::util {

bool is_http_token(std::string_view s) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  // all_of is true for an empty range, hence the separate test.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           extra.find(c) != std::string_view::npos;
  });
}

}  // namespace corvane::util
