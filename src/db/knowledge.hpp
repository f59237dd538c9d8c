#pragma once
// The knowledge tree's folders: the name rule shared with documents, the
// folder rows and their creation, the walks over the folder map (depth,
// height, subtree, path text), the Trash view, the knowledge snapshot the
// search and the prompt read, and the parent-first order of the bundle
// import. Statements never lock: the caller holds the database lock for the
// whole operation (the `db_` steps take it themselves).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/documents.hpp"
#include "db/lock.hpp"
#include "db/sqlite.hpp"
#include "json/value.hpp"
#include "models/agent/knowledge_price.hpp"
#include "models/knowledge/knowledge_records.hpp"

namespace corvane::db {

namespace texts {
extern const i18n::Text kFolderSubject;
extern const i18n::Text kNodeNameEmpty;
extern const i18n::Text kNodeNameTooLong;
extern const i18n::Text kFolderInTrash;
extern const i18n::Text kFolderNesting;
extern const i18n::Text kFolderNameTaken;
}  // namespace texts

// A folder chain holds at most this many folders (a top-level folder is 1).
inline constexpr int kFolderMaxDepth = 8;
// Knowledge names are at most this many characters.
inline constexpr std::size_t kNodeNameMaxChars = 120;
// Walks up a chain stop after this many steps, so a damaged chain cannot loop.
inline constexpr int kFolderWalkSteps = 64;
// An item leaves the Trash for good this long after it went in (30 days).
inline constexpr std::int64_t kTrashKeepMs = 2'592'000'000;

// The 11 columns a folder is read from, in this order.
inline constexpr std::string_view kFolderColumns =
    "id, parent_id, name, description, tags, active, all_agents, sort, deleted_at, created_at, updated_at";

// Every folder by id, those in the Trash included.
using FolderMap = std::map<std::string, knowledge::KnowledgeFolder, std::less<>>;

// The name rule: trimmed, line breaks and slashes made spaces, 1 to 120
// characters. `subject` is the entity word of the empty-name refusal.
Result<std::string> knowledge_name_check(std::string_view input, const i18n::Text& subject);

Result<knowledge::KnowledgeFolder> knowledge_folder_from_row(const Row& row);
// Not found: "Folderul nu există." and its translations.
AppError folder_not_found();
// "Folderul „{}” e în Coș." with the folder's name.
AppError folder_in_trash(std::string_view name);
// "Folderele pot fi imbricate pe cel mult 8 niveluri."
AppError folder_nesting_refused();

Result<knowledge::KnowledgeFolder> knowledge_folder_get(Connection& conn, std::string_view id);
// The folder, refused when it is in the Trash.
Result<knowledge::KnowledgeFolder> knowledge_folder_live(Connection& conn, std::string_view id);
// Live folders by sort, then folded name.
Result<std::vector<knowledge::KnowledgeFolder>> knowledge_folders_active(Connection& conn);
// Every folder by sort, then folded name, those in the Trash included.
Result<std::vector<knowledge::KnowledgeFolder>> knowledge_folders_all(Connection& conn);
Result<FolderMap> knowledge_folder_map(Connection& conn);

// Whether a live folder under `parent` (none: the top level) other than
// `except` has `name` once both are folded.
Result<bool> folder_name_taken(Connection& conn, const std::optional<std::string>& parent, std::string_view name,
                               const std::optional<std::string>& except);
// One more than the largest `sort` under `parent`, Trash included; 0 for none.
Result<std::int64_t> folder_next_sort(Connection& conn, const std::optional<std::string>& parent);
// Checks everything, then inserts one live folder and reads it back.
Result<knowledge::KnowledgeFolder> knowledge_folder_create(Connection& conn, std::string_view name,
                                                           const std::optional<std::string>& parent);

// --- walks over the folder map (no database access) ------------------------
// Folders from `id` up to the top level, itself included; an id not in the
// map counts 1; a chain longer than 64 steps gives 65.
int folder_depth(const FolderMap& map, std::string_view id);
// 1 plus the largest height among the folder's children (Trash included).
int folder_subtree_height(const FolderMap& map, std::string_view id);
// The folder and every folder below it, breadth first, Trash included.
std::vector<std::string> folder_subtree_ids(const FolderMap& map, std::string_view id);
// Names from the top level down to the folder, joined with " / "; empty
// without an id; at most 65 names.
std::string folder_path_join(const FolderMap& map, const std::optional<std::string>& id);

// --- the Trash view --------------------------------------------------------
// One item per node that went to the Trash on its own; nodes that went with
// their folder are counted in the folder's item. Newest first.
Result<std::vector<knowledge::TrashItem>> knowledge_trash_items(Connection& conn);
Result<std::uint32_t> knowledge_trash_count(Connection& conn);
// The folders in the Trash, and how many of them are Trash items: those
// whose parent did not go with them (same deleted_at). With
// documents_list_counting_trash's count, knowledge_trash_count in one read
// of each table.
struct TrashedFolderItems {
  TrashedFolders folders;
  std::uint32_t items = 0;
};
Result<TrashedFolderItems> knowledge_trashed_folders(Connection& conn);
// The items due at `now` (`purge_at` not later) as node references.
Result<std::vector<knowledge::KnowledgeNodeRef>> knowledge_trash_due_refs(Connection& conn, std::int64_t now);

// --- the knowledge snapshot ------------------------------------------------
struct KnowledgeSnapshot {
  FolderMap folders;
  // Trash included, newest first.
  std::vector<SnapshotDocument> documents;
};
Result<KnowledgeSnapshot> knowledge_snapshot_read(Connection& conn);
// The snapshot under one hold of the lock.
Result<KnowledgeSnapshot> db_knowledge_read_locked(DbLock& lock);
// Ids of the documents that take part (active, outside the Trash, under
// active folders outside the Trash) and that the agent's rules allow, sorted
// by bytes.
std::vector<std::string> knowledge_allowed_doc_ids(const KnowledgeSnapshot& snapshot,
                                                   const std::vector<KnowledgeRule>& rules);
// Ids of the documents that take part, whatever the rules, sorted by bytes.
std::vector<std::string> knowledge_taking_part_doc_ids(const KnowledgeSnapshot& snapshot);
// The folder path, " / " and the document's name; the name alone at the top.
std::string knowledge_document_title(const FolderMap& folders, const SnapshotDocument& doc);

// --- the bundle import's parent-first order --------------------------------
struct FolderRowsSplit {
  std::vector<json::Value> ready;
  std::vector<json::Value> deferred;  // their parent comes later in the bundle
};
FolderRowsSplit folder_rows_partition(std::vector<json::Value> rows, const std::set<std::string>& inserted,
                                      const std::set<std::string>& incoming);

}  // namespace corvane::db
