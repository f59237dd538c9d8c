#include "knowledge/commands_tree.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "db/connection_memo.hpp"
#include "db/documents.hpp"
#include "db/documents_json.hpp"
#include "db/knowledge.hpp"
#include "db/knowledge_nodes.hpp"
#include "db/row_query.hpp"
#include "db/transaction.hpp"
#include "lib/app_state.hpp"
#include "lib/commands/command_table.hpp"
#include "lib/events.hpp"

namespace corvane::knowledge {

namespace {

// What the kept tree answer is made of, to splice the rows this connection
// changed into it. The folders are read in full: any change to them reads
// the whole tree afresh.
struct TreeParts : db::MemoParts {
  std::size_t documents_begin = 0, documents_end = 0;  // the documents array in the answer
  db::TrashedFolders trashed_folders;
  std::uint32_t folder_items = 0;
  std::vector<db::DocumentSpan> live;  // the answer's order
  std::unordered_map<std::int64_t, bool> trashed;  // rowid -> an item of its own
  std::uint32_t trashed_alone = 0;
};

// The rowids of the documents this connection changed since the answer was
// kept, logged by temporary triggers (a row is NULL for any change to the
// folders). A REPLACE deletes without a delete trigger, so the row holding
// the id written is logged before the write. The log is written in the
// transaction of the change and goes back with it on a rollback.
// Each row is logged once (without a unique key, whose conflict the
// statement that fires the trigger could turn into its own failure), so the
// log stays as small as the rows changed, however often they are.
#define CV_LOG_ROW(row)                                                                  \
  "INSERT INTO knowledge_tree_changes SELECT " row                                       \
  " WHERE NOT EXISTS (SELECT 1 FROM knowledge_tree_changes WHERE doc IS " row ");"
constexpr const char* kChangeLog =
    "CREATE TEMP TABLE IF NOT EXISTS knowledge_tree_changes (doc INTEGER);"
    "CREATE INDEX IF NOT EXISTS temp.knowledge_tree_changes_doc ON knowledge_tree_changes (doc);"
    "CREATE TEMP TRIGGER IF NOT EXISTS knowledge_tree_doc_before_insert BEFORE INSERT ON main.documents BEGIN "
    "INSERT INTO knowledge_tree_changes SELECT rowid FROM main.documents AS d WHERE id = new.id "
    "AND NOT EXISTS (SELECT 1 FROM knowledge_tree_changes WHERE doc = d.rowid); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS knowledge_tree_doc_insert AFTER INSERT ON main.documents BEGIN "
    CV_LOG_ROW("new.rowid") " END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS knowledge_tree_doc_before_update BEFORE UPDATE ON main.documents "
    "WHEN new.id IS NOT old.id BEGIN "
    "INSERT INTO knowledge_tree_changes SELECT rowid FROM main.documents AS d WHERE id = new.id "
    "AND NOT EXISTS (SELECT 1 FROM knowledge_tree_changes WHERE doc = d.rowid); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS knowledge_tree_doc_update AFTER UPDATE ON main.documents BEGIN "
    CV_LOG_ROW("old.rowid") CV_LOG_ROW("new.rowid") " END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS knowledge_tree_doc_delete AFTER DELETE ON main.documents BEGIN "
    CV_LOG_ROW("old.rowid") " END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS knowledge_tree_folder_insert AFTER INSERT ON main.knowledge_folders BEGIN "
    CV_LOG_ROW("NULL") " END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS knowledge_tree_folder_update AFTER UPDATE ON main.knowledge_folders BEGIN "
    CV_LOG_ROW("NULL") " END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS knowledge_tree_folder_delete AFTER DELETE ON main.knowledge_folders BEGIN "
    CV_LOG_ROW("NULL") " END;";
#undef CV_LOG_ROW

// More changed rows than this are read with the whole tree.
constexpr std::size_t kMostChangedRows = 500;

Status tree_log_prepare(db::Connection& conn) {
  CV_CHECK(conn.execute_batch(kChangeLog));
  return conn.execute_batch("DELETE FROM temp.knowledge_tree_changes");
}

Result<db::MemoAnswer> knowledge_tree_read(db::Connection& conn) {
  CV_TRY(folders, db::knowledge_folders_active(conn));
  CV_TRY(trashed, db::knowledge_trashed_folders(conn));
  // The documents are written straight from their rows: no record of each
  // is made only to be written.
  auto parts = std::make_unique<TreeParts>();
  db::MemoAnswer out;
  knowledge_tree_write_head(out.answer, folders);
  parts->documents_begin = out.answer.size();
  db::DocumentSpans spans;
  CV_TRY(trashed_alone, db::documents_json_counting_trash(conn, trashed.folders, out.answer, spans));
  parts->documents_end = out.answer.size();
  knowledge_tree_write_tail(out.answer, trashed.items + trashed_alone, kPinnedMaxChars);
  parts->trashed_folders = std::move(trashed.folders);
  parts->folder_items = trashed.items;
  parts->live = std::move(spans.live);
  parts->trashed.reserve(spans.trashed.size());
  for (const auto& [rowid, alone] : spans.trashed) parts->trashed.emplace(rowid, alone);
  parts->trashed_alone = trashed_alone;
  out.parts = std::move(parts);
  return out;
}

// The kept answer with the logged rows read again and put in their places.
Result<std::optional<db::MemoAnswer>> knowledge_tree_update(db::Connection& conn, const std::string& kept,
                                                            db::MemoParts& kept_parts) {
  using Nothing = std::optional<db::MemoAnswer>;
  auto* old = dynamic_cast<TreeParts*>(&kept_parts);
  if (!old) return Nothing{};
  std::vector<std::int64_t> changed;
  bool folders_changed = false;
  CV_CHECK(db::for_each_row(conn, "SELECT DISTINCT doc FROM temp.knowledge_tree_changes", {},
                            [&](const db::Row& row) -> Status {
                              CV_TRY(doc, row.opt_integer(0));
                              if (doc) changed.push_back(*doc);
                              else folders_changed = true;
                              return {};
                            }));
  if (folders_changed || changed.size() > kMostChangedRows) return Nothing{};
  auto parts = std::make_unique<TreeParts>();
  parts->documents_begin = old->documents_begin;
  parts->trashed_folders = old->trashed_folders;
  parts->folder_items = old->folder_items;
  parts->trashed = old->trashed;
  parts->trashed_alone = old->trashed_alone;
  // The list's order: newest first, equal times by rowid.
  auto before = [](const db::DocumentSpan& a, const db::DocumentSpan& b) {
    return a.created_at != b.created_at ? a.created_at > b.created_at : a.rowid < b.rowid;
  };
  std::unordered_set<std::int64_t> gone(changed.begin(), changed.end());
  std::vector<db::DocumentSpan> fresh;  // spans into `text`
  std::string text;
  for (std::int64_t rowid : changed) {
    if (auto t = parts->trashed.find(rowid); t != parts->trashed.end()) {
      if (t->second) --parts->trashed_alone;
      parts->trashed.erase(t);
    }
    CV_TRY(piece, db::document_piece_json(conn, rowid, parts->trashed_folders));
    if (!piece) continue;
    if (piece->place != db::document_rows::DocumentPlace::live) {
      const bool alone = piece->place == db::document_rows::DocumentPlace::trashed_alone;
      parts->trashed.emplace(rowid, alone);
      if (alone) ++parts->trashed_alone;
      continue;
    }
    fresh.push_back({piece->created_at, rowid, text.size(), text.size() + piece->json.size()});
    text += piece->json;
  }
  std::sort(fresh.begin(), fresh.end(), before);
  // The kept list was in order: merged with the fresh rows, it stays so.
  db::MemoAnswer out;
  out.answer.reserve(kept.size() + text.size());
  out.answer.append(kept, 0, old->documents_begin);
  out.answer += '[';
  parts->live.reserve(old->live.size() + fresh.size());
  auto put = [&](const db::DocumentSpan& s, const std::string& from) {
    if (!parts->live.empty()) out.answer += ',';
    const std::size_t begin = out.answer.size();
    out.answer.append(from, s.begin, s.end - s.begin);
    parts->live.push_back({s.created_at, s.rowid, begin, out.answer.size()});
  };
  auto next = fresh.begin();
  for (const auto& s : old->live) {
    if (gone.count(s.rowid)) continue;
    for (; next != fresh.end() && before(*next, s); ++next) put(*next, text);
    put(s, kept);
  }
  for (; next != fresh.end(); ++next) put(*next, text);
  out.answer += ']';
  parts->documents_end = out.answer.size();
  knowledge_tree_write_tail(out.answer, parts->folder_items + parts->trashed_alone, kPinnedMaxChars);
  CV_CHECK(conn.execute_batch("DELETE FROM temp.knowledge_tree_changes"));
  out.parts = std::move(parts);
  return Nothing(std::move(out));
}

}  // namespace

Result<std::string> db_knowledge_tree_step(db::DbLock& lock) {
  // The page asks for the tree on every reload; unchanged, it is not read
  // again, and after this connection's own edits only the rows they changed
  // are.
  return db::with_db(lock, [](db::Connection& conn) {
    return db::memo_read_updating(conn, "knowledge_tree", tree_log_prepare, knowledge_tree_read,
                                  knowledge_tree_update);
  });
}

Result<KnowledgeFolder> db_folder_create_step(db::DbLock& lock, const std::string& name,
                                              const std::optional<std::string>& parent_id) {
  return db::with_db(lock, [&](db::Connection& conn) { return db::knowledge_folder_create(conn, name, parent_id); });
}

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
  return JsonText{std::move(tree)};
}

Result<JsonText> cmd_folder_create(const App& app, std::string name, std::optional<std::string> parent_id) {
  if (!app.state) return state_missing();
  CV_TRY(folder, db_folder_create_step(*app.state->db, name, parent_id));
  events_emit_data_changed(app, DataEntity::documents, folder.id);
  return JsonText{folder_answer_write(std::move(folder))};
}

Status cmd_folder_reorder(const App& app, std::vector<std::string> ids) {
  if (!app.state) return state_missing();
  CV_CHECK(db::tx_folder_reorder(*app.state->db, ids));
  events_emit_data_changed(app, DataEntity::documents, std::nullopt);
  return {};
}

Status cmd_update(const App& app, KnowledgeNodeRef node, KnowledgeNodePatch patch) {
  if (!app.state) return state_missing();
  CV_CHECK(db_knowledge_update_step(*app.state->db, node, patch));
  events_emit_data_changed(app, DataEntity::documents, node.id);
  if (patch.active || patch.all_agents) events_emit_data_changed(app, DataEntity::agents, std::nullopt);
  return {};
}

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
