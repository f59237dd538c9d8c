/*
 * Reads and creates knowledge folders, and works out the Trash view, document titles and the set
 * of usable documents from them. Most questions about the tree are answered in memory:
 * knowledge_folder_map loads the folder rows once, and the walks follow parent_id through that map
 * with step limits or a seen set, so a parent loop in the data still ends. Trash grouping rests on
 * one rule: a node whose deleted_at equals its parent's went to the Trash with it. Statements run
 * on the caller's connection, and several functions need more than one, so the caller's lock has
 * to span the whole call.
 */
#include "db/knowledge.hpp"

#include <algorithm>
#include <unordered_map>

#include "db/agents_knowledge.hpp"
#include "db/document_rows.hpp"
#include "db/documents.hpp"
#include "db/row_query.hpp"
#include "models/knowledge/page_text.hpp"
#include "models/knowledge/trash_order.hpp"
#include "util/datetime.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace corvane::db {

namespace texts {
// clang-format off
CORVANE_TEXT(kFolderSubject, "db.knowledge.folder_subject", "Folderul", "The folder", "La cartella", "La carpeta");
CORVANE_TEXT(kNodeNameEmpty, "db.knowledge.name_empty",
             "{} trebuie să aibă un nume.", "{} needs a name.", "{} deve avere un nome.", "{} debe tener un nombre.");
// The limit is written out in the four texts, while the check uses kNodeNameMaxChars: a change of
// that constant has to be made here too. The nesting text below takes its number as an argument
// instead.
CORVANE_TEXT(kNodeNameTooLong, "db.knowledge.name_too_long",
             "Numele poate avea cel mult 120 de caractere.",
             "The name can be at most 120 characters long.",
             "Il nome può avere al massimo 120 caratteri.",
             "El nombre puede tener como máximo 120 caracteres.");
CORVANE_TEXT(kFolderInTrash, "db.knowledge.folder_in_trash",
             "Folderul „{}” e în Coș.", "The folder “{}” is in the Trash.",
             "La cartella «{}» è nel Cestino.", "La carpeta «{}» está en la Papelera.");
CORVANE_TEXT(kFolderNesting, "db.knowledge.folder_nesting",
             "Folderele pot fi imbricate pe cel mult {} niveluri.",
             "Folders can be nested at most {} levels deep.",
             "Le cartelle possono essere annidate al massimo su {} livelli.",
             "Las carpetas pueden anidarse como máximo en {} niveles.");
CORVANE_TEXT(kFolderNameTaken, "db.knowledge.folder_name_taken",
             "Există deja un folder „{}” aici.", "There's already a folder “{}” here.",
             "Esiste già una cartella «{}» qui.", "Ya existe una carpeta «{}» aquí.");
// clang-format on
}  // namespace texts

namespace {

using knowledge::KnowledgeFolder;
using knowledge::TrashItem;

std::string folder_select(std::string_view rest) { return "SELECT " + std::string(kFolderColumns) + std::string(rest); }

// Children of each folder id, in map order.
std::unordered_map<std::string_view, std::vector<std::string_view>> children_index(const FolderMap& map) {
  std::unordered_map<std::string_view, std::vector<std::string_view>> children;
  for (const auto& [id, folder] : map)
    if (folder.parent_id) children[*folder.parent_id].push_back(id);
  return children;
}

// Breadth-first walk in which `out` is both the result and the queue: each id appended is later
// visited by the index loop. An id without children, or one unknown to the index, gives just
// itself.
std::vector<std::string> subtree_of(const std::unordered_map<std::string_view, std::vector<std::string_view>>& children,
                                    std::string_view id) {
  std::vector<std::string> out{std::string(id)};
  // Holds views of `id` and of the map's ids, not of the strings in `out`, which move when the
  // vector grows.
  std::set<std::string_view> seen{id};
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto it = children.find(out[i]);
    if (it == children.end()) continue;
    for (std::string_view child : it->second)
      if (seen.insert(child).second) out.emplace_back(child);  // a parent loop ends here
  }
  return out;
}

// Height by recursion: a leaf is 1, and A with child B with child C gives 3. `level` starts at 0
// and stops the descent at kFolderWalkSteps, so a parent loop ends with a height of at most 65
// rather than endless recursion.
int height_of(const std::unordered_map<std::string_view, std::vector<std::string_view>>& children, std::string_view id,
              int level) {
  auto it = children.find(id);
  if (it == children.end() || level >= kFolderWalkSteps) return 1;
  int tallest = 0;
  for (std::string_view child : it->second) tallest = std::max(tallest, height_of(children, child, level + 1));
  return 1 + tallest;
}

}  // namespace

// Returns the cleaned name, which is the one callers have to store and compare. For example,
// "Prices/2024" becomes "Prices 2024".
Result<std::string> knowledge_name_check(std::string_view input, const i18n::Text& subject) {
  std::string name(util::trim(input));
  // Slashes go because folder_path_join separates levels with " / ", where a slash in a name would
  // look like another level. Replacing byte by byte cannot split a character: these four are
  // ASCII, and UTF-8 never uses ASCII bytes inside a longer sequence.
  for (char& c : name)
    if (c == '\n' || c == '\r' || c == '/' || c == '\\') c = ' ';
  if (name.empty()) return app_error_invalid_input(i18n::tr(texts::kNodeNameEmpty, i18n::tr(subject)));
  // Counts characters, not bytes, so "ă" uses one of the 120 although it takes two bytes.
  if (util::utf8_length(name) > kNodeNameMaxChars) return app_error_invalid_input(i18n::tr(texts::kNodeNameTooLong));
  return name;
}

// Columns are read by position, so the indexes 0 to 10 must follow the order of kFolderColumns. A
// column that fails to read fails the whole folder, except for tags whose text was read but does
// not parse.
Result<KnowledgeFolder> knowledge_folder_from_row(const Row& row) {
  KnowledgeFolder f;
  CV_TRY(id, row.text(0));
  f.id = std::move(id);
  CV_TRY(parent_id, row.opt_text(1));
  f.parent_id = std::move(parent_id);
  CV_TRY(name, row.text(2));
  f.name = std::move(name);
  CV_TRY(description, row.text(3));
  f.description = std::move(description);
  CV_TRY(tags, row.text(4));
  // Damaged tags cost the folder its tags, not its place in the tree.
  f.tags = json::read_text<std::vector<std::string>>(tags).value_or(std::vector<std::string>{});
  CV_TRY(active, row.flag(5));
  f.active = active;
  CV_TRY(all_agents, row.flag(6));
  f.all_agents = all_agents;
  CV_TRY(sort, row.integer(7));
  f.sort = sort;
  CV_TRY(deleted_at, row.opt_integer(8));
  f.deleted_at = deleted_at;
  CV_TRY(created_at, row.integer(9));
  f.created_at = created_at;
  CV_TRY(updated_at, row.integer(10));
  f.updated_at = updated_at;
  return f;
}

AppError folder_not_found() { return app_error_not_found(i18n::tr(texts::kFolderSubject)); }

AppError folder_in_trash(std::string_view name) { return app_error_invalid_input(i18n::tr(texts::kFolderInTrash, name)); }

AppError folder_nesting_refused() { return app_error_invalid_input(i18n::tr(texts::kFolderNesting, kFolderMaxDepth)); }

// A folder in the Trash is returned like a live one, with deleted_at set; callers that must refuse
// it use knowledge_folder_live.
Result<KnowledgeFolder> knowledge_folder_get(Connection& conn, std::string_view id) {
  CV_TRY(st, conn.prepare(folder_select(" FROM knowledge_folders WHERE id = ?1")));
  CV_CHECK(st.bind(1, id));
  CV_TRY(has_row, st.step());
  if (!has_row) return folder_not_found();
  return knowledge_folder_from_row(st.row());
}

// Gives two different refusals: not found when there is no row, and the Trash message with the
// folder's name when there is one. Only the folder's own stamp is looked at, not those of the
// folders above it.
Result<KnowledgeFolder> knowledge_folder_live(Connection& conn, std::string_view id) {
  CV_TRY(folder, knowledge_folder_get(conn, id));
  if (folder.deleted_at) return folder_in_trash(folder.name);
  return folder;
}

Result<std::vector<KnowledgeFolder>> knowledge_folders_active(Connection& conn) {
  // The order uses the SQL function ro_fold, so the connection must have it registered;
  // db_register_functions does that.
  return query_rows(conn, folder_select(" FROM knowledge_folders WHERE deleted_at IS NULL ORDER BY sort, ro_fold(name)"),
                    knowledge_folder_from_row);
}

Result<std::vector<KnowledgeFolder>> knowledge_folders_all(Connection& conn) {
  return query_rows(conn, folder_select(" FROM knowledge_folders ORDER BY sort, ro_fold(name)"),
                    knowledge_folder_from_row);
}

Result<FolderMap> knowledge_folder_map(Connection& conn) {
  // A map has its own order: no sort on folded names.
  FolderMap map;
  CV_CHECK(for_each_row(conn, folder_select(" FROM knowledge_folders"), {}, [&](const Row& row) -> Status {
    CV_TRY(f, knowledge_folder_from_row(row));
    // The id is needed both as the key and inside the record, so it is copied before the record is
    // moved.
    std::string id = f.id;
    map.insert_or_assign(std::move(id), std::move(f));
    return {};
  }));
  return map;
}

Result<bool> folder_name_taken(Connection& conn, const std::optional<std::string>& parent, std::string_view name,
                               const std::optional<std::string>& except) {
  // IS and IS NOT are used because the bound values can be NULL. With a NULL parent, "parent_id IS
  // ?1" finds the top-level folders, where "=" would match nothing; with a NULL `except`, "id IS
  // NOT ?3" holds for every id that is set. Folding both sides makes "Școală" and "scoala" the
  // same name.
  CV_TRY(count, conn.query_int("SELECT count(*) FROM knowledge_folders WHERE deleted_at IS NULL AND parent_id IS ?1 "
                               "AND ro_fold(name) = ro_fold(?2) AND id IS NOT ?3",
                               parent, name, except));
  return count > 0;
}

Result<std::int64_t> folder_next_sort(Connection& conn, const std::optional<std::string>& parent) {
  // max over no rows is NULL, which coalesce turns into -1, so the first folder gets 0. Siblings
  // with sorts 0, 1 and 4 give 5: gaps are not filled.
  return conn.query_int("SELECT coalesce(max(sort), -1) + 1 FROM knowledge_folders WHERE parent_id IS ?1", parent);
}

// The checks and the insert are separate statements, so the name and the sort hold only if nothing
// else writes between them; the caller's lock ensures that.
Result<KnowledgeFolder> knowledge_folder_create(Connection& conn, std::string_view name,
                                                const std::optional<std::string>& parent) {
  CV_TRY(clean, knowledge_name_check(name, texts::kFolderSubject));
  if (parent) {
    // Only the refusal matters here; the folder that was read is not used.
    CV_TRY(live, knowledge_folder_live(conn, *parent));
    (void)live;
    CV_TRY(map, knowledge_folder_map(conn));
    // The new folder sits one level below its parent: a parent at depth 7 is accepted and gives
    // depth 8, a parent at depth 8 is refused.
    if (folder_depth(map, *parent) >= kFolderMaxDepth) return folder_nesting_refused();
  }
  CV_TRY(taken, folder_name_taken(conn, parent, clean, std::nullopt));
  if (taken) return app_error_invalid_input(i18n::tr(texts::kFolderNameTaken, clean));
  const std::string id = uuid_v4_text();
  const std::int64_t now = now_ms();
  CV_TRY(sort, folder_next_sort(conn, parent));
  CV_TRY(added, conn.execute("INSERT INTO knowledge_folders (id, parent_id, name, sort, created_at, updated_at) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                             id, parent, clean, sort, now));
  (void)added;
  // The insert leaves out description, tags, active and all_agents, so reading the row back is
  // what gives the caller the values the table filled in.
  return knowledge_folder_get(conn, id);
}

// The limit is tested before each lookup: a chain of 64 folders gives 64, and a longer or looping
// one gives 65, which is above any allowed depth. A parent id missing from the map still counts as
// one step, so a folder under a missing parent has depth 2.
int folder_depth(const FolderMap& map, std::string_view id) {
  int depth = 0;
  std::string_view current = id;
  for (;;) {
    if (++depth > kFolderWalkSteps) return kFolderWalkSteps + 1;
    auto it = map.find(current);
    if (it == map.end() || !it->second.parent_id) return depth;
    current = *it->second.parent_id;
  }
}

// The temporary index lives until the end of the full expression, long enough for the recursion
// that reads it.
int folder_subtree_height(const FolderMap& map, std::string_view id) { return height_of(children_index(map), id, 0); }

std::vector<std::string> folder_subtree_ids(const FolderMap& map, std::string_view id) {
  return subtree_of(children_index(map), id);
}

// Collects names from the folder upward, then joins them in reverse. A parent missing from the map
// ends the walk, and the names found so far still make the path; an unknown `id` gives an empty
// path.
std::string folder_path_join(const FolderMap& map, const std::optional<std::string>& id) {
  std::vector<std::string_view> names;
  std::optional<std::string_view> current;
  if (id) current = *id;
  while (current && names.size() <= static_cast<std::size_t>(kFolderWalkSteps)) {
    auto it = map.find(*current);
    if (it == map.end()) break;
    names.push_back(it->second.name);
    current.reset();
    if (it->second.parent_id) current = *it->second.parent_id;
  }
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!path.empty()) path += " / ";
    path += *it;
  }
  return path;
}

namespace {

// What a Trash item takes from a trashed document.
struct TrashedDocument {
  std::string id;
  std::string name;
  DocKind kind = DocKind::txt;
  std::optional<std::string> folder_id;
  std::int64_t deleted_at = 0;
  std::int64_t created_at = 0;
};

// The documents in the Trash, newest first; only the columns an item uses
// are read, and no whole document record is made.
Result<std::vector<TrashedDocument>> trashed_documents(Connection& conn) {
  // Reserved for every row: only the pages the rows fill are touched.
  CV_TRY(bound, document_rows::documents_row_bound(conn));
  std::vector<TrashedDocument> docs;
  docs.reserve(bound);
  CV_CHECK(document_rows::documents_rows_desc(
      conn, " WHERE deleted_at IS NOT NULL", "id, name, kind, folder_id, deleted_at, created_at",
      [&](const Row& row) -> Status {
        // The record is added first and filled in place; if a column fails to read, the error
        // leaves the function and the partly filled list is dropped.
        TrashedDocument& d = docs.emplace_back();
        CV_TRY(id, row.text_view(0));
        d.id.assign(id);
        CV_TRY(name, row.text_view(1));
        d.name.assign(name);
        CV_TRY(kind, document_rows::enum_column<DocKind>(row, 2));
        d.kind = kind;
        CV_TRY(folder_id, row.opt_text(3));
        d.folder_id = std::move(folder_id);
        CV_TRY(deleted_at, row.integer(4));
        d.deleted_at = deleted_at;
        CV_TRY(created_at, row.integer(5));
        d.created_at = created_at;
        return {};
      }));
  document_rows::newest_first_from_table_order_desc(docs);
  return docs;
}

}  // namespace

// Example: folder A and its subfolder B go to the Trash at 1000 with two documents of B, while a
// third document of B went at 900. A becomes one item counting 2 documents, B is skipped because
// its stamp equals A's, and the third document becomes its own item because 900 differs from B's
// 1000.
Result<std::vector<TrashItem>> knowledge_trash_items(Connection& conn) {
  CV_TRY(map, knowledge_folder_map(conn));
  // Only the documents in the Trash can make or join an item.
  CV_TRY(trashed_docs, trashed_documents(conn));
  auto children = children_index(map);
  // Trashed documents by folder: their stamps.
  std::unordered_map<std::string_view, std::vector<std::int64_t>> stamps_in;
  for (const auto& d : trashed_docs)
    if (d.folder_id) stamps_in[*d.folder_id].push_back(d.deleted_at);

  std::vector<TrashItem> items;
  items.reserve(map.size() + trashed_docs.size());
  for (const auto& [id, folder] : map) {
    if (!folder.deleted_at) continue;
    if (folder.parent_id) {
      auto parent = map.find(*folder.parent_id);
      // Both sides are optional, but this folder's stamp is set, so a live parent never compares
      // equal. A folder whose parent is live, missing or trashed at another moment starts its own
      // item.
      if (parent != map.end() && parent->second.deleted_at == folder.deleted_at) continue;
    }
    TrashItem item;
    item.kind = KnowledgeNodeKind::folder;
    item.id = id;
    item.name = folder.name;
    // The path is that of the parent, without the item's own name. It can be built even when
    // folders above are in the Trash, as the map holds those too.
    item.location = folder_path_join(map, folder.parent_id);
    item.deleted_at = *folder.deleted_at;
    for (const auto& below : subtree_of(children, id)) {
      auto it = stamps_in.find(below);
      if (it == stamps_in.end()) continue;
      // The subtree may include folders trashed earlier on their own; their documents carry other
      // stamps, so comparing with this item's stamp keeps them out of its count.
      item.documents += static_cast<std::uint32_t>(std::count(it->second.begin(), it->second.end(), item.deleted_at));
    }
    item.purge_at = item.deleted_at + kTrashKeepMs;
    items.push_back(std::move(item));
  }
  for (auto& d : trashed_docs) {
    if (d.folder_id) {
      auto folder = map.find(*d.folder_id);
      if (folder != map.end() && folder->second.deleted_at == d.deleted_at) continue;
    }
    TrashItem item;
    item.kind = KnowledgeNodeKind::doc;
    // The id and name are moved out because the document is not needed afterwards; folder_id
    // stays, since the location below still reads it.
    item.id = std::move(d.id);
    item.name = std::move(d.name);
    item.doc_kind = d.kind;
    item.location = folder_path_join(map, d.folder_id);
    item.deleted_at = d.deleted_at;
    item.purge_at = item.deleted_at + kTrashKeepMs;
    items.push_back(std::move(item));
  }
  // Folders and documents were added in two separate runs, so the joint order exists only after
  // this sort.
  knowledge::trash_items_sort(items);
  return items;
}

// The number of Trash items without building them: a trashed folder whose
// parent went with it (same stamp) is inside that parent's item, and so is
// a trashed document whose folder went with it.
Result<std::uint32_t> knowledge_trash_count(Connection& conn) {
  // For a top-level node, "p.id = NULL" matches no row, so NOT EXISTS holds and the node counts as
  // an item; a missing parent works the same way. The rule must stay equal to the one in
  // knowledge_trash_items, or the number and the list would differ.
  CV_TRY(count, conn.query_int(
                    "SELECT (SELECT count(*) FROM knowledge_folders f WHERE f.deleted_at IS NOT NULL AND NOT EXISTS "
                    "(SELECT 1 FROM knowledge_folders p WHERE p.id = f.parent_id AND p.deleted_at = f.deleted_at)) + "
                    "(SELECT count(*) FROM documents d WHERE d.deleted_at IS NOT NULL AND NOT EXISTS "
                    "(SELECT 1 FROM knowledge_folders p WHERE p.id = d.folder_id AND p.deleted_at = d.deleted_at))"));
  return static_cast<std::uint32_t>(count);
}

Result<TrashedFolderItems> knowledge_trashed_folders(Connection& conn) {
  TrashedFolderItems out;
  std::vector<std::pair<std::optional<std::string>, std::int64_t>> parents;
  CV_CHECK(for_each_row(conn, "SELECT id, parent_id, deleted_at FROM knowledge_folders WHERE deleted_at IS NOT NULL",
                        {}, [&](const Row& row) -> Status {
                          CV_TRY(id, row.text(0));
                          CV_TRY(parent_id, row.opt_text(1));
                          CV_TRY(deleted_at, row.integer(2));
                          out.folders.emplace(std::move(id), deleted_at);
                          parents.emplace_back(std::move(parent_id), deleted_at);
                          return {};
                        }));
  // Counting waits until all rows are read, because a child's row can come before its parent's and
  // the parent's stamp would not be known yet.
  for (const auto& [parent_id, deleted_at] : parents) {
    auto parent = parent_id ? out.folders.find(*parent_id) : out.folders.end();
    if (parent == out.folders.end() || parent->second != deleted_at) ++out.items;
  }
  return out;
}

Result<std::vector<knowledge::KnowledgeNodeRef>> knowledge_trash_due_refs(Connection& conn, std::int64_t now) {
  // An item is due from its own node's stamp: while no node went to the
  // Trash that long ago, none is, and the items are not built.
  CV_TRY(any_old, conn.query_int("SELECT EXISTS (SELECT 1 FROM documents WHERE deleted_at <= ?1) OR "
                                 "EXISTS (SELECT 1 FROM knowledge_folders WHERE deleted_at <= ?1)",
                                 now - kTrashKeepMs));
  if (!any_old) return std::vector<knowledge::KnowledgeNodeRef>{};
  CV_TRY(items, knowledge_trash_items(conn));
  std::vector<knowledge::KnowledgeNodeRef> refs;
  for (auto& [id, kind] : knowledge::trash_due(std::move(items), now))
    refs.push_back(knowledge::KnowledgeNodeRef{kind, std::move(id)});
  return refs;
}

// Folders and documents come from two reads, so the caller must hold the lock across both for them
// to describe the same moment.
Result<KnowledgeSnapshot> knowledge_snapshot_read(Connection& conn) {
  KnowledgeSnapshot snapshot;
  CV_TRY(folders, knowledge_folder_map(conn));
  snapshot.folders = std::move(folders);
  CV_TRY(documents, document_list_for_snapshot(conn));
  snapshot.documents = std::move(documents);
  return snapshot;
}

Result<KnowledgeSnapshot> db_knowledge_read_locked(DbLock& lock) {
  return with_db(lock, [](Connection& conn) { return knowledge_snapshot_read(conn); });
}

namespace {
// Brings folders and documents into one node shape, so the visibility rules treat both alike. The
// fields are given by position: id, parent, active, in the Trash, all agents. Swapping two of the
// flags would still compile and change which documents are seen.
KnowledgeTree tree_of(const KnowledgeSnapshot& snapshot) {
  KnowledgeTree tree;
  for (const auto& [id, f] : snapshot.folders)
    tree.folders.emplace(id, KnowledgeNode{id, f.parent_id, f.active, f.deleted_at.has_value(), f.all_agents});
  tree.documents.reserve(snapshot.documents.size());
  for (const auto& d : snapshot.documents)
    tree.documents.push_back(KnowledgeNode{d.id, d.folder_id, d.active, d.deleted_at.has_value(), d.all_agents});
  return tree;
}
}  // namespace

std::vector<std::string> knowledge_allowed_doc_ids(const KnowledgeSnapshot& snapshot,
                                                   const std::vector<KnowledgeRule>& rules) {
  return knowledge_visible_doc_ids(tree_of(snapshot), rules);
}

std::vector<std::string> knowledge_taking_part_doc_ids(const KnowledgeSnapshot& snapshot) {
  const KnowledgeTree tree = tree_of(snapshot);
  std::vector<std::string> ids;
  for (const auto& doc : tree.documents)
    if (knowledge_doc_takes_part(tree, doc)) ids.push_back(doc.id);
  // The snapshot lists documents newest first; sorting by id makes the result independent of that
  // order.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Example: document "list.pdf" in folder "Prices" under "Clinic" gives "Clinic / Prices /
// list.pdf". A folder_id that is not in the map leaves the path empty, so the name stands alone.
std::string knowledge_document_title(const FolderMap& folders, const SnapshotDocument& doc) {
  std::string path = folder_path_join(folders, doc.folder_id);
  if (path.empty()) return doc.name;
  return path + " / " + doc.name;
}

// Example: with rows A and B (parent A), nothing inserted and both ids incoming, A is ready and B
// deferred; once A is in `inserted`, a second call on the deferred rows makes B ready. Both lists
// keep the input order. Rows that are each other's parent are deferred on every call, so a
// repeating caller must stop when `ready` comes back empty.
FolderRowsSplit folder_rows_partition(std::vector<json::Value> rows, const std::set<std::string>& inserted,
                                      const std::set<std::string>& incoming) {
  FolderRowsSplit split;
  for (auto& row : rows) {
    bool wait = false;
    if (row.is_object()) {
      auto parent = row.find("parent_id");
      if (parent != row.end() && parent->is_string()) {
        const auto& id = parent->get_ref<const std::string&>();
        // A row waits only for a parent that is still to come. One whose parent is in neither set
        // is ready, as are rows with no text parent_id and rows that are not objects.
        wait = !inserted.contains(id) && incoming.contains(id);
      }
    }
    (wait ? split.deferred : split.ready).push_back(std::move(row));
  }
  return split;
}

}  // namespace corvane::db
