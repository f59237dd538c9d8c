// The dispatch by kind and the final filtering of the pages.
#include <gtest/gtest.h>

#include <fstream>

#include "i18n/language.hpp"
#include "knowledge/extract.hpp"
#include "document_text/doc_fixture.hpp"

namespace corvane::knowledge {
namespace {

// Runs whole documents through extract_document_text and compares the resulting pages, or the
// refusal message, word for word. ok() expects success and hands back the pages; refusal() expects
// a failure with code invalid_input and hands back its message. Both record a failed expectation
// without stopping the test, and then return an empty list or "<accepted>" so that the caller's
// comparison still has a value. Messages are compared in Romanian, except in the last test, which
// switches the interface language for one call.
std::vector<TextPiece> ok(DocKind kind, std::string_view bytes, std::optional<std::string_view> label = {}) {
  auto r = extract_document_text(kind, bytes, label);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? *r : std::vector<TextPiece>{};
}

std::string refusal(DocKind kind, std::string_view bytes) {
  auto r = extract_document_text(kind, bytes);
  EXPECT_FALSE(r);
  if (r) return "<accepted>";
  EXPECT_EQ(r.error().code, "invalid_input");
  return r.error().message;
}

using Pages = std::vector<TextPiece>;

TEST(ExtractDocumentText, PlainTextIsDecodedNormalisedAndFiltered) {
  // The byte BA reads as windows-1250 "ş" and is written "ș".
  EXPECT_EQ(ok(DocKind::txt, "\xBA"), (Pages{{"ș", std::nullopt}}));
  // The byte order mark is dropped, and three empty lines separate paragraphs just as one does.
  EXPECT_EQ(ok(DocKind::txt, "\xEF\xBB\xBFunu\n\n\n\ndoi"), (Pages{{"unu\n\ndoi", std::nullopt}}));
  // The cedilla forms and no-break spaces of valid UTF-8 text too.
  EXPECT_EQ(ok(DocKind::txt, "Şi ţie Ţară"), (Pages{{"Și ție Țară", std::nullopt}}));
  EXPECT_EQ(ok(DocKind::txt, "a", "iso-8859-2"), (Pages{{"a", std::nullopt}}));
  EXPECT_EQ(ok(DocKind::txt, "\xBA", "iso-8859-2"), (Pages{{"ș", std::nullopt}}));
}

TEST(ExtractDocumentText, EmptyResultsAreNoError) {
  // A refusal would also come back from ok() as an empty list; the expectation inside ok() is what
  // tells the two apart here.
  EXPECT_TRUE(ok(DocKind::txt, "").empty());
  EXPECT_TRUE(ok(DocKind::txt, " \n\t\xC2\xA0\n").empty());
  // Values are written as "header: value", so a header row without data rows yields nothing.
  EXPECT_TRUE(ok(DocKind::csv, "name,phone\n").empty());
  EXPECT_TRUE(ok(DocKind::docx, doc_fixture("no_paragraphs.docx")).empty());
  EXPECT_TRUE(ok(DocKind::md, "---\n").empty());
}

TEST(ExtractDocumentText, TrailingNoBreakSpaceIsTrimmedBeforeTheSwap) {
  EXPECT_EQ(ok(DocKind::txt, "gata\xC2\xA0"), (Pages{{"gata", std::nullopt}}));
  // Inside a CSV value it becomes a plain space.
  EXPECT_EQ(ok(DocKind::csv, "a\nx\xC2\xA0y\xC2\xA0\n"), (Pages{{"a: x y", std::nullopt}}));
}

TEST(ExtractDocumentText, PdfKeepsPageNumbersAcrossDroppedPages) {
  // The blank second page is filtered out after numbering, so the last page keeps 3 instead of
  // moving up to 2.
  EXPECT_EQ(ok(DocKind::pdf, doc_fixture("three_pages.pdf")),
            (Pages{{"Prima pagina are text. Al doilea rand.", 1}, {"Pagina a treia.", 3}}));
}

TEST(ExtractDocumentText, PdfRefusals) {
  EXPECT_EQ(refusal(DocKind::pdf, doc_fixture("image_only.pdf")),
            "PDF-ul nu conține text selectabil (probabil e scanat ca imagine). Folosește un PDF cu text sau "
            "trece-l întâi prin OCR.");
  EXPECT_EQ(refusal(DocKind::pdf, doc_fixture("offer.docx")), "Fișierul nu este un PDF valid.");
  EXPECT_EQ(refusal(DocKind::pdf, doc_fixture("encrypted.pdf")),
            "PDF-ul este protejat cu parolă. Salvează-l fără parolă și încarcă-l din nou.");
}

TEST(ExtractDocumentText, DocxOfATextFileIsDamaged) {
  EXPECT_EQ(refusal(DocKind::docx, "Doar un text."),
            "Fișierul DOCX este deteriorat sau nu este un document Word (.docx).");
}

TEST(ExtractDocumentText, ScriptOnlyPageAsUrlAndAsText) {
  const std::string page = "<body><script>x()</script></body>";
  EXPECT_EQ(refusal(DocKind::url, page),
            "Pagina nu conține text care să poată fi indexat (poate e generată din JavaScript).");
  // The same bytes taken as plain text are kept, tags and script included.
  EXPECT_EQ(ok(DocKind::txt, page), (Pages{{page, std::nullopt}}));
}

TEST(ExtractDocumentText, MarkdownIsRenderedThenNormalised) {
  EXPECT_EQ(ok(DocKind::md, "# Servicii\n\n![Logo](l.png) **Tuns** și [vopsit](x)\n\n| a | b |\n|---|---|\n"),
            (Pages{{"Servicii\n\nLogo Tuns și vopsit\n\na b", std::nullopt}}));
}

TEST(ExtractDocumentText, CsvRefusalNamesTheReadersError) {
  EXPECT_EQ(refusal(DocKind::csv, "a\n\"x"), "CSV invalid: unclosed quoted field at line 2");
}

TEST(ExtractDocumentText, RefusalsSpeakTheInterfaceLanguage) {
  const auto was = ui_language_current();
  ui_language_set(std::uint8_t(1));
  auto r = extract_document_text(DocKind::pdf, "nope");
  // Restored before ASSERT_FALSE, which leaves the test when it fails and would pass English on to
  // later tests.
  ui_language_set(was);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The file isn't a valid PDF.");
}

}  // namespace
}  // namespace corvane::knowledge
