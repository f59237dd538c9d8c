// Every text of the catalogue: four non-empty forms, the same placeholders,
// Romanian written with comma-below ș/ț.
#include <gtest/gtest.h>

#include <set>

#include "i18n/text.hpp"

namespace corvane::i18n {
namespace {

int count_placeholders(std::string_view s, bool* bad_brace) {
  int n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '{') {
      if (i + 1 < s.size() && s[i + 1] == '}') {
        ++n;
        ++i;
      } else {
        *bad_brace = true;
      }
    } else if (s[i] == '}') {
      *bad_brace = true;
    }
  }
  return n;
}

TEST(Catalogue, EveryTextHasFourConsistentForms) {
  const auto& all = all_texts();
  ASSERT_FALSE(all.empty());
  std::set<std::string_view> ids;
  for (const Text* t : all) {
    EXPECT_TRUE(ids.insert(t->id).second) << "duplicate id " << t->id;
    bool bad = false;
    int ro = count_placeholders(t->forms[0], &bad);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_FALSE(t->forms[i].empty()) << t->id << " form " << i;
      EXPECT_EQ(count_placeholders(t->forms[i], &bad), ro) << t->id << " form " << i;
    }
    EXPECT_FALSE(bad) << t->id << ": only {} placeholders are allowed";
    // Cedilla forms ş (C5 9F), Ş (C5 9E), ţ (C5 A3), Ţ (C5 A2) are wrong in Romanian.
    for (const char* cedilla : {"\xC5\x9F", "\xC5\x9E", "\xC5\xA3", "\xC5\xA2"}) {
      EXPECT_EQ(t->forms[0].find(cedilla), std::string_view::npos) << t->id << " uses a cedilla";
    }
  }
}

}  // namespace
}  // namespace corvane::i18n
