// Scoring one match of a locality (candidate_consider) and the county match.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/places/search.hpp"
#include "engine/places/words.hpp"
#include "fixture.hpp"

namespace places = corvane::engine::places;
using places::MatchMode;
using places_test::index_of;

namespace {

// GoogleTest builds a new fixture for each TEST_F, so a test starts with its own gazetteer and no
// stored candidates. ctx points into g, a member of the same object, so the two live and die
// together.
struct Scoring : ::testing::Test {
  places::Gazetteer g = places::gazetteer_build(places_test::fixture_text(500, 8000, 5000));
  places::CandidateContext ctx;
  void SetUp() override {
    ctx.gazetteer = &g;
    ctx.label = "Pădureni";
    ctx.label_plain = places::plain_fold("Pădureni");
  }
  // The candidates are looked up by locality index. at() throws when the call under test stored
  // nothing for that locality, which fails the test instead of comparing a default candidate.
  const places::Candidate& stored(std::uint32_t i) { return ctx.candidates.at(i); }
};

}  // namespace

TEST_F(Scoring, ExactMatchOfASmallVillage) {
  // Population 500 counts as 1000: 1 + 0.1 × 3 + 0.06 for an exact whole name.
  const std::uint32_t v = index_of(g, "Pădureni", 0);
  places::candidate_consider(ctx, v, 0.0f, false, MatchMode::name, 0.0f);
  EXPECT_FLOAT_EQ(stored(v).score, 1.36f);
  EXPECT_FALSE(stored(v).approximate);
  EXPECT_EQ(stored(v).label, "Pădureni");
}

// Each score is 1, less the distance, 0.1 for an alias, the extra penalty and any context or
// county penalty, plus 0.1 × log10 of the population. The 0.06 bonus appears only in rows without
// a distance or unexplained words. The label stays "Pădureni" while Oarda is scored: in context
// mode that costs nothing, in name mode it takes the bonus away and marks the match approximate.
TEST_F(Scoring, PenaltiesAndSizes) {
  const std::uint32_t sector = index_of(g, "Sectorul 3", 3);  // no population: 250000
  const std::uint32_t oarda = index_of(g, "Oarda", 0);        // component, no population: 1000
  struct Case {
    const char* what;
    std::uint32_t locality;
    float distance;
    bool alias;
    MatchMode mode;
    float extra;
    std::optional<std::uint32_t> filter;
    std::uint32_t unexplained;
    float penalty;
    float score;
    bool approximate;
  };
  // 0.1 × log10(250000) is about 0.54, so the sector row expects about 1.60.
  const float sector_size = 0.1f * std::log10(250000.0f);
  const Case cases[] = {
      {"sector by its default size", sector, 0.0f, false, MatchMode::context, 0.0f, {}, 0, 0.0f, 1.06f + sector_size, false},
      {"distance and alias", oarda, 0.2f, true, MatchMode::context, 0.0f, {}, 0, 0.0f, 1.0f - 0.2f - 0.1f + 0.3f, false},
      {"county scan penalty", oarda, 0.1f, false, MatchMode::always, 0.2f, {}, 0, 0.0f, 1.0f - 0.1f - 0.2f + 0.3f, true},
      {"filter on its own county", oarda, 0.0f, false, MatchMode::context, 0.0f, 0u, 0, 0.0f, 1.36f, false},
      {"filter on another county", oarda, 0.0f, false, MatchMode::context, 0.0f, 1u, 0, 0.0f, 1.36f - 0.3f, false},
      {"unexplained context", oarda, 0.0f, false, MatchMode::context, 0.0f, {}, 1, 0.1f, 1.3f - 0.1f, true},
      {"label differs from the name", oarda, 0.0f, false, MatchMode::name, 0.0f, {}, 0, 0.0f, 1.3f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the best score per locality is kept, so without this the 1.36 of the own-county row
    // would hide the 1.06 of the row after it.
    ctx.candidates.clear();
    ctx.county_filter = c.filter;
    ctx.unexplained = c.unexplained;
    ctx.context_penalty = c.penalty;
    places::candidate_consider(ctx, c.locality, c.distance, c.alias, c.mode, c.extra);
    // The expected sums are added in their own order in float, so the last bits may differ.
    EXPECT_NEAR(stored(c.locality).score, c.score, 1e-5);
    EXPECT_EQ(stored(c.locality).approximate, c.approximate);
  }
}

TEST_F(Scoring, BestCandidatePerLocalityFirstOnTies) {
  const std::uint32_t v = index_of(g, "Pădureni", 1);
  places::candidate_consider(ctx, v, 0.1f, false, MatchMode::always, 0.0f);
  // Only the label changes, as a mark of which call stored the candidate. With equal scores it
  // must still read "Pădureni".
  ctx.label = "Padureni";
  places::candidate_consider(ctx, v, 0.1f, false, MatchMode::always, 0.0f);  // equal: the first stays
  EXPECT_EQ(stored(v).label, "Pădureni");
  places::candidate_consider(ctx, v, 0.3f, false, MatchMode::always, 0.0f);  // worse: ignored
  EXPECT_EQ(stored(v).label, "Pădureni");
  places::candidate_consider(ctx, v, 0.0f, false, MatchMode::always, 0.0f);  // better: replaces
  EXPECT_EQ(stored(v).label, "Padureni");
  EXPECT_EQ(ctx.candidates.size(), 1u);
}

TEST(CountyMatch, Cases) {
  const places::Gazetteer& g = places::gazetteer_lazy();
  // Gives "-" for no match, so that hits and misses fit the same string comparison.
  auto county = [&](std::vector<std::string> words) -> std::string {
    auto m = places::county_match(g.counties, words);
    return m ? g.counties[m->county].name : std::string("-");
  };
  EXPECT_EQ(county({"mureș"}), "Mureș");
  EXPECT_EQ(county({"judetul", "mures"}), "Mureș");  // the county word is dropped
  EXPECT_EQ(county({"jud"}), "-");
  EXPECT_EQ(county({"satu", "mare"}), "Satu Mare");
  EXPECT_EQ(county({"severin"}), "Caraș-Severin");    // one word against the words of a name
  EXPECT_EQ(county({"nasaud"}), "Bistrița-Năsăud");
  EXPECT_EQ(county({"alba", "iulia"}), "-");          // two words: only whole county names
  EXPECT_EQ(county({"aaa"}), "-");                    // collapses to one byte
  EXPECT_EQ(county({"timis"}), "Timiș");
  EXPECT_EQ(county({"vilcea"}), "Vâlcea");
  EXPECT_EQ(county({"bucuresti"}), "București");
  // The word comes with its capital and diacritics here, and still has to match at distance 0.
  auto exact = places::county_match(g.counties, {"Mehedinți"});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->distance, 0.0f);
}
