#pragma once
// The knowledge tree and folder commands: `knowledge_tree`, `folder_create`,
// `folder_reorder`, `knowledge_update` and `knowledge_move`. Each reaches the
// store through one database step below (one hold of the lock; the changes
// in one transaction), and tells the interface what changed only after the
// step succeeded and the lock was released.
#include <optional>
#include <string>
#include <vector>

#include "db/lock.hpp"
#include "models/results/knowledge_results.hpp"

namespace corvane::knowledge {

// Live folders, live documents and the Trash count under one hold of the
// lock, as the answer's JSON (KnowledgeTree's).
Result<std::string> db_knowledge_tree_step(db::DbLock& lock);
// Checks and inserts under one hold of the lock, so two creations of one
// name cannot both pass.
Result<KnowledgeFolder> db_folder_create_step(db::DbLock& lock, const std::string& name,
                                              const std::optional<std::string>& parent_id);
// The patch on the node of its kind, in one transaction.
Status db_knowledge_update_step(db::DbLock& lock, const KnowledgeNodeRef& node, const KnowledgeNodePatch& patch);
// The move of every node, in one transaction.
Status db_knowledge_move_step(db::DbLock& lock, const std::vector<KnowledgeNodeRef>& nodes,
                              const std::optional<std::string>& folder_id);

}  // namespace corvane::knowledge
