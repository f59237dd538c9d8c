#pragma once
// Display masks of keys and account ids, counted in characters.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::alerts {

// The first `keep` characters, "…", the last `keep` characters; nullopt when
// the text has 2 × `keep` characters or fewer (the caller chooses what to
// show then).
std::optional<std::string> mask_ends(std::string_view text, std::size_t keep);

}  // namespace corvane::alerts
