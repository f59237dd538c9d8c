// The gazetteer the program carries, and its one process-wide copy.
#include <gtest/gtest.h>

#include <array>
#include <barrier>
#include <thread>
#include <vector>

#include "engine/places/gazetteer.hpp"

namespace places = corvane::engine::places;
using places::PlaceKind;

TEST(EmbeddedGazetteer, EightThreadsShareOneBuild) {
  constexpr int kThreads = 8;
  std::array<const places::Gazetteer*, kThreads> seen{};
  // Holds all eight threads until the last one arrives, so that their calls to the gazetteer
  // overlap. Without it an early thread could finish the build before the others start. Each
  // thread writes only its own slot of `seen`, which needs no lock, and the slots are read after
  // the joins.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = &places::gazetteer_lazy();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto* g : seen) EXPECT_EQ(g, seen[0]);
  // The count belongs to the process, so it stays 1 whichever test touches the gazetteer first.
  EXPECT_EQ(places::gazetteer_lazy_builds(), 1);
  EXPECT_GT(places::gazetteer_lazy_build_time().count(), 0);
}

TEST(EmbeddedGazetteer, CountiesAndKinds) {
  const places::Gazetteer& g = places::gazetteer_lazy();
  ASSERT_EQ(g.counties.size(), 42u);
  EXPECT_EQ(g.counties[41].name, "București");
  // Position and code are different numbers: the county at position 41 has code 40, and
  // `county_index` goes from code to position.
  EXPECT_EQ(g.counties[41].code, 40);
  EXPECT_EQ(g.county_index(40), 41u);
  EXPECT_EQ(g.counties[5].name, "Bistrița-Năsăud");
  EXPECT_EQ(g.counties[5].word_keys, (std::vector<std::string>{"bistrita", "nasaud"}));
  ASSERT_EQ(g.localities.size(), 13910u);
  // Indexed by the numeric value of the kind, so reordering the enum breaks the expected list. Its
  // nine sums add up to the 13910 localities checked above.
  std::array<int, 9> kinds{};
  for (const auto& l : g.localities) ++kinds[static_cast<int>(l.kind)];
  // village, commune seat, component, commune, sector, town, municipality, county seat, capital
  EXPECT_EQ(kinds, (std::array<int, 9>{48 + 420 + 9629, 149, 164 + 5 + 308, 2862, 6, 216, 62, 40, 1}));
  for (std::size_t c = 0; c < g.counties.size(); ++c) EXPECT_FALSE(g.county_localities[c].empty()) << c;
}

TEST(EmbeddedGazetteer, CapitalAndAliases) {
  const places::Gazetteer& g = places::gazetteer_lazy();
  // Matches on name and kind together and gives the first position, or -1. Callers assert it is
  // not negative before indexing with it.
  auto find = [&](std::string_view name, PlaceKind kind) -> int {
    for (std::size_t i = 0; i < g.localities.size(); ++i) {
      if (g.localities[i].name == name && g.localities[i].kind == kind) return static_cast<int>(i);
    }
    return -1;
  };
  const int capital = find("București", PlaceKind::capital);
  ASSERT_GE(capital, 0);
  EXPECT_EQ(g.localities[capital].county, 41u);
  EXPECT_FALSE(g.localities[capital].parent);
  for (int s = 1; s <= 6; ++s) {
    const int sector = find("Sectorul " + std::to_string(s), PlaceKind::sector);
    ASSERT_GE(sector, 0);
    EXPECT_EQ(g.localities[sector].parent, static_cast<std::uint32_t>(capital));
  }

  const int dts = find("Drobeta-Turnu Severin", PlaceKind::county_seat);
  ASSERT_GE(dts, 0);
  auto postings_of = [&](std::string_view key) {
    for (const auto& e : g.index) {
      if (e.key == key) return e.postings;
    }
    return std::vector<places::NamePosting>{};
  };
  // Each key is a run of words from one end of the name, short of the whole: "turnuseverin" drops
  // the first word, "drobetaturnu" the last. A key missing from the index yields no postings and
  // fails here.
  for (const char* key : {"severin", "turnuseverin", "drobeta", "drobetaturnu"}) {
    bool found = false;
    for (const auto& p : postings_of(key)) found = found || (p.locality == static_cast<std::uint32_t>(dts) && p.alias);
    EXPECT_TRUE(found) << key;
  }
  // The opposite case: a two-word name that no key may reach as an alias.
  const int baia_mare = find("Baia Mare", PlaceKind::county_seat);
  ASSERT_GE(baia_mare, 0);
  for (const auto& e : g.index) {
    for (const auto& p : e.postings) {
      if (p.locality == static_cast<std::uint32_t>(baia_mare)) EXPECT_FALSE(p.alias) << e.key;
    }
  }
}
