/*
 * Stores an agent's knowledge rules and works out which documents they open. The folders and
 * documents are loaded into memory once, and each document is then tested without further queries:
 * first whether it takes part at all, then whether a rule or an all-agents flag allows it. Both
 * tests climb from the document through its parent folders under the same step limit, but they
 * treat a missing folder in opposite ways.
 */
#include "db/agents_knowledge.hpp"

#include <algorithm>
#include <set>

namespace corvane::db {

namespace {

// A folder chain deeper than this is treated as broken.
constexpr int kMaxFolderSteps = 64;

// Serves the folder and the document query alike, so both have to select id, parent, active,
// deleted_at and all_agents in this order. Any non-null deleted_at means trashed, even 0.
Result<KnowledgeNode> node_from_row(const Row& row) {
  KnowledgeNode n;
  CV_TRY(id, row.text(0));
  CV_TRY(parent, row.opt_text(1));
  CV_TRY(active, row.flag(2));
  CV_TRY(deleted_at, row.opt_integer(3));
  CV_TRY(all_agents, row.flag(4));
  n.id = std::move(id);
  n.folder_id = std::move(parent);
  n.active = active;
  n.trashed = deleted_at.has_value();
  n.all_agents = all_agents;
  return n;
}

bool takes_part(const KnowledgeTree& tree, const KnowledgeNode& doc) {
  if (!doc.active || doc.trashed) return false;
  std::optional<std::string> folder = doc.folder_id;
  // The limit also ends a cycle: two folders that are each other's parent are left after 64 steps,
  // and the document then takes part if both are active and not trashed.
  for (int step = 0; folder && step < kMaxFolderSteps; ++step) {
    auto it = tree.folders.find(*folder);
    if (it == tree.folders.end()) return true;
    if (!it->second.active || it->second.trashed) return false;
    folder = it->second.folder_id;
  }
  return true;
}

// The nearest decision wins, and on each level a rule comes before the all-agents flag. A deny
// rule on a folder thus overrides that folder's flag, but not the flag of a document inside it,
// which is looked at earlier.
bool allowed(const KnowledgeTree& tree, const std::map<std::string, bool>& rules, const KnowledgeNode& doc) {
  if (auto r = rules.find(doc.id); r != rules.end()) return r->second;
  if (doc.all_agents) return true;
  std::optional<std::string> folder = doc.folder_id;
  for (int step = 0; folder && step < kMaxFolderSteps; ++step) {
    auto it = tree.folders.find(*folder);
    // A missing folder ends the climb with a refusal, even if a rule still names it.
    if (it == tree.folders.end()) return false;
    if (auto r = rules.find(*folder); r != rules.end()) return r->second;
    if (it->second.all_agents) return true;
    folder = it->second.folder_id;
  }
  return false;
}

}  // namespace

Result<std::vector<KnowledgeRule>> knowledge_access_rules(Connection& conn, std::string_view agent_id) {
  CV_TRY(st, conn.prepare("SELECT folder_id, doc_id, allow FROM knowledge_access WHERE agent_id = ?1 ORDER BY id"));
  CV_CHECK(st.bind(1, agent_id));
  std::vector<KnowledgeRule> rules;
  for (;;) {
    CV_TRY(has_row, st.step());
    if (!has_row) break;
    Row row = st.row();
    CV_TRY(folder, row.opt_text(0));
    CV_TRY(doc, row.opt_text(1));
    CV_TRY(allow, row.flag(2));
    // A row with both ids set counts as a folder rule; one with neither is skipped.
    if (folder) {
      rules.push_back(KnowledgeRule{KnowledgeNodeKind::folder, std::move(*folder), allow});
    } else if (doc) {
      rules.push_back(KnowledgeRule{KnowledgeNodeKind::doc, std::move(*doc), allow});
    }
  }
  return rules;
}

Status knowledge_access_replace(Connection& conn, std::string_view agent_id, const std::vector<KnowledgeRule>& rules) {
  CV_CHECK(conn.execute("DELETE FROM knowledge_access WHERE agent_id = ?1", agent_id));
  std::set<std::string> seen;
  for (const auto& rule : rules) {
    // Compared by id alone, whatever the kind, because the row id below is built from the agent
    // and node ids: agent "a1" and node "d7" give "a1:d7".
    if (!seen.insert(rule.node_id).second) continue;
    const bool folder = rule.kind == KnowledgeNodeKind::folder;
    // Table names come from this fixed pair only.
    CV_TRY(exists, conn.query_int(folder ? "SELECT count(*) FROM knowledge_folders WHERE id = ?1"
                                         : "SELECT count(*) FROM documents WHERE id = ?1",
                                  rule.node_id));
    if (exists == 0) continue;
    std::optional<std::string> folder_id, doc_id;
    (folder ? folder_id : doc_id) = rule.node_id;
    CV_CHECK(conn.execute("INSERT INTO knowledge_access (id, agent_id, folder_id, doc_id, allow) VALUES (?1, ?2, ?3, ?4, ?5)",
                          std::string(agent_id) + ":" + rule.node_id, agent_id, folder_id, doc_id,
                          static_cast<std::int64_t>(rule.allow ? 1 : 0)));
  }
  return {};
}

Result<KnowledgeTree> knowledge_rules_tree_load(Connection& conn) {
  KnowledgeTree tree;
  CV_TRY(folders, query_rows(conn, "SELECT id, parent_id, active, deleted_at, all_agents FROM knowledge_folders",
                             node_from_row));
  // The pair builds its key first, so the id is copied before the node is moved.
  for (auto& f : folders) tree.folders.emplace(f.id, std::move(f));
  CV_TRY(docs, query_rows(conn,
                          "SELECT id, folder_id, active, deleted_at, all_agents FROM documents "
                          "ORDER BY created_at DESC",
                          node_from_row));
  tree.documents = std::move(docs);
  return tree;
}

bool knowledge_doc_takes_part(const KnowledgeTree& tree, const KnowledgeNode& doc) { return takes_part(tree, doc); }

std::vector<std::string> knowledge_visible_doc_ids(const KnowledgeTree& tree, const std::vector<KnowledgeRule>& rules) {
  std::map<std::string, bool> by_node;
  for (const auto& r : rules) by_node[r.node_id] = r.allow;  // a later rule replaces an earlier one
  std::vector<std::string> ids;
  for (const auto& doc : tree.documents)
    if (takes_part(tree, doc) && allowed(tree, by_node, doc)) ids.push_back(doc.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace corvane::db
