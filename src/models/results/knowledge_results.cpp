/*
 * Writes the answers of the knowledge commands as JSON text. The tree can be written whole or as a
 * head and a tail around a documents list that the caller appends in between; both ways take their
 * keys from the same record. Head, documents and tail must go into the same string in that order,
 * or the text is not valid JSON.
 */
#include "models/results/knowledge_results.hpp"

namespace corvane::knowledge {

CORVANE_JSON_FIELDS(DocContent, "DocContent",
    json::field<&DocContent::doc>("doc"),
    json::field<&DocContent::text>("text"),
    json::field<&DocContent::editable>("editable"))
CORVANE_JSON_REGISTER(DocContent);

// The order of these fields matters beyond looks: the head and tail writers pick keys by index, 0
// folders, 1 documents, 2 trash_count and 3 pinned_max_chars. Moving or inserting a field means
// changing those indexes.
CORVANE_JSON_FIELDS(KnowledgeTree, "KnowledgeTree",
    json::field<&KnowledgeTree::folders>("folders"),
    json::field<&KnowledgeTree::documents>("documents"),
    json::field<&KnowledgeTree::trash_count>("trash_count"),
    json::field<&KnowledgeTree::pinned_max_chars>("pinned_max_chars"))
CORVANE_JSON_REGISTER(KnowledgeTree);

CORVANE_JSON_FIELDS(KnowledgeStats, "KnowledgeStats",
    json::field<&KnowledgeStats::embedding_model>("embedding_model"),
    json::field<&KnowledgeStats::chunk_tokens>("chunk_tokens"),
    json::field<&KnowledgeStats::storage_bytes>("storage_bytes"),
    json::field<&KnowledgeStats::documents>("documents"),
    json::field<&KnowledgeStats::chunks>("chunks"))
CORVANE_JSON_REGISTER(KnowledgeStats);

std::string doc_content_write(DocContent content) { return json::to_text(content); }
std::string knowledge_tree_write(KnowledgeTree tree) {
  // A few megabytes for a large tree: room for all of it at once instead of
  // copying it at each doubling.
  constexpr std::size_t kDocumentBytes = 400, kFolderBytes = 200;
  std::string out;
  // An estimate, not a limit: 10,000 documents and 100 folders reserve 64 + 4,000,000 + 20,000 =
  // 4,020,064 bytes, and a longer text still grows the string.
  out.reserve(64 + tree.documents.size() * kDocumentBytes + tree.folders.size() * kFolderBytes);
  json::append_text(out, tree);
  return out;
}
// The record's own keys, so the two parts cannot drift from the whole.
void knowledge_tree_write_head(std::string& out, const std::vector<KnowledgeFolder>& folders) {
  constexpr std::size_t kFolderBytes = 200;
  const auto& keys = json_record(json::Tag<KnowledgeTree>{}).heads;
  out.reserve(out.size() + 64 + folders.size() * kFolderBytes);
  out += '{';
  out += keys[0];
  json::append_text(out, folders);
  out += ',';
  // Stops right after the documents key, so the next thing appended must be the array itself, "[]"
  // when there are no documents.
  out += keys[1];
}
void knowledge_tree_write_tail(std::string& out, std::uint32_t trash_count, std::uint32_t pinned_max_chars) {
  const auto& keys = json_record(json::Tag<KnowledgeTree>{}).heads;
  // This comma closes off the documents array, so the caller must not add one after it.
  out += ',';
  out += keys[2];
  json::append_text(out, trash_count);
  out += ',';
  out += keys[3];
  json::append_text(out, pinned_max_chars);
  out += '}';
}
std::string knowledge_stats_write(KnowledgeStats stats) { return json::to_text(stats); }
std::string folder_answer_write(KnowledgeFolder folder) { return json::to_text(folder); }

}  // namespace corvane::knowledge
