#pragma once
// The text of a document's bytes, by kind: an ordered list of clean pages
// (a PDF's numbered from 1, one page without a number for the other kinds),
// or the refusal that tells the user what is wrong with the file. Pure and
// synchronous (a PDF waits for its helper): callers run it on the blocking
// pool.
#include <optional>
#include <string_view>
#include <vector>

#include "knowledge/chunk.hpp"
#include "knowledge/pdf.hpp"
#include "base/result.hpp"
#include "models/enums.hpp"

namespace corvane::knowledge {

struct ExtractOptions {
  std::optional<PdfHelper> pdf_helper;  // none: the installed corvane-pdftext
};

// `label` is a downloaded page's declared character set; stored files have
// none. Every page is trimmed, written with comma-below ș/ț and plain
// spaces, and dropped when empty; no page left is a refusal for pdf and url
// and the empty list for the other kinds.
Result<std::vector<TextPiece>> extract_document_text(DocKind kind, std::string_view bytes,
                                                     std::optional<std::string_view> label = std::nullopt,
                                                     const ExtractOptions& options = {});

}  // namespace corvane::knowledge
