#pragma once
// HTTP tokens (RFC 9110), the form of header names.
#include <string_view>

namespace corvane::util {

// True when `s` is not empty and holds only letters, digits and
// !#$%&'*+-.^_`|~.
bool is_http_token(std::string_view s);

}  // namespace corvane::util
