// Find by name, tag and text: the folded match, the snippet's edges and its
// squeezed white space, web pages by their chunks only.
#include <gtest/gtest.h>

#include "db/access.hpp"
#include "knowledge/doc_steps.hpp"
#include "knowledge/find.hpp"
#include "knowledge_indexing/service_fixture.hpp"

namespace corvane::knowledge::testing {
namespace {

// Stores documents through the service's own steps, runs knowledge_find_run on them and checks
// which ones match and what snippet comes back. md() creates a document from a name and a text and
// returns its id. The web page gets its chunks written straight to the database, and raw SQL sets
// tags and the deletion time.
class Find : public ServiceTest {
 protected:
  std::string md(const std::string& name, const std::string& text) {
    auto d = doc_create_step(svc(), name, std::nullopt, text);
    EXPECT_TRUE(d.ok());
    return d->id;
  }
};

TEST_F(Find, NameTagAndBlankQuery) {
  const std::string named = md("preturi 2024", "nimic");
  const std::string tagged = md("altceva", "nimic");
  sql("UPDATE documents SET tags = '[\"Prețuri\"]' WHERE id = '" + tagged + "'");
  // The query is trimmed, and both sides are folded, so it meets the name "preturi" and the tag
  // "Prețuri" alike. A tag match sets in_name too, and with no match in the text there is no
  // snippet.
  auto hits = knowledge_find_run(svc(), "  Prețuri ");
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 2u);
  for (auto& h : hits.value()) {
    EXPECT_TRUE(h.in_name);
    EXPECT_FALSE(h.snippet);
  }
  EXPECT_EQ(json::to_text(hits->at(0)).substr(0, 10), "{\"doc_id\":");
  EXPECT_TRUE(knowledge_find_run(svc(), "   ")->empty());
}

TEST_F(Find, SnippetEdgesAndSqueezedLines) {
  std::string text(1000, 'x');
  // The match starts at byte 10, so the snippet reaches back to the start of the text and only its
  // end gets the ellipsis.
  text.replace(10, 5, "vopsi");
  const std::string early = md("a", text);
  std::string middle(1000, 'y');
  // Four white-space bytes at 480 to 483 must come out as one space. Bytes 484 to 499 stay as 16
  // letters before the match at 500.
  middle.replace(480, 4, "\n \n ");
  middle.replace(500, 6, "Țiglă!");
  const std::string late = md("b", middle);
  auto first = knowledge_find_run(svc(), "vopsi");
  ASSERT_EQ(first->size(), 1u);
  const std::string& s1 = *first->at(0).snippet;
  EXPECT_TRUE(s1.starts_with("xxxxxxxxxxvopsi"));
  EXPECT_TRUE(s1.ends_with("…"));
  auto second = knowledge_find_run(svc(), "tigla");
  ASSERT_EQ(second->size(), 1u);
  const std::string& s2 = *second->at(0).snippet;
  EXPECT_TRUE(s2.starts_with("…"));
  EXPECT_TRUE(s2.ends_with("…"));
  EXPECT_NE(s2.find("y " + std::string(16, 'y') + "Țiglă!"), std::string::npos) << s2;
  EXPECT_EQ(s2.find('\n'), std::string::npos);
}

TEST_F(Find, PagesByTheirChunksOnly) {
  auto page = doc_add_url_step(svc(), "https://exemplu.ro/", std::nullopt);
  ASSERT_TRUE(page.ok());
  std::vector<db::Chunk> chunks(2);
  chunks[0].text = "Programări luni";
  chunks[1].idx = 1;
  chunks[1].text = "Livrare gratuită";
  ASSERT_TRUE(db::db_document_chunks_replace(*db_, page->id, chunks).ok());
  auto hits = knowledge_find_run(svc(), "livrare");
  ASSERT_EQ(hits->size(), 1u);
  // The match is in the second chunk, but the snippet also takes in the first, joined with a
  // space.
  EXPECT_EQ(*hits->at(0).snippet, "Programări luni Livrare gratuită");
  sql("UPDATE documents SET deleted_at = 5 WHERE id = '" + page->id + "'");
  EXPECT_TRUE(knowledge_find_run(svc(), "livrare")->empty());
}

}  // namespace
}  // namespace corvane::knowledge::testing
