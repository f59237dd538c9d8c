// CSV documents: the delimiter, the reader and the record lines.
#include <gtest/gtest.h>

#include "knowledge/csv.hpp"

namespace corvane::knowledge {
namespace {

std::string text_of(std::string_view csv) {
  auto pages = csv_text_extract(csv, std::nullopt);
  EXPECT_TRUE(pages) << (pages ? "" : pages.error().message);
  return pages && !pages->empty() ? pages->front().text : "<none>";
}

TEST(CsvTextExtract, HeaderNamesEachValue) {
  EXPECT_EQ(text_of("name,phone\nAna,0722 111 222\n"), "name: Ana; phone: 0722 111 222");
  EXPECT_EQ(text_of("name,phone\r\nAna,1\r\nIon,2"), "name: Ana; phone: 1\n\nname: Ion; phone: 2");
}

TEST(CsvTextExtract, EmptyFieldsExtraFieldsAndEmptyRecords) {
  // Extra values have no name; empty fields and empty records give nothing.
  EXPECT_EQ(text_of("nume,telefon\nAna,0722,extra\n,\nIon\n"), "nume: Ana; telefon: 0722; extra\n\nnume: Ion");
  // An empty header name gives the value alone; fields are trimmed.
  EXPECT_EQ(text_of(" nume , ,oras\n Ana , x , Cluj "), "nume: Ana; x; oras: Cluj");
}

TEST(CsvTextExtract, HeaderAloneGivesAnEmptyText) {
  EXPECT_EQ(text_of("name;phone\r\n"), "");
  EXPECT_EQ(text_of(""), "");
}

TEST(CsvTextExtract, QuotedFields) {
  EXPECT_EQ(text_of("a,b\n\"x, y\",\"spune \"\"da\"\"\"\n"), "a: x, y; b: spune \"da\"");
  EXPECT_EQ(text_of("a,b\n\"doua\nlinii\",z"), "a: doua\nlinii; b: z");
}

TEST(CsvTextExtract, UnclosedQuoteIsRefusedWithItsLine) {
  auto r = csv_text_extract("nume,nota\nAna,\"deschis\nmai departe\n", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "invalid_input");
  EXPECT_EQ(r.error().message, "CSV invalid: unclosed quoted field at line 2");
}

TEST(CsvTextExtract, DecodesWithTheLabelOrTheFallback) {
  EXPECT_EQ(text_of("oras\nBra\xBAov\n"), "oras: Braşov");  // swapped by the final filtering later
  auto r = csv_text_extract("oras\nBra\xBAov\n", "iso-8859-2");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->front().text, "oras: Braşov");
}

TEST(CsvDelimiterChoose, Cases) {
  struct Case {
    const char* text;
    char want;
  } cases[] = {
      {"a,b,c\n", ','},     {"a;b\n", ';'},        {"a\tb\n", '\t'},   {"a|b\n", '|'},
      {"a;b,c\n", ';'},     // one each: the later candidate
      {"coloana\n1,2,3\n", '|'},  // none in the first line
      {"a,b,c;d\r\n", ','}, {"", '|'},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_delimiter_choose(c.text), c.want) << c.text;
  // One column: the whole line is the value.
  EXPECT_EQ(text_of("telefon\n0722, 111\n"), "telefon: 0722, 111");
  EXPECT_EQ(text_of("nume;oras,judet\nAna;Cluj,CJ\n"), "nume: Ana; oras,judet: Cluj,CJ");
}

TEST(CsvRecordsRead, Shapes) {
  auto r = csv_records_read("a,b\n\nc,\n\"q\"x,y", ',');
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::vector<std::string>>{{"a", "b"}, {""}, {"c", ""}, {"qx", "y"}}));
}

}  // namespace
}  // namespace corvane::knowledge
