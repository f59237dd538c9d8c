#pragma once
// Earlier contents of a document kept as versions: the newest 20 of each
// document, newest first (`created_at` descending, then the later insert).
// The caller holds the database lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "models/knowledge/knowledge_records.hpp"

namespace corvane::db {

namespace texts {
extern const i18n::Text kVersionSubject;
}  // namespace texts

inline constexpr std::int64_t kDocVersionsKept = 20;

// Stores a version taken at `at_ms` and prunes the document to its newest 20.
Status doc_version_insert(Connection& conn, std::string_view doc_id, std::string_view content, std::int64_t at_ms);
// The time of the newest version; none without versions.
Result<std::optional<std::int64_t>> doc_version_latest_at(Connection& conn, std::string_view doc_id);
// The content of the newest version; none without versions.
Result<std::optional<std::string>> doc_version_latest_content(Connection& conn, std::string_view doc_id);

struct DocVersionContent {
  std::string doc_id;
  std::string content;
};
// Not found: "Versiunea nu există." and its translations.
Result<DocVersionContent> doc_version_get(Connection& conn, std::string_view version_id);
// The document's versions, newest first, each with its preview.
Result<std::vector<knowledge::DocVersion>> doc_versions_list(Connection& conn, std::string_view doc_id);

}  // namespace corvane::db
