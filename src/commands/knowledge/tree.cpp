/*
 * Serves the knowledge tree and carries out the edits made in it: new folders, their order,
 * patches and moves. A command checks the application state, runs its database step, and on
 * success emits events that name what became stale. Edits go through the state's main database
 * handle, while the tree is read through the handle from app_state_reads. A failed step returns
 * before any event, so the interface is not told to reload for nothing.
 */
#include "commands/knowledge/tree.hpp"

#include "db/knowledge.hpp"
#include "db/knowledge_nodes.hpp"
#include "db/transaction.hpp"
#include "knowledge/tree_answer.hpp"
#include "app/app_state.hpp"
#include "app/commands/command_table.hpp"
#include "app/events.hpp"

namespace corvane::knowledge {

Result<std::string> db_knowledge_tree_step(db::DbLock& lock) {
  // The page asks for the tree on every reload: unchanged, it is not read
  // again, and after an edit only the documents changed are.
  return db::with_db(lock, [](db::Connection& conn) { return knowledge_tree_answer(conn); });
}

Result<KnowledgeFolder> db_folder_create_step(db::DbLock& lock, const std::string& name,
                                              const std::optional<std::string>& parent_id) {
  return db::with_db(lock, [&](db::Connection& conn) { return db::knowledge_folder_create(conn, name, parent_id); });
}

// The node's kind picks the table-specific patch: `doc` goes to the document patch and every other
// kind to the folder patch. The patched record is dropped, as callers need only success or
// failure.
Status db_knowledge_update_step(db::DbLock& lock, const KnowledgeNodeRef& node, const KnowledgeNodePatch& patch) {
  return db::with_transaction(lock, [&](db::Connection& conn) -> Status {
    if (node.kind == KnowledgeNodeKind::doc) {
      CV_TRY(doc, db::knowledge_doc_patch(conn, node.id, patch));
      (void)doc;
    } else {
      CV_TRY(folder, db::knowledge_folder_patch(conn, node.id, patch));
      (void)folder;
    }
    return {};
  });
}

// All nodes go in one call inside the transaction, with the one target `folder_id` applied to the
// whole list.
Status db_knowledge_move_step(db::DbLock& lock, const std::vector<KnowledgeNodeRef>& nodes,
                              const std::optional<std::string>& folder_id) {
  return db::with_transaction(lock, [&](db::Connection& conn) { return db::knowledge_move_nodes(conn, nodes, folder_id); });
}

namespace {

using commands::CommandRegistration;
using commands::JsonText;

AppError state_missing() { return app_error_new(codes::internal, "application state missing"); }

Result<JsonText> cmd_tree(const App& app) {
  if (!app.state) return state_missing();
  CV_TRY(tree, db_knowledge_tree_step(app_state_reads(*app.state)));
  // The step already returns JSON text, so it is wrapped as it is instead of being parsed and
  // written again.
  return JsonText{std::move(tree)};
}

Result<JsonText> cmd_folder_create(const App& app, std::string name, std::optional<std::string> parent_id) {
  if (!app.state) return state_missing();
  CV_TRY(folder, db_folder_create_step(*app.state->db, name, parent_id));
  // The id has to be read before the next line, which moves the folder record into the answer.
  events_emit_data_changed(app, DataEntity::documents, folder.id);
  return JsonText{folder_answer_write(std::move(folder))};
}

Status cmd_folder_reorder(const App& app, std::vector<std::string> ids) {
  if (!app.state) return state_missing();
  CV_CHECK(db::tx_folder_reorder(*app.state->db, ids));
  // No single id is given, because a new order concerns a whole list of folders.
  events_emit_data_changed(app, DataEntity::documents, std::nullopt);
  return {};
}

Status cmd_update(const App& app, KnowledgeNodeRef node, KnowledgeNodePatch patch) {
  if (!app.state) return state_missing();
  CV_CHECK(db_knowledge_update_step(*app.state->db, node, patch));
  events_emit_data_changed(app, DataEntity::documents, node.id);
  // Agents are announced only when the patch carries `active` or `all_agents`; any other patch
  // leaves them alone and sends the documents event only.
  if (patch.active || patch.all_agents) events_emit_data_changed(app, DataEntity::agents, std::nullopt);
  return {};
}

// Unlike cmd_update, a move announces agents every time, whichever nodes were moved.
Status cmd_move(const App& app, std::vector<KnowledgeNodeRef> nodes, std::optional<std::string> folder_id) {
  if (!app.state) return state_missing();
  CV_CHECK(db_knowledge_move_step(*app.state->db, nodes, folder_id));
  events_emit_data_changed(app, DataEntity::documents, std::nullopt);
  events_emit_data_changed(app, DataEntity::agents, std::nullopt);
  return {};
}

const CommandRegistration reg_tree{"knowledge_tree", &cmd_tree};
const CommandRegistration reg_folder_create{"folder_create", &cmd_folder_create};
const CommandRegistration reg_folder_reorder{"folder_reorder", &cmd_folder_reorder};
const CommandRegistration reg_update{"knowledge_update", &cmd_update};
const CommandRegistration reg_move{"knowledge_move", &cmd_move};

}  // namespace
}  // namespace corvane::knowledge
