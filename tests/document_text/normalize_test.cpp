// Paragraph normalisation.
#include <gtest/gtest.h>

#include "knowledge/normalize.hpp"

namespace corvane::knowledge {
namespace {

TEST(NormalizeParagraphs, Cases) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      // White space collapsed, tabs, CR and no-break spaces included.
      {"  Ana \t are\r\n mere\xC2\xA0 multe ", "Ana are mere multe"},
      // One or three empty lines alike.
      {"unu\n\ndoi", "unu\n\ndoi"},
      {"unu\n\n\n\ndoi", "unu\n\ndoi"},
      {"unu\n \t \ndoi\n", "unu\n\ndoi"},
      // Lines of one paragraph join with a space.
      {"prima linie\na doua linie", "prima linie a doua linie"},
      // Hyphen joins before a lowercase letter, "ă" and "ș" included.
      {"infor-\nmație", "informație"},
      {"pâi-\năsta", "pâiăsta"},
      {"co-\nșul", "coșul"},
      // Before a capital or a digit the hyphen stays, with a space.
      {"Cluj-\nNapoca", "Cluj- Napoca"},
      {"anii 1990-\n2000", "anii 1990- 2000"},
      {"", ""},
      {"\n\n  \n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_paragraphs(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace corvane::knowledge
