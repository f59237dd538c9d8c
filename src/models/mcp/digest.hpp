#pragma once
// SHA-256 digests written as lower-case hexadecimal, for tool names and
// connection fingerprints.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// The first `bytes` bytes of SHA-256(text), two lower-case hex digits each.
std::string mcp_sha256_hex(std::string_view text, std::size_t bytes);

}  // namespace corvane
