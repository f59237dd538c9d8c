// Locality search: terms, phrases, county evidence, ranking and verdicts.
#include <gtest/gtest.h>

#include "engine/places/search.hpp"
#include "fixture.hpp"

namespace places = corvane::engine::places;
using places::Verdict;

namespace {

// The full gazetteer, for queries about real places. Tests that need chosen populations build a
// small one from the fixture text instead.
const places::Gazetteer& real() { return places::gazetteer_lazy(); }

// The first candidate is the best ranked. An empty list gives "-", since front() on an empty
// vector is undefined, and the comparison then fails with a readable value.
std::string top_name(const places::Gazetteer& g, const places::SearchResult& r) {
  return r.candidates.empty() ? std::string("-") : g.localities[r.candidates.front().locality].name;
}

std::string county_name(const places::Gazetteer& g, std::uint32_t locality) {
  return g.counties[g.localities[locality].county].name;
}

}  // namespace

TEST(LocalitySearch, NothingToSearch) {
  // Blank input and sentences made only of filler words must end the same way: no candidates, no
  // county, and not_found rather than a weak guess.
  for (const char* q : {"", "   ", "am nevoie, vă rog", "alo... da, sunt eu, aici"}) {
    SCOPED_TRACE(q);
    places::SearchResult r = places::locality_search(real(), q);
    EXPECT_EQ(r.verdict, Verdict::not_found);
    EXPECT_TRUE(r.candidates.empty());
    EXPECT_FALSE(r.query_county);
  }
}

TEST(LocalitySearch, AbbreviationGivesAnExactMatch) {
  places::SearchResult r = places::locality_search(real(), "  Tg Mures ");
  // The query is kept as the caller gave it, with only the outer spaces removed. The abbreviation
  // is expanded in the candidate's label, not here.
  EXPECT_EQ(r.query, "Tg Mures");
  ASSERT_FALSE(r.candidates.empty());
  EXPECT_EQ(top_name(real(), r), "Târgu Mureș");
  // "Tg" has become "Târgu", while "Mures" stays as typed, without its diacritic. The missing
  // diacritic alone doesn't make the match approximate.
  EXPECT_EQ(r.candidates.front().label, "Târgu Mures");
  EXPECT_FALSE(r.candidates.front().approximate);
  EXPECT_EQ(r.verdict, Verdict::sure);
  EXPECT_LE(r.candidates.size(), 12u);
}

TEST(LocalitySearch, CommonQueries) {
  struct Case {
    const char* query;
    const char* county;
    const char* top;
    const char* top_county;
    Verdict verdict;
  };
  const Case cases[] = {
      {"Bucuresti", nullptr, "București", "București", Verdict::sure},
      {"Cluj", nullptr, "Cluj-Napoca", "Cluj", Verdict::sure},        // a big place by one word of its name
      {"Severin", "Mehedinți", "Drobeta-Turnu Severin", "Mehedinți", Verdict::sure},
      {"sunt din Sfantu Gheorghe, judetul Covasna", nullptr, "Sfântu Gheorghe", "Covasna", Verdict::sure},
      {"Piatra Neamt", nullptr, "Piatra-Neamț", "Neamț", Verdict::sure},
      {"Tirgu Jiu", nullptr, "Târgu Jiu", "Gorj", Verdict::sure},
      {"Brasov", nullptr, "Brașov", "Brașov", Verdict::sure},
      {"Rm Valcea", nullptr, "Râmnicu Vâlcea", "Vâlcea", Verdict::sure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // A null county must become nullopt here, because a string_view can't be built from a null
    // pointer.
    places::SearchResult r = places::locality_search(
        real(), c.query, c.county ? std::optional<std::string_view>(c.county) : std::nullopt);
    ASSERT_FALSE(r.candidates.empty());
    EXPECT_EQ(top_name(real(), r), c.top);
    EXPECT_EQ(county_name(real(), r.candidates.front().locality), c.top_county);
    EXPECT_EQ(r.verdict, c.verdict);
  }
}

TEST(LocalitySearch, CountyNameAlone) {
  // No place of that name: the caller named a county.
  places::SearchResult r = places::locality_search(real(), "Mehedinți");
  // The verdict speaks of localities only, so it is not_found even though the county was
  // recognised. A caller has to look at query_county to tell this from a query that matched
  // nothing.
  EXPECT_EQ(r.verdict, Verdict::not_found);
  ASSERT_TRUE(r.query_county);
  EXPECT_EQ(real().counties[*r.query_county].name, "Mehedinți");
  EXPECT_TRUE(r.candidates.empty());
  // A county seat of the same name is the place meant.
  r = places::locality_search(real(), "Vaslui");
  EXPECT_FALSE(r.query_county);
  EXPECT_EQ(top_name(real(), r), "Vaslui");
  // The kind is checked as well as the name, so a village called Vaslui in first place would not
  // pass.
  EXPECT_EQ(real().localities[r.candidates.front().locality].kind, places::PlaceKind::county_seat);
}

TEST(LocalitySearch, CountyArgumentElsewhere) {
  places::SearchResult plain = places::locality_search(real(), "Targu Mures");
  places::SearchResult other = places::locality_search(real(), "Targu Mures", "Cluj");
  // ASSERT stops the test here, before the optional is dereferenced on the next line.
  ASSERT_TRUE(other.county_filter);
  EXPECT_EQ(real().counties[*other.county_filter].name, "Cluj");
  ASSERT_FALSE(other.candidates.empty());
  EXPECT_EQ(top_name(real(), other), "Târgu Mureș");
  // The wrong county doesn't remove the place or change its rank, but it takes away the certainty,
  // so the caller can be asked to confirm.
  EXPECT_EQ(other.verdict, Verdict::ambiguous);
  // The same 0.3 that candidate_consider takes off for a filter on another county.
  EXPECT_NEAR(plain.candidates.front().score - other.candidates.front().score, 0.3f, 1e-5);
  // A county argument that names no county filters nothing.
  EXPECT_FALSE(places::locality_search(real(), "Targu Mures", "xyzzy").county_filter);
}

TEST(LocalitySearch, TwoExactVillagesOfOneName) {
  // Pădureni in Alba against Pădureni in Arad (population 1000): the gap in
  // score is the gap in 0.1 × log10(population).
  struct Case {
    unsigned alba;
    Verdict verdict;
  };
  // With 12600 people Alba's village scores 1 + 0.06 + 0.410 = 1.470 against 1.360 for Arad's. The
  // rows lie on both sides of each change of verdict: sure gives way to probable between gaps of
  // 0.110 and 0.098, and probable to ambiguous between 0.098 and 0.085.
  const Case cases[] = {
      {12600, Verdict::sure},       // 0.110 apart: no rival
      {9500, Verdict::probable},    // 0.098 apart
      {7000, Verdict::ambiguous},   // 0.085 apart
      {1000, Verdict::ambiguous},   // equal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alba);
    // The populations are part of the gazetteer's text, so each case builds its own.
    places::Gazetteer g = places::gazetteer_build(places_test::fixture_text(c.alba, 1000, 1));
    // Argeș's village (population 1 counts as 1000) ties with Arad's.
    places::SearchResult r = places::locality_search(g, "Pădureni");
    ASSERT_GE(r.candidates.size(), 2u);
    // In the last row all three villages score the same, so this also fixes the order of ties:
    // Alba's still comes first.
    EXPECT_EQ(county_name(g, r.candidates.front().locality), "Alba");
    EXPECT_EQ(r.verdict, c.verdict);
  }
}

TEST(LocalitySearch, SatulBeforeAGenericWordIsPartOfTheName) {
  // "satul" before "mare" is a name word (Satu Mare), not the marker "satul".
  places::SearchResult r = places::locality_search(real(), "Satul Mare");
  EXPECT_EQ(top_name(real(), r), "Satu Mare");
  // Before any other word it is a marker, and the next word starts the name.
  r = places::locality_search(real(), "în satul Valea Mare, județul Argeș", "Argeș");
  ASSERT_FALSE(r.candidates.empty());
  EXPECT_EQ(top_name(real(), r), "Valea Mare");
  EXPECT_EQ(county_name(real(), r.candidates.front().locality), "Argeș");
  // Name, county and kind together pin down one sort of place, as the name alone could belong to
  // several.
  EXPECT_EQ(real().localities[r.candidates.front().locality].kind, places::PlaceKind::village);
}

TEST(LocalitySearch, LongTranscript) {
  places::SearchResult r = places::locality_search(
      real(),
      "bună ziua, am nevoie de o programare, eu stau în satul Bodrogu Vechi lângă Pecica, județul Arad, vă rog "
      "frumos, mulțumesc");
  ASSERT_FALSE(r.candidates.empty());
  // The transcript also names Pecica and Arad, so the village is looked for anywhere in the list
  // and needn't come first.
  bool found = false;
  for (const auto& c : r.candidates) {
    if (real().localities[c.locality].name == "Bodrogu Vechi") {
      found = true;
      // The label holds just the words of the name, without "satul" before it or "lângă" after it.
      EXPECT_EQ(c.label, "Bodrogu Vechi");
      EXPECT_FALSE(c.approximate);
    }
  }
  // Without this the loop would pass when the village is missing from the list, since its checks
  // run only on a hit.
  EXPECT_TRUE(found);
}
