#pragma once
// The knowledge side of an agent as the agent store needs it: the agent's
// access rules in `knowledge_access`, their replacement on save, and the
// documents those rules let the agent see. The caller holds the database
// lock; nothing here opens a transaction.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "models/agent/knowledge_price.hpp"

namespace corvane::db {

// What visibility and rules need of one folder or document.
struct KnowledgeNode {
  std::string id;
  std::optional<std::string> folder_id;  // the parent folder (documents and folders alike)
  bool active = true;
  bool trashed = false;
  bool all_agents = false;
};

// Every folder by id and every document, newest first.
struct KnowledgeTree {
  std::map<std::string, KnowledgeNode> folders;
  std::vector<KnowledgeNode> documents;
};

// The agent's rules ordered by node id.
Result<std::vector<KnowledgeRule>> knowledge_access_rules(Connection& conn, std::string_view agent_id);
// Deletes the agent's rules and inserts `rules`; the first rule for a node
// wins and rules on nodes that don't exist are dropped.
Status knowledge_access_replace(Connection& conn, std::string_view agent_id, const std::vector<KnowledgeRule>& rules);
Result<KnowledgeTree> knowledge_rules_tree_load(Connection& conn);
// Ids of the documents that take part (active, outside the trash, under
// active folders outside the trash) and that the rules allow, sorted.
std::vector<std::string> knowledge_visible_doc_ids(const KnowledgeTree& tree, const std::vector<KnowledgeRule>& rules);
// The document is active, outside the trash, and every folder found above it
// is active and outside the trash (the walk stops at a missing folder).
bool knowledge_doc_takes_part(const KnowledgeTree& tree, const KnowledgeNode& doc);

}  // namespace corvane::db
