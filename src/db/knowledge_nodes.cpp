/*
 * Applies a patch to one document or folder, and moves a list of nodes under one target. A patch
 * loads the row, refuses a trashed one and runs one UPDATE per field present; the fields that both
 * tables share go through one helper, and the row is read again at the end. A move loads the
 * folder map once for its checks on nesting and depth, while name clashes are asked of the
 * database. Some refusals come after earlier UPDATEs, which then depend on the caller's rollback
 * to be undone.
 */
#include "db/knowledge_nodes.hpp"

#include <algorithm>
#include <set>

#include "db/documents.hpp"
#include "db/knowledge.hpp"
#include "util/datetime.hpp"
#include "util/fold.hpp"
#include "util/text.hpp"

namespace corvane::db {

namespace texts {
// clang-format off
CORVANE_TEXT(kDocumentInTrash, "db.knowledge.document_in_trash",
             "Documentul e în Coș.", "The document is in the Trash.",
             "Il documento è nel Cestino.", "El documento está en la Papelera.");
CORVANE_TEXT(kNodeInTrash, "db.knowledge.node_in_trash",
             "„{}” e în Coș.", "“{}” is in the Trash.", "«{}» è nel Cestino.", "«{}» está en la Papelera.");
CORVANE_TEXT(kFolderIntoItself, "db.knowledge.folder_into_itself",
             "Folderul „{}” nu poate fi mutat în el însuși.",
             "The folder “{}” can't be moved into itself.",
             "La cartella «{}» non può essere spostata dentro sé stessa.",
             "La carpeta «{}» no se puede mover dentro de sí misma.");
CORVANE_TEXT(kFolderNameTakenThere, "db.knowledge.folder_name_taken_there",
             "Există deja un folder „{}” acolo.", "There's already a folder “{}” there.",
             "Esiste già una cartella «{}» lì.", "Ya existe una carpeta «{}» allí.");
CORVANE_TEXT(kPinnedNotMarkdown, "db.knowledge.pinned_not_markdown",
             "Doar documentele Markdown pot fi „mereu în context”. Transformă-l întâi în document editabil.",
             "Only Markdown documents can be “always in context”. Convert it to an editable document first.",
             "Solo i documenti Markdown possono essere «sempre nel contesto». Prima trasformalo in un documento modificabile.",
             "Solo los documentos Markdown pueden estar «siempre en el contexto». Primero conviértelo en un documento editable.");
CORVANE_TEXT(kPinnedFolder, "db.knowledge.pinned_folder",
             "Doar documentele Markdown pot fi „mereu în context”.",
             "Only Markdown documents can be “always in context”.",
             "Solo i documenti Markdown possono essere «sempre nel contesto».",
             "Solo los documentos Markdown pueden estar «siempre en el contexto».");
// clang-format on
}  // namespace texts

namespace {

using knowledge::KnowledgeDocument;
using knowledge::KnowledgeFolder;
using knowledge::KnowledgeNodePatch;

// SQLite has no boolean type, so the switches are written as the integers 1 and 0.
std::int64_t flag(bool on) { return on ? 1 : 0; }

// A row's tags share one column as JSON text. Cleaning them here puts documents and folders under
// the same limits.
std::string tags_text(const std::vector<std::string>& tags) { return json::to_text(knowledge_tags_clean(tags)); }

// The patch's description, tags and switches on one table. The table name
// comes from the fixed pair below only.
Status common_fields(Connection& conn, bool folder, std::string_view id, const KnowledgeNodePatch& patch) {
  // Each test asks whether the field is in the patch, not what it holds: `active` present as false
  // writes 0, while a field left out keeps its stored value. An id without a row would change
  // nothing and give no error here, so both callers look the row up first.
  if (patch.description) {
    CV_CHECK(conn.execute(folder ? "UPDATE knowledge_folders SET description = ?2 WHERE id = ?1"
                                 : "UPDATE documents SET description = ?2 WHERE id = ?1",
                          id, knowledge_description_clean(*patch.description)));
  }
  if (patch.tags) {
    CV_CHECK(conn.execute(folder ? "UPDATE knowledge_folders SET tags = ?2 WHERE id = ?1"
                                 : "UPDATE documents SET tags = ?2 WHERE id = ?1",
                          id, tags_text(*patch.tags)));
  }
  if (patch.active) {
    CV_CHECK(conn.execute(folder ? "UPDATE knowledge_folders SET active = ?2 WHERE id = ?1"
                                 : "UPDATE documents SET active = ?2 WHERE id = ?1",
                          id, flag(*patch.active)));
  }
  if (patch.all_agents) {
    CV_CHECK(conn.execute(folder ? "UPDATE knowledge_folders SET all_agents = ?2 WHERE id = ?1"
                                 : "UPDATE documents SET all_agents = ?2 WHERE id = ?1",
                          id, flag(*patch.all_agents)));
  }
  return {};
}

// Whether `folder` is `target` or one of its ancestors (the walk is bounded).
bool on_chain_up(const FolderMap& map, const std::string& target, std::string_view folder) {
  // The walk starts at the target itself, so a folder moved into itself is caught too. With A
  // above B above C, moving A into C visits C, B, then A and answers true. The step bound ends the
  // loop even if parent links form a ring.
  std::optional<std::string_view> current = target;
  for (int step = 0; current && step <= kFolderWalkSteps; ++step) {
    if (*current == folder) return true;
    auto it = map.find(*current);
    // The chain ends at a top-level folder, or at one the map doesn't hold.
    if (it == map.end() || !it->second.parent_id) return false;
    current = *it->second.parent_id;
  }
  return false;
}

// A document has no depth or name check here, unlike a folder. `modified_at` is set even when the
// document is already in the target.
Status move_document(Connection& conn, std::string_view id, const std::optional<std::string>& target,
                     std::int64_t now) {
  CV_TRY(doc, document_get(conn, id));
  if (doc.deleted_at) return app_error_invalid_input(i18n::tr(texts::kNodeInTrash, doc.name));
  CV_CHECK(conn.execute("UPDATE documents SET folder_id = ?2, modified_at = ?3 WHERE id = ?1", id, target, now));
  return {};
}

// Only the folder's own row changes: whatever lies below refers to it by id and so moves along.
Status move_folder(Connection& conn, const FolderMap& map, std::string_view id,
                   const std::optional<std::string>& target, int target_depth, std::int64_t now) {
  auto it = map.find(id);
  if (it == map.end()) return folder_not_found();
  const KnowledgeFolder& folder = it->second;
  if (folder.deleted_at) return folder_in_trash(folder.name);
  if (target && on_chain_up(map, *target, id))
    return app_error_invalid_input(i18n::tr(texts::kFolderIntoItself, folder.name));
  // A subtree of height 3 under a target of depth 2 counts as 5 against kFolderMaxDepth.
  if (folder_subtree_height(map, id) + target_depth > kFolderMaxDepth) return folder_nesting_refused();
  // Already there: returning now keeps the folder's `sort` and `updated_at`, and its name needs no
  // check.
  if (folder.parent_id == target) return {};
  // The database already shows the folders moved earlier in the same call, so two with the same
  // name bound for one target clash here; the map would not show that.
  CV_TRY(taken, folder_name_taken(conn, target, folder.name, folder.id));
  if (taken) return app_error_invalid_input(i18n::tr(texts::kFolderNameTakenThere, folder.name));
  // The old `sort` was given under the old parent, so the folder gets a new one for the target.
  CV_TRY(sort, folder_next_sort(conn, target));
  CV_CHECK(conn.execute("UPDATE knowledge_folders SET parent_id = ?2, sort = ?3, updated_at = ?4 WHERE id = ?1", id,
                        target, sort, now));
  return {};
}

}  // namespace

// Trimming first keeps outer spaces from using up the limit. The cut comes last, so a shortened
// text can still end in a space.
std::string knowledge_description_clean(std::string_view text) {
  return std::string(util::utf8_prefix(util::trim(text), kDescriptionMaxChars));
}

// Order is kept and the first of two equal tags wins: " ##Plan ", "plan", "#Plan" gives "Plan",
// "plan".
std::vector<std::string> knowledge_tags_clean(const std::vector<std::string>& tags) {
  std::vector<std::string> kept;
  // Case and marks make another tag; only the same letters written composed
  // or decomposed are one.
  std::set<std::string> seen;
  for (const auto& tag : tags) {
    // The limit counts tags kept so far, so empty and repeated ones don't use up places.
    if (kept.size() >= kTagsMax) break;
    std::string_view t = util::trim(tag);
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    // The second trim is for input such as "# work", which still has a leading space once the "#"
    // is gone. The cut comes before the comparison, so tags that differ only beyond the limit
    // count as one.
    t = util::utf8_prefix(util::trim(t), kTagMaxChars);
    if (t.empty()) continue;
    if (!seen.insert(util::nfd(t)).second) continue;
    // The decomposed form serves the comparison only; the tag is stored as it was written.
    kept.emplace_back(t);
  }
  return kept;
}

Result<KnowledgeDocument> knowledge_doc_patch(Connection& conn, std::string_view id, const KnowledgeNodePatch& patch) {
  CV_TRY(doc, document_get(conn, id));
  if (doc.deleted_at) return app_error_invalid_input(i18n::tr(texts::kDocumentInTrash));
  if (patch.name) {
    // What gets stored is the name handed back by the check, not the raw text of the patch.
    // Documents get no test for a name already in use.
    CV_TRY(name, knowledge_name_check(*patch.name, texts::kDocumentSubject));
    CV_CHECK(conn.execute("UPDATE documents SET name = ?2 WHERE id = ?1", id, name));
  }
  CV_CHECK(common_fields(conn, false, id, patch));
  if (patch.pinned) {
    // Only switching on requires Markdown; switching off is accepted for a document of any kind.
    if (*patch.pinned && doc.kind != DocKind::md) return app_error_invalid_input(i18n::tr(texts::kPinnedNotMarkdown));
    CV_CHECK(conn.execute("UPDATE documents SET pinned = ?2 WHERE id = ?1", id, flag(*patch.pinned)));
  }
  CV_CHECK(conn.execute("UPDATE documents SET modified_at = ?2 WHERE id = ?1", id, now_ms()));
  // `doc` still holds the values from before the UPDATEs, so the row is read anew.
  return document_get(conn, id);
}

Result<KnowledgeFolder> knowledge_folder_patch(Connection& conn, std::string_view id, const KnowledgeNodePatch& patch) {
  CV_TRY(folder, knowledge_folder_live(conn, id));
  if (patch.name) {
    CV_TRY(name, knowledge_name_check(*patch.name, texts::kFolderSubject));
    // The clash test uses the checked name, the one about to be stored, and looks under the
    // folder's present parent.
    CV_TRY(taken, folder_name_taken(conn, folder.parent_id, name, folder.id));
    if (taken) return app_error_invalid_input(i18n::tr(texts::kFolderNameTaken, name));
    CV_CHECK(conn.execute("UPDATE knowledge_folders SET name = ?2 WHERE id = ?1", id, name));
  }
  CV_CHECK(common_fields(conn, true, id, patch));
  // This tests presence, so `pinned` given as false is refused as well. The name and the shared
  // fields may already be written by now.
  if (patch.pinned) return app_error_invalid_input(i18n::tr(texts::kPinnedFolder));
  CV_CHECK(conn.execute("UPDATE knowledge_folders SET updated_at = ?2 WHERE id = ?1", id,
                        now_ms()));
  return knowledge_folder_get(conn, id);
}

Status knowledge_move_nodes(Connection& conn, const std::vector<knowledge::KnowledgeNodeRef>& nodes,
                            const std::optional<std::string>& target) {
  // One map can serve the whole loop because all nodes share one target and a folder above that
  // target is refused: no move in the list changes the target's own depth. A subfolder moved out
  // earlier in the list still counts in its old parent's height.
  CV_TRY(map, knowledge_folder_map(conn));
  int target_depth = 0;
  if (target) {
    // Called for its refusal alone; the depth comes from the map.
    CV_TRY(live, knowledge_folder_live(conn, *target));
    (void)live;
    target_depth = folder_depth(map, *target);
  }
  // Read once, so all rows moved by this call carry the same time.
  const std::int64_t now = now_ms();
  for (const auto& node : nodes) {
    if (node.kind == KnowledgeNodeKind::doc) {
      CV_CHECK(move_document(conn, node.id, target, now));
    } else {
      CV_CHECK(move_folder(conn, map, node.id, target, target_depth, now));
    }
  }
  return {};
}

}  // namespace corvane::db
