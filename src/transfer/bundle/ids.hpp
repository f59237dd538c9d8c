#pragma once
// The ids a bundle may carry: each table's rows have ids of the one form
// this program makes for that table, and a call's recording is named only
// as the export names it. Anything else is a damaged (or crafted) bundle:
// those values become file names, and nothing of such a bundle is staged.
#include <string_view>

#include "base/result.hpp"
#include "transfer/bundle/manifest.hpp"

namespace corvane::transfer {

// A version-4 style UUID text: 36 characters, lower-case hexadecimal digits
// with hyphens at 8, 13, 18 and 23.
bool uuid_text_form(std::string_view id);
// A call id: what a call row may hold here and still name one file of its
// own. The store makes 8 characters of 0-9, A-Z, a-z, but a data folder may
// carry calls whose ids hold other characters (they have an index of their
// own), and its own backup must import again: any id of 1 to 64 bytes
// without a control character, a slash or a backslash, other than "." and "..".
bool call_id_form(std::string_view id);

// `corrupt_file` with the damaged-data text at the first row whose id (or
// recording path) has another form; tables without a made id are not looked at.
Status bundle_rows_check(const Bundle& bundle);

}  // namespace corvane::transfer
