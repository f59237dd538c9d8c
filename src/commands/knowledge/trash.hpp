#pragma once
// The Trash commands: `knowledge_trash` (with what becomes of a folder's
// content), `trash_list` (after the expired items are purged), `trash_restore`
// (then the documents still waiting are queued) and `trash_purge` (chosen
// items, or the whole Trash). The documents' event goes out through the
// knowledge service, the agents' through the application.
#include <vector>

#include "db/lock.hpp"
#include "models/enums.hpp"
#include "models/knowledge/knowledge_records.hpp"

namespace corvane::knowledge {

// The nodes to the Trash under one stamp, in one transaction.
Status db_knowledge_trash_step(db::DbLock& lock, const std::vector<KnowledgeNodeRef>& nodes, FolderDeleteMode mode);
// The nodes back from the Trash, in one transaction.
Status db_trash_restore_step(db::DbLock& lock, const std::vector<KnowledgeNodeRef>& nodes);

}  // namespace corvane::knowledge
