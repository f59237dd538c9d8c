// Document versions: pruning to the newest 20, the order of equal times,
// sizes in bytes, previews, and the reads of the newest version.
#include <gtest/gtest.h>

#include "db/doc_versions.hpp"
#include "knowledge_store/knowledge_fixture.hpp"

namespace corvane::db {
namespace {

using testing::KnowledgeDb;

// The tests share one document, "d", and the base fixture's connection; versions are told apart by
// their content and the time passed in.
class Versions : public KnowledgeDb {
 protected:
  void SetUp() override {
    KnowledgeDb::SetUp();
    doc("d", std::nullopt, "D");
  }
  // The ASSERT leaves only this helper: a failed insert fails the test, but the test goes on to
  // its next line.
  void add(const std::string& content, std::int64_t at) { ASSERT_TRUE(doc_version_insert(conn_, "d", content, at).ok()); }
  // Keeps the order of doc_versions_list, newest first. A failed listing is recorded as a failure
  // and gives an empty vector, so callers check the size before indexing.
  std::vector<std::string> previews() {
    auto list = doc_versions_list(conn_, "d");
    EXPECT_TRUE(list.ok());
    std::vector<std::string> out;
    if (list.ok())
      for (const auto& v : *list) out.push_back(v.preview);
    return out;
  }
};

TEST_F(Versions, TheTwentyFirstPushesOutTheOldest) {
  for (int i = 1; i <= 20; ++i) add("v" + std::to_string(i), i);
  EXPECT_EQ(previews().size(), 20u);
  // With times 1 to 21 stored, v1 is the one over the limit, which leaves v2 last.
  add("v21", 21);
  auto p = previews();
  ASSERT_EQ(p.size(), 20u);
  EXPECT_EQ(p.front(), "v21");
  EXPECT_EQ(p.back(), "v2");
}

TEST_F(Versions, EqualTimesListTheLaterInsertFirstAndPruningKeepsIt) {
  for (int i = 1; i <= 19; ++i) add("old" + std::to_string(i), 1000 + i);
  // Makes 20 rows, so nothing is pruned yet; "second" makes 21 and one of the two rows at time 5
  // has to go.
  add("first", 5);
  add("second", 5);
  auto p = previews();
  ASSERT_EQ(p.size(), 20u);
  EXPECT_EQ(p[19], "second");  // the oldest time: "first" went, "second" stayed
  auto latest = doc_version_latest_content(conn_, "d");
  ASSERT_TRUE(latest.ok());
  // The latest goes by time, not by insertion: old19 at 1019 wins over "second", inserted last at
  // 5.
  EXPECT_EQ(*latest, std::optional<std::string>("old19"));
}

TEST_F(Versions, LatestOfEqualTimesIsTheLaterInsert) {
  add("a", 7);
  add("b", 7);
  EXPECT_EQ(*doc_version_latest_content(conn_, "d"), std::optional<std::string>("b"));
  EXPECT_EQ(*doc_version_latest_at(conn_, "d"), std::optional<std::int64_t>(7));
}

TEST_F(Versions, SizeIsTheUtf8Length) {
  add("ă", 1);
  auto list = doc_versions_list(conn_, "d");
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  // One character, two bytes in UTF-8.
  EXPECT_EQ(list->front().size_bytes, 2u);
  EXPECT_EQ(list->front().doc_id, "d");
  EXPECT_EQ(list->front().id.size(), 36u);
  EXPECT_EQ(json::to_text(list->front()).find("\"content\""), std::string::npos);
}

TEST_F(Versions, Previews) {
  std::string w140(140, 'x'), w141(141, 'x');
  std::string a140;
  // 140 characters but 280 bytes: a limit counted in bytes would cut this text short.
  for (int i = 0; i < 140; ++i) a140 += "ă";
  add(w140, 1);
  add(w141, 2);
  // Runs of spaces, newlines and tabs become one space, and the ends are trimmed.
  add("  unu\n\ndoi\ttrei ", 3);
  add(a140 + "ă", 4);
  auto p = previews();
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0], a140 + "…");
  EXPECT_EQ(p[1], "unu doi trei");
  EXPECT_EQ(p[2], w140 + "…");
  EXPECT_EQ(p[3], w140);
}

TEST_F(Versions, MissingThingsGiveNoValueOrNotFound) {
  auto at = doc_version_latest_at(conn_, "d");
  ASSERT_TRUE(at.ok());
  // Tests whether the optional holds a value, not the number in it: a stored time of 0 would count
  // as present.
  EXPECT_FALSE(*at);
  auto content = doc_version_latest_content(conn_, "d");
  ASSERT_TRUE(content.ok());
  EXPECT_FALSE(*content);
  EXPECT_TRUE(doc_versions_list(conn_, "d")->empty());
  auto got = doc_version_get(conn_, "nope");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, "not_found");
  EXPECT_EQ(got.error().message, "Versiunea nu există.");
}

TEST_F(Versions, GetReturnsTheDocumentAndContent) {
  add("conținut", 1);
  auto id = q("SELECT id FROM doc_versions");
  auto got = doc_version_get(conn_, id);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->doc_id, "d");
  EXPECT_EQ(got->content, "conținut");
}

}  // namespace
}  // namespace corvane::db
