#pragma once
// The knowledge base's records as the interface sees them: documents,
// folders, search hits, versions, trash entries and indexing progress, and
// the node references and patches the knowledge commands take.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/enums.hpp"

namespace corvane::knowledge {

struct KnowledgeDocument {
  std::string id;
  std::string name;
  DocKind kind = DocKind::txt;
  std::string source;
  std::optional<std::uint64_t> size_bytes;
  std::uint32_t chunk_count = 0;
  DocStatus status = DocStatus::pending;
  float progress = 0;  // 0 to 1; written as null when not finite
  std::optional<std::string> error;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::string> folder_id;
  std::string description;
  std::vector<std::string> tags;
  bool active = true;
  bool pinned = false;
  bool all_agents = false;
  std::int64_t sort = 0;
  std::optional<std::int64_t> deleted_at;
  std::int64_t modified_at = 0;
};
CORVANE_JSON_RECORD(KnowledgeDocument);

struct SearchHit {
  std::string doc_id;
  std::string doc_name;
  std::uint32_t chunk_idx = 0;
  std::optional<std::uint32_t> page;
  std::string path;
  std::optional<std::string> heading;
  std::string text;
  float score = 0;
};
CORVANE_JSON_RECORD(SearchHit);

struct KnowledgeFindHit {
  std::string doc_id;
  bool in_name = false;
  std::optional<std::string> snippet;
};
CORVANE_JSON_RECORD(KnowledgeFindHit);

struct DocVersion {
  std::string id;
  std::string doc_id;
  std::int64_t created_at = 0;
  std::uint64_t size_bytes = 0;
  std::string preview;
};
CORVANE_JSON_RECORD(DocVersion);

struct TrashItem {
  KnowledgeNodeKind kind = KnowledgeNodeKind::doc;
  std::string id;
  std::string name;
  std::optional<DocKind> doc_kind;  // none for a folder
  std::string location;
  std::int64_t deleted_at = 0;
  std::uint32_t documents = 0;
  std::int64_t purge_at = 0;
};
CORVANE_JSON_RECORD(TrashItem);

struct KnowledgeFolder {
  std::string id;
  std::optional<std::string> parent_id;
  std::string name;
  std::string description;
  std::vector<std::string> tags;
  bool active = true;
  bool all_agents = false;
  std::int64_t sort = 0;
  std::optional<std::int64_t> deleted_at;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};
CORVANE_JSON_RECORD(KnowledgeFolder);

// Payload of the `knowledge:progress` event (sent as a general value, so
// its keys arrive in byte order).
struct IndexProgress {
  std::string doc_id;
  DocStatus status = DocStatus::pending;
  float progress = 0;
  std::uint32_t chunks_done = 0;
  std::optional<std::string> error;
};
CORVANE_JSON_RECORD(IndexProgress);

struct KnowledgeNodeRef {
  KnowledgeNodeKind kind = KnowledgeNodeKind::doc;
  std::string id;
  friend bool operator==(const KnowledgeNodeRef&, const KnowledgeNodeRef&) = default;
};
CORVANE_JSON_RECORD(KnowledgeNodeRef);

// Every member absent or null leaves that property unchanged.
struct KnowledgeNodePatch {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> tags;
  std::optional<bool> active;
  std::optional<bool> pinned;
  std::optional<bool> all_agents;
  friend bool operator==(const KnowledgeNodePatch&, const KnowledgeNodePatch&) = default;
};
CORVANE_JSON_RECORD(KnowledgeNodePatch);

// `DocKind` standing alone (the `kind` column, a trash entry's `doc_kind`).
std::string_view doc_kind_column(DocKind k);
Result<DocKind> doc_kind_from_column(std::string_view text);

}  // namespace corvane::knowledge
