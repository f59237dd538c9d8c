#pragma once
// The log of changes to the knowledge tables, kept in the database by
// triggers: every row written to `documents` or `knowledge_folders`, by any
// connection, adds a row in the same transaction (gone with it on a
// rollback). A reader that kept an answer at some `seq` reads, in its own
// read transaction, only what came after: the documents to read again, or
// that the whole tree must be (a folder changed). The log keeps its newest
// rows only; a reader whose `seq` was trimmed away sees a gap.
#include <cstdint>
#include <string>
#include <vector>

#include "db/sqlite.hpp"

namespace corvane::db {

// The log holds at least this many of its newest rows.
inline constexpr std::int64_t kKnowledgeChangesKept = 4096;

// The table, its first row (a whole change, so that the log is never empty)
// and the triggers.
std::string knowledge_changes_schema();

// The newest row's seq.
Result<std::int64_t> knowledge_changes_latest(Connection& conn);

// What changed after `seq`, up to the newest row. `whole` when the log can't
// tell which documents alone (a folder changed, `seq` was trimmed away or is
// ahead of the log, or more than `most` documents changed); else the
// changed documents' ids, each once.
struct KnowledgeChanges {
  std::int64_t latest = 0;
  bool whole = false;
  std::vector<std::string> doc_ids;
};
Result<KnowledgeChanges> knowledge_changes_since(Connection& conn, std::int64_t seq, std::size_t most);

}  // namespace corvane::db
