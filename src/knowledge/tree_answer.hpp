#pragma once
// The knowledge tree's answer (KnowledgeTree's JSON), kept with the
// connection that reads it. Asked again with nothing changed it is the same
// bytes; after changes by any connection it is brought up to date, inside
// one read transaction, from the database's log of changes: only the
// documents the log names are read again and put in the list's order. A
// folder change, many changed documents, a log trimmed past the kept answer,
// a schema change or a temporary table over the knowledge tables read it
// whole. Inside a transaction (whose log rows a rollback would take back)
// it is read whole and nothing is kept.
#include <cstddef>
#include <cstdint>
#include <string>

#include "db/sqlite.hpp"

namespace corvane::knowledge {

// More changed documents than this read the whole tree.
inline constexpr std::size_t kTreeMostChangedDocuments = 500;

// The most characters of one pinned document that go into a prompt, as
// the answer tells the page.
inline constexpr std::uint32_t kPinnedMaxChars = 6000;

Result<std::string> knowledge_tree_answer(db::Connection& conn);

}  // namespace corvane::knowledge
