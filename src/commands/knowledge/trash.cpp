/*
 * Moves documents and folders to the Trash, lists them there, brings them back or purges them.
 * Each command first obtains the knowledge service, and without one it ends with that error.
 * Trashing and restoring run as a single transaction and announce the change to documents and
 * agents only once it has succeeded.
 */
#include "commands/knowledge/trash.hpp"

#include <optional>

#include "db/knowledge.hpp"
#include "db/knowledge_trash.hpp"
#include "db/transaction.hpp"
#include "app/knowledge_service.hpp"
#include "knowledge/indexer.hpp"
#include "knowledge/service.hpp"
#include "knowledge/steps.hpp"
#include "knowledge/trash.hpp"
#include "app/app_state.hpp"
#include "app/commands/command_table.hpp"
#include "app/events.hpp"
#include "runtime/runtime.hpp"

namespace corvane::knowledge {

Status db_knowledge_trash_step(db::DbLock& lock, const std::vector<KnowledgeNodeRef>& nodes, FolderDeleteMode mode) {
  return db::with_transaction(lock, [&](db::Connection& conn) { return db::knowledge_trash_nodes(conn, nodes, mode); });
}

Status db_trash_restore_step(db::DbLock& lock, const std::vector<KnowledgeNodeRef>& nodes) {
  return db::with_transaction(lock, [&](db::Connection& conn) { return db::knowledge_restore_nodes(conn, nodes); });
}

namespace {


// Both events carry no id, since one call can touch many nodes, and agents are announced as well
// as documents.
Status cmd_trash(const App& app, std::vector<KnowledgeNodeRef> nodes, FolderDeleteMode mode) {
  CV_TRY(svc, knowledge_service_required(app));
  CV_CHECK(db_knowledge_trash_step(*svc->db, nodes, mode));
  knowledge_emit_documents_changed(*svc, std::nullopt);
  events_emit_data_changed(app, DataEntity::agents, std::nullopt);
  return {};
}

Result<std::vector<TrashItem>> cmd_list(const App& app) {
  // The purge runs before the listing, so items it removes no longer appear in the answer.
  CV_TRY(svc, knowledge_service_required(app));
  // Listed anyway when the sweep fails; the start-up task logs its failures.
  (void)knowledge_trash_purge_expired(*svc);
  return db::with_db(*svc->db, [](db::Connection& conn) { return db::knowledge_trash_items(conn); });
}

Status cmd_restore(const App& app, std::vector<KnowledgeNodeRef> nodes) {
  CV_TRY(svc, knowledge_service_required(app));
  // Must finish before the indexing scan is spawned below, so that the scan can see the restored
  // documents. The command returns without the scan's result.
  CV_CHECK(db_trash_restore_step(*svc->db, nodes));
  knowledge_emit_documents_changed(*svc, std::nullopt);
  events_emit_data_changed(app, DataEntity::agents, std::nullopt);
  // Restored documents that were waiting for a pass get one; nobody waits.
  svc->rt.spawn(knowledge_index_pending(svc)).detach();
  return {};
}

Status cmd_purge(const App& app, std::optional<std::vector<KnowledgeNodeRef>> nodes) {
  CV_TRY(svc, knowledge_service_required(app));
  // An absent list and an empty one differ: absent empties the whole Trash, while an empty list
  // goes to the purge step with no nodes chosen.
  if (!nodes) return knowledge_trash_empty(*svc);
  return knowledge_purge_step(*svc, *nodes);
}

const commands::CommandRegistration reg_trash{"knowledge_trash", &cmd_trash};
const commands::CommandRegistration reg_list{"trash_list", &cmd_list};
const commands::CommandRegistration reg_restore{"trash_restore", &cmd_restore};
const commands::CommandRegistration reg_purge{"trash_purge", &cmd_purge};

}  // namespace
}  // namespace corvane::knowledge
