#pragma once
// Answers of the knowledge commands: a document with its text for the
// viewer, the whole tree, the index figures, and a created folder.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/knowledge/knowledge_records.hpp"

namespace corvane::knowledge {

// Answer of `doc_content`.
struct DocContent {
  KnowledgeDocument doc;
  std::string text;
  bool editable = false;  // the command decides whether the interface may offer editing
};
CORVANE_JSON_RECORD(DocContent);

// Answer of `knowledge_tree`.
struct KnowledgeTree {
  std::vector<KnowledgeFolder> folders;
  std::vector<KnowledgeDocument> documents;
  std::uint32_t trash_count = 0;
  std::uint32_t pinned_max_chars = 0;
};
CORVANE_JSON_RECORD(KnowledgeTree);

// Answer of `knowledge_stats`.
struct KnowledgeStats {
  std::optional<std::string> embedding_model;
  std::uint32_t chunk_tokens = 0;
  std::uint64_t storage_bytes = 0;
  std::uint32_t documents = 0;
  std::uint32_t chunks = 0;
  bool operator==(const KnowledgeStats&) const = default;
};
CORVANE_JSON_RECORD(KnowledgeStats);

// The command answers as compact JSON text.
std::string doc_content_write(DocContent content);
std::string knowledge_tree_write(KnowledgeTree tree);
// The same text in two parts around a documents list written elsewhere:
// `{"folders":[…],"documents":` and `,"trash_count":…,"pinned_max_chars":…}`.
void knowledge_tree_write_head(std::string& out, const std::vector<KnowledgeFolder>& folders);
void knowledge_tree_write_tail(std::string& out, std::uint32_t trash_count, std::uint32_t pinned_max_chars);
std::string knowledge_stats_write(KnowledgeStats stats);
// Answer of `folder_create`: the created folder alone.
std::string folder_answer_write(KnowledgeFolder folder);

}  // namespace corvane::knowledge
