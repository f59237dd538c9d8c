/*
 * Sends the bytes to the reader for their kind, then passes the resulting pages through one shared
 * clean-up. Refusals from a reader go straight back to the caller, while emptiness is judged only
 * after the clean-up.
 */
#include "knowledge/extract.hpp"

#include "knowledge/csv.hpp"
#include "knowledge/decode.hpp"
#include "knowledge/docx.hpp"
#include "knowledge/html.hpp"
#include "knowledge/markdown_text.hpp"
#include "knowledge/normalize.hpp"
#include "models/knowledge/page_text.hpp"

namespace corvane::knowledge {

namespace {

Result<std::vector<TextPiece>> one_page(std::string text) {
  return std::vector<TextPiece>{TextPiece{std::move(text), std::nullopt}};
}

// The character set label matters only to the text-based kinds; PDF and DOCX readers don't receive
// it.
Result<std::vector<TextPiece>> by_kind(DocKind kind, std::string_view bytes, std::optional<std::string_view> label,
                                       const ExtractOptions& options) {
  switch (kind) {
    case DocKind::pdf:
      return options.pdf_helper ? pdf_text_extract(bytes, *options.pdf_helper) : pdf_text_extract(bytes);
    case DocKind::docx:
      return docx_text_extract(bytes);
    case DocKind::txt:
      return one_page(normalize_paragraphs(decode_text_bytes(bytes, label)));
    case DocKind::csv:
      return csv_text_extract(bytes, label);
    case DocKind::md:
      // Markdown is stripped before the paragraphs are normalised, because normalising joins
      // single line breaks and would lose the line starts that Markdown syntax depends on.
      return one_page(normalize_paragraphs(markdown_to_plain_text(decode_text_bytes(bytes, label))));
    case DocKind::url:
      return html_text_extract(bytes, label);
  }
  // Reached only by a value outside the enumerators above; it yields no pages and no error.
  return std::vector<TextPiece>{};
}

}  // namespace

Result<std::vector<TextPiece>> extract_document_text(DocKind kind, std::string_view bytes,
                                                     std::optional<std::string_view> label,
                                                     const ExtractOptions& options) {
  auto pages = by_kind(kind, bytes, label, options);
  if (!pages) return pages;
  // The clean-up speaks page 0 for "no page".
  std::vector<PageText> raw;
  raw.reserve(pages->size());
  for (auto& p : *pages) raw.push_back(PageText{std::move(p.text), p.page.value_or(0)});
  std::vector<TextPiece> out;
  for (auto& p : pages_clean(std::move(raw))) {
    // Undoes the mapping above: page 3 stays 3, while none went in as 0 and comes out as none
    // again. A real page must therefore never be numbered 0.
    out.push_back(TextPiece{std::move(p.text), p.page ? std::optional<std::uint32_t>(p.page) : std::nullopt});
  }
  // Tested on the cleaned list, so a PDF whose pages all turned out blank is refused as well.
  if (out.empty() && kind == DocKind::pdf) return app_error_invalid_input(i18n::tr(kPdfNoText));
  if (out.empty() && kind == DocKind::url) return app_error_invalid_input(i18n::tr(kHtmlNoText));
  return out;
}

}  // namespace corvane::knowledge
