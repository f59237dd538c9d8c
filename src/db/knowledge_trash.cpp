/*
 * Moves documents and folders through the Trash by setting, matching and clearing `deleted_at`,
 * and deletes rows only on a purge. Three entry points walk their list in order and hand each node
 * to a helper for its kind. The folder helpers load the folder map anew for each node, since an
 * earlier node may have moved, restored or deleted folders. Trashing leaves the link to the parent
 * in place on the rows it stamps, and a restore reads that link to find the way back.
 */
#include "db/knowledge_trash.hpp"

#include <set>

#include "db/documents.hpp"
#include "db/knowledge.hpp"
#include "util/datetime.hpp"
#include "util/fold.hpp"

namespace corvane::db {

namespace texts {
// clang-format off
CORVANE_TEXT(kPurgeDocumentLive, "db.knowledge.purge_document_live",
             "„{}” nu e în Coș.", "“{}” isn't in the Trash.", "«{}» non è nel Cestino.", "«{}» no está en la Papelera.");
CORVANE_TEXT(kPurgeFolderLive, "db.knowledge.purge_folder_live",
             "Folderul „{}” nu e în Coș.", "The folder “{}” isn't in the Trash.",
             "La cartella «{}» non è nel Cestino.", "La carpeta «{}» no está en la Papelera.");
// clang-format on
}  // namespace texts

namespace {

using knowledge::KnowledgeDocument;
using knowledge::KnowledgeFolder;
using knowledge::KnowledgeNodeRef;

// Callers pass the original name each time, so "Plan" gives "Plan (2)", then "Plan (3)", not "Plan
// (2) (3)".
std::string numbered(const std::string& name, int n) { return name + " (" + std::to_string(n) + ")"; }

// The ids travel as one JSON array that json_each unpacks, so the SQL text and its number of
// parameters stay the same for a subtree of any size.
std::string ids_text(const std::vector<std::string>& ids) { return json::to_text(ids); }

Status trash_document(Connection& conn, const std::string& id, std::int64_t stamp) {
  // The condition on `deleted_at` keeps an older stamp, so a document trashed by itself doesn't
  // come back later with its folder. `folder_id` stays for the restore.
  CV_TRY(changed, conn.execute("UPDATE documents SET deleted_at = ?2 WHERE id = ?1 AND deleted_at IS NULL", id, stamp));
  if (changed == 0) {
    CV_TRY(doc, document_get(conn, id));  // missing: not found; already in the Trash: left as it is
    (void)doc;
  }
  return {};
}

// The folder's live documents and live subfolders move up to its parent
// (renamed where their name is taken there), then the folder alone goes.
Status trash_folder_alone(Connection& conn, const FolderMap& map, const KnowledgeFolder& folder, std::int64_t stamp) {
  const std::optional<std::string>& parent = folder.parent_id;
  // Documents already in the Trash are passed over and keep pointing at this folder.
  CV_CHECK(conn.execute("UPDATE documents SET folder_id = ?2 WHERE folder_id = ?1 AND deleted_at IS NULL", folder.id,
                        parent));
  // A subfolder must not take the name of the folder it leaves, or that folder would find its own
  // name in use on its return. A "Plan" inside "Plan" therefore moves up as "Plan (2)".
  const std::string folded_self = util::fold(folder.name);
  for (const auto& [id, sub] : map) {
    // Direct, live subfolders only: deeper ones follow their parent, and trashed ones stay below
    // this folder.
    if (sub.deleted_at || sub.parent_id != folder.id) continue;
    std::string candidate = sub.name;
    // If the parent already holds "Notes" and "Notes (2)", a subfolder "Notes" fails twice and
    // leaves the loop as "Notes (3)". The test asks the database, so it also sees subfolders moved
    // up in earlier turns.
    for (int n = 2;; ++n) {
      CV_TRY(taken, folder_name_taken(conn, parent, candidate, sub.id));
      if (!taken && util::fold(candidate) != folded_self) break;
      candidate = numbered(sub.name, n);
    }
    CV_CHECK(conn.execute("UPDATE knowledge_folders SET parent_id = ?2, name = ?3 WHERE id = ?1", id, parent,
                          candidate));
  }
  // The children got no stamp, so restoring this folder later doesn't pull them back under it.
  CV_CHECK(conn.execute("UPDATE knowledge_folders SET deleted_at = ?2 WHERE id = ?1", folder.id, stamp));
  return {};
}

Status trash_folder(Connection& conn, const std::string& id, FolderDeleteMode mode, std::int64_t stamp) {
  CV_TRY(map, knowledge_folder_map(conn));
  auto it = map.find(id);
  if (it == map.end()) return folder_not_found();
  // Also met when a subfolder is listed after a parent that took it along; success with nothing to
  // do.
  if (it->second.deleted_at) return {};
  if (mode == FolderDeleteMode::move_to_parent) return trash_folder_alone(conn, map, it->second, stamp);
  // The list has to include the folder's own id, since no separate statement stamps it.
  const std::string ids = ids_text(folder_subtree_ids(map, id));
  CV_CHECK(conn.execute("UPDATE knowledge_folders SET deleted_at = ?2 WHERE deleted_at IS NULL "
                        "AND id IN (SELECT value FROM json_each(?1))",
                        ids, stamp));
  CV_CHECK(conn.execute("UPDATE documents SET deleted_at = ?2 WHERE deleted_at IS NULL "
                        "AND folder_id IN (SELECT value FROM json_each(?1))",
                        ids, stamp));
  return {};
}

// The folder's parent when it is live, else the top level.
std::optional<std::string> live_parent(const FolderMap& map, const std::optional<std::string>& parent) {
  // Only the direct parent counts: when it is in the Trash or gone, the answer is the top level,
  // even if a folder further up is live.
  if (!parent) return std::nullopt;
  auto it = map.find(*parent);
  if (it == map.end() || it->second.deleted_at) return std::nullopt;
  return parent;
}

Status restore_folder(Connection& conn, const std::string& id) {
  CV_TRY(map, knowledge_folder_map(conn));
  auto it = map.find(id);
  if (it == map.end()) return folder_not_found();
  const KnowledgeFolder& folder = it->second;
  if (!folder.deleted_at) return {};
  // The stamp picks what returns. For a folder trashed at 1000, a document inside stamped 1000
  // comes back, while one stamped 900 was trashed earlier and stays.
  const std::int64_t stamp = *folder.deleted_at;
  // Settled before the name check, because the name must be free where the folder will land, which
  // may not be its old parent.
  const std::optional<std::string> target = live_parent(map, folder.parent_id);
  CV_TRY(taken, folder_name_taken(conn, target, folder.name, folder.id));
  if (taken) {
    std::string candidate;
    for (int n = 2;; ++n) {
      candidate = numbered(folder.name, n);
      CV_TRY(again, folder_name_taken(conn, target, candidate, folder.id));
      if (!again) break;
    }
    CV_CHECK(conn.execute("UPDATE knowledge_folders SET name = ?2 WHERE id = ?1", id, candidate));
  }
  const std::string ids = ids_text(folder_subtree_ids(map, id));
  CV_CHECK(conn.execute("UPDATE knowledge_folders SET deleted_at = NULL WHERE deleted_at = ?2 "
                        "AND id IN (SELECT value FROM json_each(?1))",
                        ids, stamp));
  // Only the restored folder gets a new parent; its subfolders keep their links to each other and
  // to it.
  CV_CHECK(conn.execute("UPDATE knowledge_folders SET parent_id = ?2 WHERE id = ?1", id, target));
  CV_CHECK(conn.execute("UPDATE documents SET deleted_at = NULL WHERE deleted_at = ?2 "
                        "AND folder_id IN (SELECT value FROM json_each(?1))",
                        ids, stamp));
  return {};
}

Status restore_document(Connection& conn, const std::string& id) {
  CV_TRY(doc, document_get(conn, id));
  CV_TRY(map, knowledge_folder_map(conn));
  // The folder link is written together with the cleared stamp, so a document whose folder is
  // still in the Trash comes back at the top level.
  CV_CHECK(conn.execute("UPDATE documents SET deleted_at = NULL, folder_id = ?2 WHERE id = ?1", id,
                        live_parent(map, doc.folder_id)));
  return {};
}

Status purge_folder(Connection& conn, const std::string& id, std::vector<KnowledgeDocument>& purged) {
  CV_TRY(map, knowledge_folder_map(conn));
  auto it = map.find(id);
  if (it == map.end()) return {};  // gone with a folder purged earlier in the list
  if (!it->second.deleted_at) return app_error_invalid_input(i18n::tr(texts::kPurgeFolderLive, it->second.name));
  const auto below = folder_subtree_ids(map, id);
  // A set, because each document in the database is looked up in it.
  const std::set<std::string, std::less<>> subtree(below.begin(), below.end());
  CV_TRY(docs, document_list_all(conn));
  for (auto& doc : docs) {
    // Top-level documents have no folder and can't belong to the subtree.
    if (!doc.folder_id || !subtree.contains(*doc.folder_id)) continue;
    if (doc.deleted_at) {
      CV_CHECK(document_delete(conn, doc.id));
      // Moved only after the delete has used `doc.id`; the record keeps the values read before the
      // row went.
      purged.push_back(std::move(doc));
    } else {
      CV_CHECK(conn.execute("UPDATE documents SET folder_id = NULL WHERE id = ?1", doc.id));
    }
  }
  // The documents have to be read and dealt with before this, while their `folder_id` still leads
  // to the subtree.
  CV_CHECK(conn.execute("DELETE FROM knowledge_folders WHERE id = ?1", id));
  return {};
}

}  // namespace

Status knowledge_trash_nodes(Connection& conn, const std::vector<KnowledgeNodeRef>& nodes, FolderDeleteMode mode) {
  // Read once before the loop: a stamp per node could differ within one call.
  const std::int64_t stamp = now_ms();
  for (const auto& node : nodes) {
    if (node.kind == KnowledgeNodeKind::doc) {
      CV_CHECK(trash_document(conn, node.id, stamp));
    } else {
      CV_CHECK(trash_folder(conn, node.id, mode, stamp));
    }
  }
  return {};
}

// The order of the list matters. A folder followed by a document from it puts the document back
// inside; the reverse finds the folder still in the Trash and leaves the document at the top
// level.
Status knowledge_restore_nodes(Connection& conn, const std::vector<KnowledgeNodeRef>& nodes) {
  for (const auto& node : nodes) {
    if (node.kind == KnowledgeNodeKind::doc) {
      CV_CHECK(restore_document(conn, node.id));
    } else {
      CV_CHECK(restore_folder(conn, node.id));
    }
  }
  return {};
}

Result<std::vector<KnowledgeDocument>> knowledge_purge_nodes(Connection& conn, const std::vector<KnowledgeNodeRef>& nodes) {
  std::vector<KnowledgeDocument> purged;
  for (const auto& node : nodes) {
    if (node.kind == KnowledgeNodeKind::folder) {
      CV_CHECK(purge_folder(conn, node.id, purged));
      continue;
    }
    // A missing document is an error here, where a missing folder is skipped.
    CV_TRY(doc, document_get(conn, node.id));
    if (!doc.deleted_at) return app_error_invalid_input(i18n::tr(texts::kPurgeDocumentLive, doc.name));
    CV_CHECK(document_delete(conn, doc.id));
    purged.push_back(std::move(doc));
  }
  return purged;
}

}  // namespace corvane::db
