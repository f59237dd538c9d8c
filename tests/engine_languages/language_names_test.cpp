// Language names, locale tags and the normalisation of requested languages.
#include <gtest/gtest.h>

#include "engine/languages/language_names.hpp"

namespace corvane::engine {
namespace {

// The code is looked up as written: "Ro" and "ro-RO" match no entry and come back as the code
// twice. The four agent languages are named in the target's language, the others in English.
TEST(LanguageNames, DisplayNames) {
  const struct {
    const char* code;
    std::uint8_t target;
    const char* name;
  } cases[] = {
      {"es", 2, "spagnolo"}, {"en", 0, "engleză"},    {"it", 0, "italiană"},        {"ro", 3, "rumano"},
      {"Ro", 1, "Ro (Ro)"},  {"ro-RO", 0, "ro-RO (ro-RO)"}, {"yue", 0, "Cantonese (yue)"}, {"yue", 3, "Cantonese (yue)"},
      {"de", 0, "German (de)"}, {"fil", 1, "Filipino (fil)"}, {"xx", 2, "xx (xx)"},
  };
  for (const auto& c : cases) EXPECT_EQ(lang_text_pick(c.code, c.target), c.name) << c.code << " " << int(c.target);
  EXPECT_EQ(speech_language_table().size(), 100u);
  // A new language must be inserted in code order, and the count of 100 above changes with it.
  EXPECT_TRUE(std::is_sorted(speech_language_table().begin(), speech_language_table().end(),
                             [](const SpeechLanguage& a, const SpeechLanguage& b) { return a.code < b.code; }));
}

TEST(LanguageNames, LocaleTagsAndNormalisation) {
  EXPECT_EQ(language_locale_tag("fr"), "fr");
  // Romanian gains its region, while "fr" passes through as it came.
  EXPECT_EQ(language_locale_tag("ro"), "ro-RO");
  EXPECT_EQ(language_locale_tag(""), "");
  const struct {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {" PT-br\u00a0", "pt"}, {"iw", "he"}, {"in_ID", "id"}, {"od", "or"}, {"or", "or"}, {"nb-NO", "no"},
      {"zh-Hant", "zh"},      {"xx", std::nullopt}, {"klingon", std::nullopt}, {"", std::nullopt}, {"FIL", "fil"},
  };
  // Blanks, a non-breaking one too, are trimmed, capitals lowered and the region cut at "-" or
  // "_": " PT-br" gives "pt". Old codes then map to the current ones, as "iw" to "he", and a code
  // outside the table gives no value.
  for (const auto& c : cases) EXPECT_EQ(language_code_normalize(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvane::engine
