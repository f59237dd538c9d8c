// Markdown sections and their chunks.
#include <gtest/gtest.h>

#include <algorithm>

#include "knowledge/markdown.hpp"
#include "util/text.hpp"

namespace corvane::knowledge {
namespace {

using Chunk = TextChunk;
std::optional<std::string> H(const char* h) { return std::string(h); }
const std::optional<std::string> kNone;

TEST(MarkdownChunks, HeadingPaths) {
  EXPECT_EQ(markdown_chunks("# A\n\npa\n\n## B\n\npb\n\n### C\n\npc\n\n## D\n\npd\n"),
            (std::vector<Chunk>{{"pa", H("A"), {}}, {"pb", H("A › B"), {}}, {"pc", H("A › B › C"), {}},
                                {"pd", H("A › D"), {}}}));
  // A level-2 heading removes the level-3 entry above it.
  EXPECT_EQ(markdown_chunks("# A\npa\n### C\npc\n## B\npb"),
            (std::vector<Chunk>{{"pa", H("A"), {}}, {"pc", H("A › C"), {}}, {"pb", H("A › B"), {}}}));
  // An empty heading starts a section under the headings above it.
  EXPECT_EQ(markdown_chunks("# A\n## B\npb\n##\npx\n"),
            (std::vector<Chunk>{{"pb", H("A › B"), {}}, {"px", H("A"), {}}}));
  // Text before the first heading has no heading.
  EXPECT_EQ(markdown_chunks("intro\n# A\npa"), (std::vector<Chunk>{{"intro", kNone, {}}, {"pa", H("A"), {}}}));
  EXPECT_EQ(markdown_chunks("fara titluri\n\ndeloc"), (std::vector<Chunk>{{"fara titluri\ndeloc", kNone, {}}}));
}

TEST(ParseAtxHeading, Cases) {
  using R = std::optional<std::pair<int, std::string>>;
  struct Case {
    const char* line;
    R want;
  } cases[] = {
      {"# Titlu", R{{1, "Titlu"}}},
      {"  ### Trei  ", R{{3, "Trei"}}},
      {"# Titlu #", R{{1, "Titlu"}}},
      {"# C#", R{{1, "C"}}},
      {"##\tTab", R{{2, "Tab"}}},
      {"##", R{{2, ""}}},
      {"## ##", R{{2, ""}}},
      {"# **Gras** [link](x)", R{{1, "Gras link"}}},
      {"#Titlu", std::nullopt},
      {"####### sapte", std::nullopt},
      {"text", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_atx_heading(c.line), c.want) << c.line;
}

TEST(MarkdownChunks, NotHeadingsAreParagraphText) {
  EXPECT_EQ(markdown_chunks("#Titlu\n####### sapte"), (std::vector<Chunk>{{"#Titlu ####### sapte", kNone, {}}}));
}

TEST(IsListItem, Cases) {
  for (const char* yes : {"- Luni", "* a", "+ b", "1. Marți", "12) doi", "   - indentat", "\t3. x"}) {
    EXPECT_TRUE(is_list_item(yes)) << yes;
  }
  for (const char* no : {"-x", "1.x", "1)x", "a. b", "-", "", "--- ", ". x"}) EXPECT_FALSE(is_list_item(no)) << no;
}

TEST(NormalizeInlineMarkdown, Cases) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"vezi [site](https://x.ro) azi", "vezi site azi"},
      {"![poza](p.png) **gras**", "poza gras"},
      {"!![poza](p.png)", "!poza"},
      {"~~taiat~~ *ramane* _si_ __sub__ `cod`", "taiat *ramane* _si_ sub cod"},
      {"[fara tinta] si (paranteze)", "[fara tinta] si (paranteze)"},
      {"[a) b](c)", "[a) b](c)"},
      {"[a](b) [c](d)", "a c"},
      {"ultimul [", "ultimul ["},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_inline_markdown(c.in), c.want) << c.in;
}

TEST(MarkdownChunks, BlocksShareAChunkWithinASectionOnly) {
  EXPECT_EQ(markdown_chunks("# A\n\nunu\n\ndoi\n\n# B\n\ntrei"),
            (std::vector<Chunk>{{"unu\ndoi", H("A"), {}}, {"trei", H("B"), {}}}));
}

TEST(MarkdownChunks, BlockOf800IsOneChunkAnd801IsCut) {
  const std::string p800 = std::string(400, 'a') + ". " + "B" + std::string(396, 'b') + ".";
  ASSERT_EQ(util::utf8_length(p800), 800u);
  auto one = markdown_chunks("# T\n\nscurt\n\n" + p800);
  ASSERT_EQ(one.size(), 2u);  // 5 + 1 + 800 > 800: the long block goes alone
  EXPECT_EQ(one[0].text, "scurt");
  EXPECT_EQ(one[1].text, p800);
  // One more character: the paragraph goes through the text chunker.
  const std::string p801 = std::string(401, 'a') + ". " + "B" + std::string(396, 'b') + ".";
  auto cut = markdown_chunks(p801);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].text, std::string(401, 'a') + ".");
  EXPECT_EQ(cut[1].text, "B" + std::string(396, 'b') + ".");
  EXPECT_EQ(cut[1].heading, kNone);
}

TEST(MarkdownChunks, LongTableRepeatsItsHeader) {
  std::string md = "# Preturi\n\n| Produs | Pret |\n|---|:---:|\n";
  for (int i = 0; i < 100; ++i) md += "| Produsul numarul " + std::to_string(i) + " | " + std::to_string(i * 10) + " lei |\n";
  auto cs = markdown_chunks(md);
  ASSERT_GT(cs.size(), 1u);
  std::size_t rows = 0;
  for (const auto& c : cs) {
    EXPECT_EQ(c.text.rfind("| Produs | Pret |\n|---|:---:|\n", 0), 0u) << c.text;
    EXPECT_LE(util::utf8_length(c.text), 800u);
    EXPECT_EQ(c.heading, H("Preturi"));
    rows += std::size_t(std::count(c.text.begin(), c.text.end(), '\n')) - 1;
  }
  EXPECT_EQ(rows, 100u);
  // Without a separator row the header is the first row alone.
  std::string plain = "| Cap |\n";
  for (int i = 0; i < 100; ++i) plain += "| rand " + std::to_string(i) + " cu ceva text |\n";
  for (const auto& c : markdown_chunks(plain)) EXPECT_EQ(c.text.rfind("| Cap |\n| rand", 0), 0u);
}

TEST(MarkdownChunks, CodeBlocks) {
  // A heading inside code starts no section and lines keep their indentation.
  EXPECT_EQ(markdown_chunks("# A\n```sh\n# not a heading\n    indented\n```\ndupa"),
            (std::vector<Chunk>{{"# not a heading\n    indented\ndupa", H("A"), {}}}));
  // A fence never closed takes the rest of the document.
  EXPECT_EQ(markdown_chunks("text\n~~~\n# B\nrest"), (std::vector<Chunk>{{"text\n# B\nrest", kNone, {}}}));
  // A blank code block adds nothing; a closing fence must be the same kind.
  EXPECT_TRUE(markdown_chunks("```\n  \n```\n").empty());
  EXPECT_EQ(markdown_chunks("```\na\n~~~\nb\n```\nc"), (std::vector<Chunk>{{"a\n~~~\nb\nc", kNone, {}}}));
}

TEST(MarkdownChunks, Lists) {
  // An indented line joins the item; the markers stay.
  EXPECT_EQ(markdown_chunks("- Luni\n  dimineata\n1. Marți\n\ndupa"),
            (std::vector<Chunk>{{"- Luni dimineata\n1. Marți\ndupa", kNone, {}}}));
  // An unindented text line ends the list and starts a paragraph.
  EXPECT_EQ(markdown_chunks("- a\ntext\nmai mult"), (std::vector<Chunk>{{"- a\ntext mai mult", kNone, {}}}));
}

TEST(MarkdownChunks, ParagraphsQuotesAndRules) {
  // "===" under a line joins the paragraph; "---" ends it and is dropped.
  EXPECT_EQ(markdown_chunks("Titlu\n===\n"), (std::vector<Chunk>{{"Titlu ===", kNone, {}}}));
  EXPECT_EQ(markdown_chunks("Titlu\n---\nalt"), (std::vector<Chunk>{{"Titlu\nalt", kNone, {}}}));
  EXPECT_EQ(markdown_chunks("> citat\n>> adanc\n***\n_ _ _"), (std::vector<Chunk>{{"citat adanc", kNone, {}}}));
  EXPECT_EQ(markdown_chunks("a\r\nb\r\n"), (std::vector<Chunk>{{"a b", kNone, {}}}));
}

TEST(MarkdownChunks, DocumentsOfHeadingsOnly) {
  EXPECT_EQ(markdown_chunks("# Intro\n# Contact\n"), (std::vector<Chunk>{{"Intro\nContact", kNone, {}}}));
  EXPECT_TRUE(markdown_chunks("# Intro\n").empty());
  EXPECT_TRUE(markdown_chunks("").empty());
  // Empty fences, rules and blank lines add nothing.
  EXPECT_EQ(markdown_chunks("# Unu\n```\n```\n---\n## Doi\n"), (std::vector<Chunk>{{"Unu\nDoi", kNone, {}}}));
  EXPECT_EQ(markdown_chunks("# Unu\n\n---\n## Doi\n##\n"), (std::vector<Chunk>{{"Unu\nDoi", kNone, {}}}));
}

TEST(PackItems, Cases) {
  EXPECT_EQ(pack_items({"a", "b"}), (std::vector<std::string>{"a\nb"}));
  EXPECT_TRUE(pack_items({}).empty());
  const std::string i400(400, 'x');
  const std::string i399(399, 'y');
  // 400 + 1 + 399 = 800 fits; one more character does not.
  EXPECT_EQ(pack_items({i400, i399}), (std::vector<std::string>{i400 + "\n" + i399}));
  EXPECT_EQ(pack_items({i400, i400}), (std::vector<std::string>{i400, i400}));
  // An item over 800 goes through the text chunker, after the piece so far.
  const std::string big = std::string(500, 'p') + "\n\n" + std::string(500, 'q');
  EXPECT_EQ(pack_items({"a", big, "b"}),
            (std::vector<std::string>{"a", std::string(500, 'p'), std::string(500, 'q'), "b"}));
}

TEST(MarkdownChunks, LongListIsPackedByItems) {
  std::string md;
  for (int i = 0; i < 30; ++i) md += "- elementul " + std::to_string(i) + " al listei cu un text ceva mai lung\n";
  auto cs = markdown_chunks(md);
  ASSERT_GT(cs.size(), 1u);
  for (const auto& c : cs) {
    EXPECT_LE(util::utf8_length(c.text), 800u);
    EXPECT_EQ(c.text.rfind("- elementul ", 0), 0u);
  }
}

}  // namespace
}  // namespace corvane::knowledge
