// The small text helpers and the list builders shared across the program.
#include <gtest/gtest.h>

#include "engine/after_call/text.hpp"
#include "i18n/language.hpp"
#include "models/lists.hpp"

namespace corvane {
namespace {

// Pins down the edge cases of the helpers that split, indent, clip and collect text: line endings,
// blank entries, length limits and Unicode white space. The tests pass literal input to free
// functions and compare what comes back. Only the limit texts depend on the language in force.
TEST(TextHelpers, IndentLines) {
  EXPECT_EQ(engine::text_indent_lines("one\r\ntwo\n", "  "), "  one\n  two");
  // A final line break opens no further line, but an empty line in the middle still gets the
  // prefix.
  EXPECT_EQ(engine::text_indent_lines("", "  "), "");
  EXPECT_EQ(engine::text_indent_lines("a\n\nb", "> "), "> a\n> \n> b");
}

TEST(TextHelpers, OneLineClip) {
  EXPECT_EQ(engine::text_one_line_clip("  a\n b\t\t c  ", 20), "a b c");
  // Exactly at the limit nothing is cut, so no ellipsis is added.
  EXPECT_EQ(engine::text_one_line_clip("abcde", 5), "abcde");
  EXPECT_EQ(engine::text_one_line_clip("abcd efgh", 5), "abcd…");  // the cut's trailing blank goes
  EXPECT_EQ(engine::text_one_line_clip("ăîșțâ ăîșțâ", 3), "ăîș…");  // characters, not bytes
  EXPECT_EQ(engine::text_one_line_clip("a\u00a0b", 5), "a b");     // Unicode white space
}

TEST(TextHelpers, LimitTexts) {
  EXPECT_EQ(engine::after_call_limit_text(RunLimit::rounds), "numărul maxim de pași (8)");
  EXPECT_EQ(engine::after_call_limit_text(RunLimit::tools), "numărul maxim de instrumente (12)");
  EXPECT_EQ(engine::after_call_limit_text(RunLimit::time), "timpul maxim (5 minute)");
  // Applies from here to the end of the test, so the Romanian expectations have to stand above it.
  LanguageOverride es(3);
  EXPECT_EQ(engine::after_call_limit_text(RunLimit::time), "el tiempo máximo (5 minutos)");
}

TEST(ListBuilders, LinesWithPrefix) {
  EXPECT_EQ(lines_with_prefix("  ", "a\r\nb\n\nc"), (std::vector<std::string>{"  a", "  b", "  ", "  c"}));
  EXPECT_TRUE(lines_with_prefix("  ", "").empty());
  EXPECT_EQ(lines_with_prefix("-", "x\n"), std::vector<std::string>{"-x"});
  EXPECT_EQ(lines_with_prefix("-", "x\r"), std::vector<std::string>{"-x\r"});  // a CR alone stays
}

TEST(ListBuilders, ShortTextLists) {
  EXPECT_EQ(string_list_collect({"  x ", "", "   ", "y"}, 8), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(string_list_collect({std::string(130, 'z')}, 8), std::vector<std::string>{std::string(120, 'z')});
  // The blank entry is dropped before counting and doesn't use up the single place.
  EXPECT_EQ(string_list_collect_80({"", "a", "b"}, 1), std::vector<std::string>{"a"});
  EXPECT_EQ(string_list_collect_80({std::string(90, 'q')}, 1)[0].size(), 80u);
  EXPECT_TRUE(string_list_collect_n({"a"}, 0, 10).empty());
  std::string wide;
  for (int i = 0; i < 5; ++i) wide += "ș";
  // One entry of at most three characters. The wide blanks at both ends are trimmed before the
  // cut, or the first would take one of the three places. Each letter is two bytes in UTF-8, so a
  // limit in bytes would give a different text.
  EXPECT_EQ(string_list_collect_n({"\u3000" + wide + "\u00a0"}, 1, 3), std::vector<std::string>{"ș" "ș" "ș"});
}

TEST(ListBuilders, WeightedTermsAndModalities) {
  // A missing weight becomes 1.0, and a blank term is dropped even though it has a weight.
  auto terms = weighted_terms_collect({{"  Corvane ", std::nullopt}, {"   ", 2.0f}, {"Ploiești", 0.5f}});
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(terms[0], (std::pair<std::string, float>{"Corvane", 1.0f}));
  EXPECT_EQ(terms[1], (std::pair<std::string, float>{"Ploiești", 0.5f}));
  EXPECT_TRUE(modalities_collect(false, false).empty());
  EXPECT_EQ(modalities_collect(true, true), (std::vector<PipelineStage>{PipelineStage::stt, PipelineStage::tts}));
  EXPECT_EQ(modalities_collect(false, true), std::vector<PipelineStage>{PipelineStage::tts});
}

}  // namespace
}  // namespace corvane
