/*
 * Binds each knowledge record to its JSON form, one member to one key, and turns DocKind into
 * column text and back. The structs hold plain data with defaults, and the lists here decide under
 * which key a member travels, so a new member needs an entry of its own. Because the keys are
 * separate strings, renaming a C++ member need not change what the interface reads.
 */
#include "models/knowledge/knowledge_records.hpp"

namespace corvane::knowledge {

// size_bytes, error, folder_id and deleted_at are the members that can be empty; the others hold a
// value from the start, with a fresh record pending, active and at progress 0.
CORVANE_JSON_FIELDS(KnowledgeDocument, "KnowledgeDocument",
                    json::field<&KnowledgeDocument::id>("id"),
                    json::field<&KnowledgeDocument::name>("name"),
                    json::field<&KnowledgeDocument::kind>("kind"),
                    json::field<&KnowledgeDocument::source>("source"),
                    json::field<&KnowledgeDocument::size_bytes>("size_bytes"),
                    json::field<&KnowledgeDocument::chunk_count>("chunk_count"),
                    json::field<&KnowledgeDocument::status>("status"),
                    json::field<&KnowledgeDocument::progress>("progress"),
                    json::field<&KnowledgeDocument::error>("error"),
                    json::field<&KnowledgeDocument::created_at>("created_at"),
                    json::field<&KnowledgeDocument::updated_at>("updated_at"),
                    json::field<&KnowledgeDocument::folder_id>("folder_id"),
                    json::field<&KnowledgeDocument::description>("description"),
                    json::field<&KnowledgeDocument::tags>("tags"),
                    json::field<&KnowledgeDocument::active>("active"),
                    json::field<&KnowledgeDocument::pinned>("pinned"),
                    json::field<&KnowledgeDocument::all_agents>("all_agents"),
                    json::field<&KnowledgeDocument::sort>("sort"),
                    json::field<&KnowledgeDocument::deleted_at>("deleted_at"),
                    json::field<&KnowledgeDocument::modified_at>("modified_at"))
CORVANE_JSON_REGISTER(KnowledgeDocument);

// page and heading can be empty, but chunk_idx and score are plain numbers starting at 0, so an
// unset one can't be told from a real 0.
CORVANE_JSON_FIELDS(SearchHit, "SearchHit",
                    json::field<&SearchHit::doc_id>("doc_id"),
                    json::field<&SearchHit::doc_name>("doc_name"),
                    json::field<&SearchHit::chunk_idx>("chunk_idx"),
                    json::field<&SearchHit::page>("page"),
                    json::field<&SearchHit::path>("path"),
                    json::field<&SearchHit::heading>("heading"),
                    json::field<&SearchHit::text>("text"),
                    json::field<&SearchHit::score>("score"))
CORVANE_JSON_REGISTER(SearchHit);

CORVANE_JSON_FIELDS(KnowledgeFindHit, "KnowledgeFindHit",
                    json::field<&KnowledgeFindHit::doc_id>("doc_id"),
                    json::field<&KnowledgeFindHit::in_name>("in_name"),
                    json::field<&KnowledgeFindHit::snippet>("snippet"))
CORVANE_JSON_REGISTER(KnowledgeFindHit);

// An unfilled size_bytes reads as 0 here, whereas a KnowledgeDocument can leave its size empty.
CORVANE_JSON_FIELDS(DocVersion, "DocVersion",
                    json::field<&DocVersion::id>("id"),
                    json::field<&DocVersion::doc_id>("doc_id"),
                    json::field<&DocVersion::created_at>("created_at"),
                    json::field<&DocVersion::size_bytes>("size_bytes"),
                    json::field<&DocVersion::preview>("preview"))
CORVANE_JSON_REGISTER(DocVersion);

// trash_items_sort orders these by deleted_at and name. trash_due compares purge_at with the
// current time inclusively: an entry with purge_at 1000 is due at 1000 but not at 999.
CORVANE_JSON_FIELDS(TrashItem, "TrashItem",
                    json::field<&TrashItem::kind>("kind"),
                    json::field<&TrashItem::id>("id"),
                    json::field<&TrashItem::name>("name"),
                    json::field<&TrashItem::doc_kind>("doc_kind"),
                    json::field<&TrashItem::location>("location"),
                    json::field<&TrashItem::deleted_at>("deleted_at"),
                    json::field<&TrashItem::documents>("documents"),
                    json::field<&TrashItem::purge_at>("purge_at"))
CORVANE_JSON_REGISTER(TrashItem);

// A folder with an empty parent_id is passed over by first_node_under, whatever set of parents it
// is given.
CORVANE_JSON_FIELDS(KnowledgeFolder, "KnowledgeFolder",
                    json::field<&KnowledgeFolder::id>("id"),
                    json::field<&KnowledgeFolder::parent_id>("parent_id"),
                    json::field<&KnowledgeFolder::name>("name"),
                    json::field<&KnowledgeFolder::description>("description"),
                    json::field<&KnowledgeFolder::tags>("tags"),
                    json::field<&KnowledgeFolder::active>("active"),
                    json::field<&KnowledgeFolder::all_agents>("all_agents"),
                    json::field<&KnowledgeFolder::sort>("sort"),
                    json::field<&KnowledgeFolder::deleted_at>("deleted_at"),
                    json::field<&KnowledgeFolder::created_at>("created_at"),
                    json::field<&KnowledgeFolder::updated_at>("updated_at"))
CORVANE_JSON_REGISTER(KnowledgeFolder);

// The order of this list doesn't show in the event, whose keys go out as chunks_done, doc_id,
// error, progress, status.
CORVANE_JSON_FIELDS(IndexProgress, "IndexProgress",
                    json::field<&IndexProgress::doc_id>("doc_id"),
                    json::field<&IndexProgress::status>("status"),
                    json::field<&IndexProgress::progress>("progress"),
                    json::field<&IndexProgress::chunks_done>("chunks_done"),
                    json::field<&IndexProgress::error>("error"))
CORVANE_JSON_REGISTER(IndexProgress);

// Two references are equal only when both kind and id match, so the id alone doesn't identify a
// node.
CORVANE_JSON_FIELDS(KnowledgeNodeRef, "KnowledgeNodeRef",
                    json::field<&KnowledgeNodeRef::kind>("kind"),
                    json::field<&KnowledgeNodeRef::id>("id"))
CORVANE_JSON_REGISTER(KnowledgeNodeRef);

// json::Default goes with the rule that a patch may name just the properties it changes. An empty
// string or empty tags list is a present value, distinct from null, so a patch with "tags": []
// differs from an empty patch. pinned has a counterpart in KnowledgeDocument but none in
// KnowledgeFolder.
CORVANE_JSON_FIELDS(KnowledgeNodePatch, "KnowledgeNodePatch",
                    json::field<&KnowledgeNodePatch::name>("name", json::Default),
                    json::field<&KnowledgeNodePatch::description>("description", json::Default),
                    json::field<&KnowledgeNodePatch::tags>("tags", json::Default),
                    json::field<&KnowledgeNodePatch::active>("active", json::Default),
                    json::field<&KnowledgeNodePatch::pinned>("pinned", json::Default),
                    json::field<&KnowledgeNodePatch::all_agents>("all_agents", json::Default))
CORVANE_JSON_REGISTER(KnowledgeNodePatch);

// The column takes its text from the enum's JSON texts, so changing one of those also changes what
// is stored, and rows with the former text then reach the parser below.
std::string_view doc_kind_column(DocKind k) { return json::enum_text(k); }

// Gives a Result and not a bare DocKind, so callers must handle text that names no kind.
Result<DocKind> doc_kind_from_column(std::string_view text) { return json::enum_parse<DocKind>(text); }

}  // namespace corvane::knowledge
