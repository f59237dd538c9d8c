// The knowledge search over the service's chunk index: which chunks take
// part, the ranking with its word bonus, ties, limits, and the question
// checks, with an embedder of the test's own; the terms and hits steps; the
// three text readers kept for other modules.
#include <gtest/gtest.h>

#include "db/access.hpp"
#include "engine/text/speech_text.hpp"
#include "engine/turn/phrases.hpp"
#include "knowledge/embedder.hpp"
#include "knowledge/search.hpp"
#include "knowledge/steps.hpp"
#include "knowledge/terms.hpp"
#include "knowledge_indexing/service_fixture.hpp"
#include "util/words.hpp"

namespace corvane::knowledge::testing {
namespace {

// Answers every question with one fixed vector; counts its calls.
class QueryEmbedder : public EmbeddingModel {
 public:
  std::string model_id() const override { return id; }
  std::string model_label() const override { return "Query · test"; }
  // Gives one copy of the vector per text, so the answer is as long as the request. calls counts
  // requests, not texts.
  boost::asio::awaitable<Result<Embeddings>> embed(std::vector<std::string> texts, bool) override {
    ++calls;
    Embeddings out(texts.size(), vector);
    co_return out;
  }
  // The same name as the default model in doc(), so a document belongs to this embedder unless its
  // test says otherwise.
  std::string id = "fake:test";
  // Against {1, 0} a chunk's cosine is its first component divided by its length: {1, 0.75} has
  // length 1.25 and scores 0.80.
  std::vector<float> vector{1, 0};
  int calls = 0;
};

class Search : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    embedder = std::make_shared<QueryEmbedder>();
  }
  // Kept out of SetUp because one test needs the service while it has no embedder.
  void preset() { knowledge_preset_embedder_set(svc(), embedder); }
  // A document row with its chunks (text and vector each) and a model entry.
  std::string doc(const std::string& id, std::vector<std::pair<std::string, std::vector<float>>> chunks,
                  const std::string& model = "fake:test", const std::string& folder = "") {
    // Plain SQL lets the test choose the id, which the expected order of equal scores rests on,
    // and put the document into a folder without the checks of the service.
    sql("INSERT INTO documents (id, name, kind, source, created_at, updated_at, modified_at, folder_id) VALUES ('" +
        id + "', 'Doc " + id + "', 'txt', '', 1, 1, 1, " + (folder.empty() ? "NULL" : "'" + folder + "'") + ")");
    std::vector<db::Chunk> rows;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      db::Chunk c;
      c.idx = std::uint32_t(i);
      c.text = chunks[i].first;
      c.embedding = chunks[i].second;
      rows.push_back(std::move(c));
    }
    EXPECT_TRUE(db::db_document_chunks_replace(*db_, id, rows).ok());
    // The model entry decides which embedder's searches take the document in. Clearing the cache
    // after the chunks are written makes the next search load them.
    doc_model_record(svc(), id, model);
    knowledge_chunk_cache_clear(svc());
    return id;
  }
  // Runs the search coroutine to its end and returns its result. For allowed, nullopt means no
  // restriction, while an empty list means that no document may be searched.
  Result<std::vector<SearchHit>> run(const std::string& q, std::optional<std::vector<std::string>> allowed = std::nullopt,
                                     std::uint32_t limit = 10) {
    return rt_.block_on(knowledge_search_run(shared(), q, std::move(allowed), limit));
  }
  // Writes each hit as document id, # and chunk idx, in ranked order, so that one comparison
  // covers a whole ranking.
  static std::vector<std::string> ids(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (auto& h : hits) out.push_back(h.doc_id + "#" + std::to_string(h.chunk_idx));
    return out;
  }
  std::shared_ptr<QueryEmbedder> embedder;
};

TEST_F(Search, NoEmbedderComesBeforeTheBlankQuestion) {
  settings_.local_llm_endpoint = "http://127.0.0.1:9";
  // Both conditions fail here, a missing embedder and a blank question, and the missing embedder
  // is the one reported. The error about the question shows only after preset().
  auto none = run("   ");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code, codes::provider);
  EXPECT_EQ(none.error().message, i18n::tr(texts::kNoEmbedder));
  preset();
  auto blank = run(" \n ");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().code, codes::invalid_input);
  EXPECT_EQ(blank.error().message, "Scrie o întrebare.");
  // The message follows the interface language at the time of the call, and an empty question is
  // refused like one of white space.
  ui_language_set(std::uint8_t{1});
  EXPECT_EQ(run("").error().message, "Write a question.");
}

TEST_F(Search, OnlyDocumentsOfTheChosenEmbedderAndVisibleOnes) {
  preset();
  // The chunks in this test all have the question's own vector, so the score cannot keep any of
  // them out: one that is missing from the result was filtered.
  doc("a", {{"alpha", {1, 0}}});
  doc("b", {{"beta", {1, 0}}}, "e5-multilingual-small");
  sql("INSERT INTO knowledge_folders (id, name, created_at, updated_at, active) VALUES ('off', 'Off', 1, 1, 0)");
  sql("INSERT INTO knowledge_folders (id, name, created_at, updated_at, deleted_at) VALUES ('bin', 'Bin', 1, 1, 5)");
  doc("c", {{"gamma", {1, 0}}}, "fake:test", "off");
  doc("d", {{"delta", {1, 0}}}, "fake:test", "bin");
  // The document below names a folder that has no row, which the foreign key would refuse.
  sql("PRAGMA foreign_keys = OFF");
  doc("e", {{"eps", {1, 0}}}, "fake:test", "gone-folder");
  sql("PRAGMA foreign_keys = ON");
  doc("t", {{"trash", {1, 0}}});
  sql("UPDATE documents SET deleted_at = 9 WHERE id = 't'");
  knowledge_chunk_cache_clear(svc());
  auto hits = run("intrebare");
  ASSERT_TRUE(hits.ok()) << hits.error().text();
  // b has another model, c lies in an inactive folder, d in a trashed one, and t is in the trash
  // itself. e stays: a folder id without a row hides nothing, and the path is then just the
  // document's name.
  EXPECT_EQ(ids(hits.value()), (std::vector<std::string>{"a#0", "e#0"}));
  EXPECT_EQ(hits->at(1).path, "Doc e");
}

TEST_F(Search, AllowedListsNoneEmptyAndOne) {
  preset();
  doc("a", {{"alpha", {1, 0}}});
  doc("b", {{"beta", {1, 0}}});
  EXPECT_EQ(run("q")->size(), 2u);
  const int before = embedder->calls;
  EXPECT_TRUE(run("q", std::vector<std::string>{})->empty());
  EXPECT_EQ(embedder->calls, before);  // nothing to rank: not embedded
  EXPECT_EQ(ids(run("q", std::vector<std::string>{"b"}).value()), (std::vector<std::string>{"b#0"}));
}

TEST_F(Search, LimitZeroTiesMismatchAndClampedScores) {
  preset();
  doc("b", {{"x", {1, 0}}, {"y", {1, 0}}});
  doc("a", {{"z", {1, 0}}, {"w", {1, 0, 0}}, {"v", {-1, 0}}});
  // A limit of 0 is raised to 1 instead of giving an empty answer.
  EXPECT_EQ(run("q", std::nullopt, 0)->size(), 1u);
  auto all = run("q");
  ASSERT_TRUE(all.ok());
  // Equal scores by document id then idx; the 3-long vector is skipped;
  // the opposite vector scores 0.
  EXPECT_EQ(ids(all.value()), (std::vector<std::string>{"a#0", "b#0", "b#1", "a#2"}));
  EXPECT_FLOAT_EQ(all->at(0).score, 1.0f);
  EXPECT_FLOAT_EQ(all->at(3).score, 0.0f);
}

TEST_F(Search, WordBonusRanksPrefixAndNumberMatches) {
  preset();
  // Against {1, 1} the first chunk has the higher cosine, 0.9986 to 0.9939. Only the bonus for
  // "vopsitul" can put the second one first, so "Vopsea" must not earn as much.
  embedder->vector = {1, 1};
  doc("a", {{"Vopsea lavabilă", {1, 0.9f}}, {"Vopsitul pereților", {1, 0.8f}}});
  auto hits = run("Cât costă vopsitul?");
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(ids(hits.value()), (std::vector<std::string>{"a#1", "a#0"}));
  // A word also matches the start of a longer one, so "tel" counts in "telefon", but a number must
  // match whole, so "0722" does not count in "07223". n#1 thus has both words and n#0 one, which
  // outweighs their cosines of 0.9986 and 1.0. The allowed list keeps document a out of the
  // ranking.
  doc("n", {{"tel 07223", {1, 1}}, {"telefon 0722", {0.9f, 1}}});
  auto numbers = run("tel 0722", std::vector<std::string>{"n"});
  EXPECT_EQ(ids(numbers.value()), (std::vector<std::string>{"n#1", "n#0"}));
}

// Only the chunks near the top cosines are matched against the words: the
// bonus still lifts a lower chunk over higher ones, and a short limit gives
// the head of the longer ranking.
TEST_F(Search, WordBonusLiftsALowerCosineIntoAShortLimit) {
  preset();
  // Cosines 0.93, 0.86, 0.80 (both words: 0.95) and 0.74 (one word: 0.82).
  doc("a", {{"nimic", {1, 0.4f}}, {"nimic", {1, 0.6f}}, {"Vopsitul pereților", {1, 0.75f}}, {"vopsitul", {1, 0.9f}}});
  // The third chunk is only third by cosine. Cutting to the limit of 2 before adding the bonus
  // would lose it, though its 0.80 + 0.15 = 0.95 beats the 0.93 of a#0.
  EXPECT_EQ(ids(run("vopsitul pereților", std::nullopt, 2).value()), (std::vector<std::string>{"a#2", "a#0"}));
  // The first two are the same as with limit 2. Having one of the two words, a#3 earns half the
  // bonus: about 0.82, still below the 0.86 of a#1.
  EXPECT_EQ(ids(run("vopsitul pereților", std::nullopt, 4).value()),
            (std::vector<std::string>{"a#2", "a#0", "a#1", "a#3"}));
}

TEST_F(Search, StopWordsOnlyRankByCosineAlone) {
  preset();
  embedder->vector = {1, 1};
  // If "care este" counted, the first chunk would rise from 0.95 to about 1.10 and win. Both are
  // stop words, so no term is left, no bonus is given, and 0.9986 comes before 0.95.
  doc("a", {{"care este", {1, 0.5f}}, {"nimic", {1, 0.9f}}});
  EXPECT_EQ(ids(run("care este?").value()), (std::vector<std::string>{"a#1", "a#0"}));
}

TEST(QueryTerms, FoldsFiltersAndDropsRepeats) {
  // "Cât" and "costă" are long enough to be kept, so it is the stop word list that drops them.
  EXPECT_EQ(query_terms("Cât costă vopsitul?"), (std::vector<std::string>{"vopsitul"}));
  EXPECT_EQ(query_terms("tel 0722"), (std::vector<std::string>{"tel", "0722"}));
  EXPECT_TRUE(query_terms("").empty());
  EXPECT_TRUE(query_terms("?! care, ESTE; Aveți").empty());
  EXPECT_EQ(query_terms("PREȚURI Vopsea"), query_terms("preturi vopsea"));
  // Length matters for letters but not for numbers: two digits are kept, two letters are not.
  EXPECT_EQ(query_terms("12 ab abc"), (std::vector<std::string>{"12", "abc"}));
  // Only a repeat right after the same word is dropped: the first two "casa" become one, while the
  // last one stays because "masa" stands between.
  EXPECT_EQ(query_terms("casa casa masa casa"), (std::vector<std::string>{"casa", "masa", "casa"}));
  EXPECT_TRUE(query_term_keep("07"));
  EXPECT_FALSE(query_term_keep("ab"));
  EXPECT_FALSE(query_term_keep("pentru"));
}

TEST(SearchHits, NamesPathsAndClampedScores) {
  db::FolderMap folders;
  KnowledgeFolder a, b;
  a.id = "A";
  a.name = "A";
  b.id = "B";
  b.name = "B";
  b.parent_id = "A";
  folders.emplace("A", a);
  folders.emplace("B", b);
  db::SnapshotDocument top, inner;
  top.id = "t";
  top.name = "Top";
  inner.id = "i";
  inner.name = "Inner";
  inner.folder_id = "B";
  std::vector<db::Chunk> chunks(3);
  chunks[0].doc_id = "t";
  chunks[1].doc_id = "i";
  chunks[1].idx = 4;
  chunks[1].page = 2;
  chunks[1].heading = "H";
  chunks[2].doc_id = "missing";
  // The map points at top and inner, and the scored list below points into chunks, so none of them
  // may move or end while the hits are built.
  std::map<std::string, const db::SnapshotDocument*> docs{{"t", &top}, {"i", &inner}};
  // Scores are clamped to the range 0 to 1: 1.3 gives 1, -0.2 gives 0 and 0.42 stays. A chunk
  // whose document is not in the map still gives a hit, with empty name and path, so the result
  // keeps the length and order of the input.
  auto hits = knowledge_hits_build({{1.3f, &chunks[0]}, {-0.2f, &chunks[1]}, {0.42f, &chunks[2]}}, docs, folders);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].path, "Top");
  EXPECT_EQ(hits[0].score, 1.0f);
  EXPECT_EQ(hits[1].path, "A / B / Inner");
  EXPECT_EQ(hits[1].doc_name, "Inner");
  EXPECT_EQ(hits[1].chunk_idx, 4u);
  EXPECT_EQ(hits[1].page, 2u);
  EXPECT_EQ(hits[1].heading, "H");
  EXPECT_EQ(hits[1].score, 0.0f);
  EXPECT_EQ(hits[2].doc_name, "");
  EXPECT_EQ(hits[2].path, "");
  EXPECT_FLOAT_EQ(hits[2].score, 0.42f);
  EXPECT_EQ(json::to_text(hits[0]).substr(0, 10), "{\"doc_id\":");
}

TEST(TextReaders, WordsAlnumAreViews) {
  std::vector<std::string> words;
  const std::string text = "Ana-Maria, 3½ km² Ⅻ café… ";
  // The views point into text, which is why it is a named variable that outlives the loop; the
  // words are copied into strings for the comparison.
  for (std::string_view w : util::words_alnum(text)) words.emplace_back(w);
  // Fractions, superscripts and Roman numeral signs count as part of a word, while the hyphen and
  // the ellipsis end one.
  EXPECT_EQ(words, (std::vector<std::string>{"Ana", "Maria", "3½", "km²", "Ⅻ", "café"}));
  EXPECT_TRUE(util::words_alnum("").begin() == util::words_alnum("").end());
  EXPECT_TRUE(util::words_alnum(" ,; ").begin() == util::words_alnum(" ,; ").end());
  // The literal is in two pieces because a hex escape takes in all hex digits that follow, and b
  // is one. The byte 0xFF is not valid UTF-8 and separates words like a space.
  const std::string bad = "a\xFF" "b";
  words.clear();
  for (std::string_view w : util::words_alnum(bad)) words.emplace_back(w);
  EXPECT_EQ(words, (std::vector<std::string>{"a", "b"}));
}

TEST(TextReaders, WordsWithHyphens) {
  // Hyphens inside a word stay and those at its edges are trimmed, so a run of hyphens alone gives
  // no word. The longer dashes split words even without spaces: "da—nu" gives two.
  EXPECT_EQ(engine::turn_phrases_collect("--la-revedere-- , mulțumesc – da—nu -- x"),
            (std::vector<std::string>{"la-revedere", "mulțumesc", "da", "nu", "x"}));
  EXPECT_TRUE(engine::turn_phrases_collect(" --- , ").empty());
}

}  // namespace
}  // namespace corvane::knowledge::testing
