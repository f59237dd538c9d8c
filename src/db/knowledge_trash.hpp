#pragma once
// The knowledge Trash: putting nodes in it, restoring them and removing them
// for good. Everything one call puts in the Trash shares one stamp
// (`deleted_at`), and a folder brings back exactly what carries its stamp.
// The caller holds the database lock and has opened the transaction that the
// first refusal rolls back.
#include <vector>

#include "db/sqlite.hpp"
#include "models/enums.hpp"
#include "models/knowledge/knowledge_records.hpp"

namespace corvane::db {

namespace texts {
extern const i18n::Text kPurgeDocumentLive;
extern const i18n::Text kPurgeFolderLive;
}  // namespace texts

// Nodes already in the Trash keep their stamp; the mode applies to folders.
Status knowledge_trash_nodes(Connection& conn, const std::vector<knowledge::KnowledgeNodeRef>& nodes,
                             FolderDeleteMode mode);
// Back to their folder when it is live, else to the top level; a folder
// whose name is taken there comes back as "name (2)", "name (3)", ...
Status knowledge_restore_nodes(Connection& conn, const std::vector<knowledge::KnowledgeNodeRef>& nodes);
// Deletes nodes that are in the Trash: the documents as they were, in the
// order of deletion. Live documents below a purged folder move to the top
// level; a folder already gone is skipped.
Result<std::vector<knowledge::KnowledgeDocument>> knowledge_purge_nodes(
    Connection& conn, const std::vector<knowledge::KnowledgeNodeRef>& nodes);

}  // namespace corvane::db
