// Markdown read as plain text.
#include <gtest/gtest.h>

#include "knowledge/markdown_text.hpp"

namespace corvane::knowledge {
namespace {

TEST(MarkdownToPlainText, Cases) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"# Titlu\n## Sub", "Titlu\nSub\n"},
      {"> citat\n>> adanc", "citat\nadanc\n"},
      {"- unu\n* doi\n+ trei\n1. patru", "unu\ndoi\ntrei\n1. patru\n"},
      // An image followed by bold words: the alternative text and the words.
      {"![Logo](logo.png) **Servicii noi**", "Logo Servicii noi\n"},
      {"!![a](b)", "a\n"},
      {"vezi [site](https://x.ro)", "vezi site\n"},
      // Table rows keep their cells with spaces; the separator row empties.
      {"| A | B |\n|---|:-:|\n| 1 | 2 |", "  A   B  \n\n  1   2  \n"},
      {"---\n***\n===\n", "\n\n\n"},
      {"```js\n# cod\n```", "\ncod\n\n"},
      {"~~taiat~~ *a* _b_ __c__ `d`", "~~taiat~~ *a* _b_ c d\n"},
      {"a\r\nb\n", "a\nb\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown_to_plain_text(c.in), c.want) << c.in;
}

TEST(MarkdownLines, LastLineCountsAndNothingFollowsAFinalLineFeed) {
  EXPECT_EQ(markdown_lines("a\r\nb"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(markdown_lines("a\n\n"), (std::vector<std::string_view>{"a", ""}));
  EXPECT_TRUE(markdown_lines("").empty());
}

}  // namespace
}  // namespace corvane::knowledge
