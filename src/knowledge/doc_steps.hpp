#pragma once
// The file and database work of the knowledge commands: where each
// document's content file lives, the steps that add a page or a Markdown
// document, save, restore a version and reindex, the reading and writing of
// Markdown files, and the small helpers of the imports (kind by extension,
// size in megabytes).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "i18n/text.hpp"
#include "models/enums.hpp"
#include "models/knowledge/knowledge_records.hpp"

namespace corvane::knowledge {

class KnowledgeService;

inline constexpr std::size_t kMarkdownMaxBytes = 5u << 20;
inline constexpr std::int64_t kVersionInterval = 600'000;  // ms between automatic versions

namespace texts {
extern const i18n::Text kDocTooLarge;  // "Documentul este prea mare (peste 5 MB)."
}  // namespace texts

// documents/<id>.<extension of the kind> ("html" for a web page); refused
// when the stored id leads outside the documents folder.
Result<std::filesystem::path> document_file_path(const std::filesystem::path& documents, const KnowledgeDocument& doc);
// pdf, docx, txt/text, csv/tsv, md/markdown (ASCII case ignored); none else.
std::optional<DocKind> doc_kind_from_extension(const std::filesystem::path& path);
// Bytes in MiB with one decimal and a decimal comma: 52,428,800 gives "50,0".
std::string format_megabytes(std::uint64_t bytes);
// The base without trailing "/", one "/", the path without leading "/".
std::string url_join(std::string_view base, std::string_view path);

// The folder's not-found error, or the in-Trash refusal.
Status knowledge_folder_check_usable(KnowledgeService& svc, const std::string& folder_id);

// The document's file decoded as text; empty when it can't be read, an
// error when its id leads outside the documents folder.
Result<std::string> doc_read_text(KnowledgeService& svc, const KnowledgeDocument& doc);
// Through "<id>.md.part" renamed over the file; `io` errors.
Status doc_write_markdown(KnowledgeService& svc, const KnowledgeDocument& doc, std::string_view text);

Result<KnowledgeDocument> doc_add_url_step(KnowledgeService& svc, std::string_view url,
                                           const std::optional<std::string>& folder_id);
Result<KnowledgeDocument> doc_create_step(KnowledgeService& svc, std::string_view name,
                                          const std::optional<std::string>& folder_id, std::string_view content);
// Under the service's save lock: a changed text is written, counted as a
// save and queued; the text it replaces may become a version first.
Result<KnowledgeDocument> doc_save_step(KnowledgeService& svc, const std::string& doc_id, std::string_view content,
                                        bool manual);
Result<KnowledgeDocument> doc_version_restore_step(KnowledgeService& svc, const std::string& version_id);
Result<KnowledgeDocument> doc_reindex_step(KnowledgeService& svc, const std::string& doc_id);

}  // namespace corvane::knowledge
