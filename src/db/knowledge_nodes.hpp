#pragma once
// Edits of one knowledge node's details and moves of nodes between folders.
// The caller holds the database lock and has opened the transaction that a
// refusal rolls back, so a refused patch or move leaves every row as it was.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "models/knowledge/knowledge_records.hpp"

namespace corvane::db {

namespace texts {
extern const i18n::Text kDocumentInTrash;
extern const i18n::Text kNodeInTrash;
extern const i18n::Text kFolderIntoItself;
extern const i18n::Text kFolderNameTakenThere;
extern const i18n::Text kPinnedNotMarkdown;
extern const i18n::Text kPinnedFolder;
}  // namespace texts

inline constexpr std::size_t kDescriptionMaxChars = 500;
inline constexpr std::size_t kTagMaxChars = 40;
inline constexpr std::size_t kTagsMax = 20;

// Trimmed and cut to 500 characters.
std::string knowledge_description_clean(std::string_view text);
// Each tag trimmed, its leading "#" removed, cut to 40 characters; empty
// tags and tags equal to an earlier one in canonical decomposition are
// dropped (case and diacritics count); at most 20.
std::vector<std::string> knowledge_tags_clean(const std::vector<std::string>& tags);

// The patch on a document outside the Trash; its `modified_at` becomes now
// (also for an empty patch), `updated_at` stays. The document as stored.
Result<knowledge::KnowledgeDocument> knowledge_doc_patch(Connection& conn, std::string_view id,
                                                         const knowledge::KnowledgeNodePatch& patch);
// The patch on a live folder; `pinned` in any form is refused. Its
// `updated_at` becomes now. The folder as stored.
Result<knowledge::KnowledgeFolder> knowledge_folder_patch(Connection& conn, std::string_view id,
                                                          const knowledge::KnowledgeNodePatch& patch);
// Moves the nodes, in order, into `target` (none: the top level). Folder
// checks read the folder map as it was before the first node moved; names
// are checked against the database.
Status knowledge_move_nodes(Connection& conn, const std::vector<knowledge::KnowledgeNodeRef>& nodes,
                            const std::optional<std::string>& target);

}  // namespace corvane::db
