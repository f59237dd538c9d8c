#pragma once
// The ids a bundle carries that become file names: documents, their
// versions and calls name their files by id, so those ids must each be one
// plain name inside their folder. A bundle with any other is damaged
// (or crafted), and nothing of it is staged. Ids that name no file are
// taken as they come, and a recording path of another form is set to null
// by the import itself.
#include <string_view>

#include "base/result.hpp"
#include "transfer/bundle/manifest.hpp"

namespace corvane::transfer {

// An id that names one file of its own: the store makes UUIDs and 8
// letters and digits, but a data folder may hold rows with ids of other
// shapes, and its own backup must import again: any id of 1 to 64 bytes
// without a control character, a slash or a backslash, other than "." and "..".
bool file_name_id_form(std::string_view id);

// `corrupt_file` with the damaged-data text at the first document, version
// or call whose id is no such name; the other tables are not looked at.
Status bundle_rows_check(const Bundle& bundle);

}  // namespace corvane::transfer
