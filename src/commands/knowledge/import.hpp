#pragma once
// The commands that bring documents in: `doc_create` (a Markdown text),
// `doc_add_url` (a web page, fetched by the indexer) and `doc_add_files`
// (files copied into the documents folder, every path checked before
// anything is made). Every new document is queued for indexing.
#include <cstdint>

namespace corvane::knowledge {

inline constexpr std::uint64_t kImportFileMaxBytes = 52'428'800;  // 50 MiB

}  // namespace corvane::knowledge
