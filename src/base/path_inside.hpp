#pragma once
// The one gate between a stored or carried value (an id, an entry name, a
// recorded path) and the file it names: the path is resolved, symbolic
// links of its existing part followed, and refused unless it stays inside
// its folder. Every read, write, move or delete of such a file goes
// through here first.
#include <filesystem>
#include <string_view>

#include "i18n/text.hpp"
#include "base/result.hpp"

namespace corvane {

// `folder` joined with `name` (one or more relative components), unresolved.
// Refused with `invalid_input`: an empty name, a NUL byte, an absolute name,
// or one whose resolved form is the folder itself or leaves it.
Result<std::filesystem::path> path_inside(const std::filesystem::path& folder, std::string_view name);

// A stored full path, unchanged, when it resolves inside `folder`; refused
// as above otherwise.
Result<std::filesystem::path> path_within(const std::filesystem::path& folder, const std::filesystem::path& path);

namespace texts {
extern const i18n::Text kPathOutsideFolder;
}  // namespace texts

}  // namespace corvane
