#pragma once
// The live documents' figures for the knowledge statistics, counted by
// SQLite in one read instead of read as records.
#include <cstdint>

#include "db/sqlite.hpp"

namespace corvane::db {

struct LiveDocumentCounts {
  std::uint32_t documents = 0;  // not in the Trash
  std::uint32_t chunks = 0;     // of those that are indexed
};
Result<LiveDocumentCounts> live_document_counts(Connection& conn);

}  // namespace corvane::db
