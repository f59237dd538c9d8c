#pragma once
// The documents list written as JSON straight from the rows, for answers
// that only pass the list on (the knowledge tree): no record of each
// document is made only to be written.
#include <cstdint>
#include <string>

#include "db/documents.hpp"

namespace corvane::db {

// documents_list_counting_trash written onto `out`: the documents as the
// JSON array their records write, byte for byte; the answer is the count of
// Trash items among the other documents.
Result<std::uint32_t> documents_json_counting_trash(Connection& conn, const TrashedFolders& trashed_folders,
                                                    std::string& out);

}  // namespace corvane::db
