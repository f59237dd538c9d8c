// Word documents: the ZIP entry, the XML walk and the damaged cases.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "knowledge/docx.hpp"
#include "document_text/doc_fixture.hpp"

namespace corvane::knowledge {
namespace {

constexpr const char* kDamaged = "Fișierul DOCX este deteriorat sau nu este un document Word (.docx).";

std::string xml_text(std::string_view body) {
  auto t = docx_xml_text(std::string("<w:document xmlns:w=\"urn:w\"><w:body>") + std::string(body) +
                         "</w:body></w:document>");
  EXPECT_TRUE(t) << body;
  return t.value_or("<error>");
}

TEST(DocxTextExtract, ParagraphsAndTableCells) {
  auto pages = docx_text_extract(doc_fixture("offer.docx"));
  ASSERT_TRUE(pages) << pages.error().message;
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_EQ(pages->front(), (TextPiece{"Oferta\n\nPrețuri\n\na\n\nb", std::nullopt}));
}

TEST(DocxTextExtract, TabsBreaksAndEntities) {
  auto pages = docx_text_extract(doc_fixture("layout.docx"));
  ASSERT_TRUE(pages) << pages.error().message;
  EXPECT_EQ(pages->front().text,
            "Nume Ana\n\nLinia unu linia doi\n\nPreț <mic> & \"bun\" 'azi'\n\nfără entitate");
}

TEST(DocxXmlText, EventTable) {
  EXPECT_EQ(xml_text("<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:cr/></w:r></w:p>"),
            "a\tb\nc\n\n\n");
  EXPECT_EQ(xml_text("<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"), "\n\n\t");
  // Text outside "t" (field codes, deleted text markers) adds nothing.
  EXPECT_EQ(xml_text("<w:p><w:r><w:instrText>PAGE</w:instrText>x<w:t>y</w:t></w:r></w:p>"), "y\n\n");
  // Local names: any prefix, or none.
  EXPECT_EQ(xml_text("<p><t>fara</t></p><x:p><x:t>alt</x:t></x:p>"), "fara\n\nalt\n\n");
  // Numeric references and the five named entities; other names add nothing.
  EXPECT_EQ(xml_text("<w:t>&#x219;&#537;&lt;&gt;&amp;&quot;&apos;&nbsp;!</w:t>"), "șș<>&\"'!");
  // Except in a document declared standalone, where an undeclared entity
  // breaks well-formedness.
  EXPECT_FALSE(docx_xml_text("<?xml version=\"1.0\" standalone=\"yes\"?><w:t>&nbsp;</w:t>"));
  EXPECT_FALSE(docx_xml_text("<w:t>&#xZZ;</w:t>"));
}

// A text box as LibreOffice writes it: in both branches of AlternateContent,
// anchored at the end of a paragraph's text; read once, a paragraph of its own.
TEST(DocxTextExtract, TextBoxFromAnOfficeProgramOnceOnItsOwnLine) {
  std::ifstream in(std::string(CORVANE_OFFICE_FIXTURES) + "/textbox.docx", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  auto pages = docx_text_extract(bytes);
  ASSERT_TRUE(pages) << pages.error().message;
  EXPECT_EQ(pages->front().text, "The shop opens at nine. Parking is free.\n\nClosed on Sundays.\n\nCall us any time.");
}

TEST(DocxXmlText, FirstBranchOfAlternateContent) {
  constexpr std::string_view kBox = "<w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p></w:txbxContent>";
  auto alternate = [&](std::string_view branches) {
    return "<w:p><w:r><w:t>before</w:t></w:r><w:r><mc:AlternateContent>" + std::string(branches) +
           "</mc:AlternateContent></w:r><w:r><w:t>after</w:t></w:r></w:p>";
  };
  const std::string choice = "<mc:Choice Requires=\"wps\">" + std::string(kBox) + "</mc:Choice>";
  const std::string fallback = "<mc:Fallback><w:pict>" + std::string(kBox) + "</w:pict></mc:Fallback>";
  EXPECT_EQ(xml_text(alternate(choice + fallback)), "before\n\nbox\n\nafter\n\n");
  // Two choices: the second is not read either; a fallback alone is read.
  EXPECT_EQ(xml_text(alternate(choice + "<mc:Choice Requires=\"x\"><w:t>other</w:t></mc:Choice>" + fallback)),
            "before\n\nbox\n\nafter\n\n");
  EXPECT_EQ(xml_text(alternate(fallback)), "before\n\nbox\n\nafter\n\n");
  // A text box inside the text box read keeps its own first branch; the text
  // after the outer one is read again.
  EXPECT_EQ(xml_text(alternate("<mc:Choice><w:txbxContent>" + alternate(choice + fallback) + "</w:txbxContent></mc:Choice>" +
                               fallback)),
            "before\n\nbefore\n\nbox\n\nafter\n\nafter\n\n");
  // A text box at the start of the text, and one whose last paragraph has
  // no end mark of its own.
  EXPECT_EQ(xml_text(std::string(kBox)), "box\n\n");
  EXPECT_EQ(xml_text("<w:t>a</w:t><w:txbxContent><w:t>b</w:t></w:txbxContent><w:t>c</w:t>"), "a\n\nb\n\nc");
}

TEST(DocxTextExtract, DocumentWithoutParagraphsIsEmpty) {
  auto pages = docx_text_extract(doc_fixture("no_paragraphs.docx"));
  ASSERT_TRUE(pages);
  EXPECT_EQ(pages->front().text, "");
}

TEST(DocxTextExtract, DamagedFilesAreRefused) {
  for (const char* name : {"no_document.docx", "bad_reference.docx", "not_a_docx.docx", "three_pages.pdf"}) {
    auto r = docx_text_extract(doc_fixture(name));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().code, "invalid_input");
    EXPECT_EQ(r.error().message, kDamaged);
  }
  // A cut-off archive, and one whose entry data was altered (checksum).
  std::string offer = doc_fixture("offer.docx");
  EXPECT_FALSE(docx_text_extract(offer.substr(0, offer.size() / 2)));
  const std::size_t data = offer.find("word/document.xml") + std::strlen("word/document.xml");
  std::string altered = offer;
  altered[data + 10] = char(altered[data + 10] ^ 0x55);
  EXPECT_FALSE(docx_text_extract(altered));
  EXPECT_FALSE(docx_text_extract(""));
  // An entry that declares far more than it holds (found by fuzzing: the
  // declared size was taken in memory before a byte was read).
  std::string lying = offer;
  const auto size_at = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) lying[at + i] = char(v >> (8 * i));
  };
  for (std::size_t at = lying.find("word/document.xml"); at != std::string::npos;
       at = lying.find("word/document.xml", at + 1)) {
    if (at >= 30 && lying.compare(at - 30, 4, "PK\3\4") == 0) size_at(at - 30 + 22, 0x70000000);
    if (at >= 46 && lying.compare(at - 46, 4, "PK\1\2") == 0) size_at(at - 46 + 24, 0x70000000);
  }
  ASSERT_NE(lying, offer);
  auto r = docx_text_extract(lying);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kDamaged);
}

}  // namespace
}  // namespace corvane::knowledge
