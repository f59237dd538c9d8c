// The name index scan compares eight keys at a time; it must find exactly
// what comparing the keys one by one finds, down to the last bit of each
// distance, and a search must give the same results as one on a gazetteer
// without the scan table (which compares one by one).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "engine/places/distance.hpp"
#include "engine/places/gazetteer.hpp"
#include "engine/places/name_scan.hpp"
#include "engine/places/search.hpp"
#include "engine/places/words.hpp"

namespace places = corvane::engine::places;

namespace {

std::vector<places::NameMatch> scan(const places::Gazetteer& g, std::string_view key) {
  std::vector<places::NameMatch> out;
  places::name_index_matches(g.index, g.index_scan, key, out);
  return out;
}

// The search's loop as it was: the consonant masks, then key_distance.
std::vector<places::NameMatch> one_by_one(const places::Gazetteer& g, std::string_view key) {
  std::vector<places::NameMatch> out;
  const std::uint64_t mask = places::consonant_mask(key);
  for (std::uint32_t e = 0; e < g.index.size(); ++e) {
    const places::NameIndexEntry& entry = g.index[e];
    const float bound = static_cast<float>(std::max(key.size(), entry.key.size())) * 0.36f;
    const int missing =
        std::max(std::popcount(mask & ~entry.consonant_mask), std::popcount(entry.consonant_mask & ~mask));
    if (static_cast<float>(missing) * 0.5f > bound) continue;
    const places::KeyDistance d = places::key_distance(key, entry.key, bound, false);
    if (d.within) out.push_back(places::NameMatch{e, d.distance});
  }
  return out;
}

// Same entries in the same order, each distance bit for bit; returns how
// many matches there were.
std::size_t expect_same_matches(const places::Gazetteer& g, const std::string& key) {
  const std::vector<places::NameMatch> want = one_by_one(g, key);
  const std::vector<places::NameMatch> got = scan(g, key);
  EXPECT_EQ(got.size(), want.size()) << key;
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    EXPECT_EQ(got[i].entry, want[i].entry) << key << " #" << i;
    EXPECT_EQ(got[i].distance, want[i].distance) << key << " → " << g.index[want[i].entry].key;
  }
  return want.size();
}

// Every key the search makes of one to four consecutive words.
std::vector<std::string> phrase_keys(std::string_view text) {
  const std::vector<std::string> words = places::place_words(text);
  std::vector<std::string> keys;
  for (std::size_t s = 0; s < words.size(); ++s) {
    for (std::size_t e = s + 1; e <= s + 4 && e <= words.size(); ++e) {
      keys.push_back(places::name_key(std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(s),
                                                               words.begin() + static_cast<std::ptrdiff_t>(e))));
    }
  }
  return keys;
}

const char* const kLongQueries[] = {
    "alo bună ziua am nevoie urgent de taxi eu stau în satul Bodrogu Vechi județul Arad vă rog frumos mulțumesc",
    ("bună ziua, am nevoie de o programare, eu stau în satul Bodrogu Vechi lângă Pecica, județul Arad, vă rog "
     "frumos, mulțumesc"),
    "sunt în Drobeta Turnu Severin lângă gară și aș vrea o mașină până la Orșova județul Mehedinți",
    "ma aflu in comuna Sfintu Gheorghe judetul Tulcea si am nevoie de ajutor acum",
    "locuiesc în Tîrgu-Mureş pe strada Gheorghe Doja numărul 12 și vin din Reghin",
    "vreau sa vin din Cimpulung Moldovenesc la Suceava si apoi la Radauti cu familia",
    "e la Valea Mare, județul Argeș, lângă Pitești, aproape de Mioveni, pe drumul spre Câmpulung",
    "satu mare nu satu nou din judetul satu mare ci satu nou de langa oradea bihor",
    "Ciurea Iași Holboca Tomești Bârnova Miroslava Aroneanu Rediu Voinești Ungheni",
};

}  // namespace

TEST(NameScan, FindsWhatComparingOneByOneFinds) {
  const places::Gazetteer& g = places::gazetteer_lazy();
  ASSERT_EQ(g.index_scan.entry.size(), g.index.size());
  std::vector<std::string> keys;
  for (const char* q : kLongQueries) {
    for (std::string& k : phrase_keys(q)) keys.push_back(std::move(k));
  }
  // Index keys misheard: one letter changed, dropped or doubled, a head
  // or a tail cut off, letters swapped, far beyond 63 bytes.
  for (std::size_t e = 0; e < g.index.size(); e += 211) {
    const std::string& k = g.index[e].key;
    keys.push_back(k);
    if (k.size() < 3) continue;
    const std::size_t m = k.size() / 2;
    keys.push_back(k.substr(0, m) + "e" + k.substr(m + 1));
    keys.push_back(k.substr(0, m) + k.substr(m + 1));
    keys.push_back(k.substr(0, m) + k[m] + k.substr(m));
    keys.push_back(k.substr(2));
    keys.push_back(k.substr(0, k.size() - 2) + "esti");
    keys.push_back(std::string(k.rbegin(), k.rend()));
    keys.push_back(k + k + k + k + k + k);
  }
  keys.push_back(std::string(70, 'a'));
  keys.push_back("");
  std::size_t matches = 0;
  for (const std::string& key : keys) matches += expect_same_matches(g, key);
  EXPECT_GT(matches, keys.size());  // the table is not only keys that match nothing
}

TEST(NameScan, SmallIndexesAndKeysLongerThanTheDistanceReads) {
  // Lengths with fewer keys than lanes, one key of its length, and keys
  // past 63 bytes (only their head counts, their whole length sets the
  // bound).
  std::string long_name = "Valea";
  for (int i = 0; i < 14; ++i) long_name += " Barbu";
  const std::string text = "J\t1\tAlba\n"
                           "1\t11\t1\t\tAlba\t5\n"
                           "2\t11\t1\t\tAlbac\t5\n"
                           "3\t11\t1\t\tAlbeni\t5\n"
                           "4\t11\t1\t\tBalc\t5\n"
                           "5\t11\t1\t\t" + long_name + "\t5\n"
                           "6\t11\t1\t\t" + long_name + "x\t5\n"
                           "7\t11\t1\t\tIalba\t5\n";
  const places::Gazetteer g = places::gazetteer_build(text);
  ASSERT_EQ(g.index.size(), 7u);
  const std::string long_key = g.index[4].key;
  ASSERT_GT(long_key.size(), 63u);
  for (const std::string& key : {std::string("alba"), std::string("alb"), std::string("albak"), std::string("balk"),
                                 long_key, long_key.substr(0, 63), long_key + "u", std::string("x")}) {
    expect_same_matches(g, key);
  }
  const std::vector<places::NameMatch> alba = scan(g, "alba");
  ASSERT_FALSE(alba.empty());
  EXPECT_EQ(g.index[alba.front().entry].key, "alba");
  EXPECT_EQ(alba.front().distance, 0.0f);
}

TEST(NameScan, LongQueriesGiveTheSameSearchResults) {
  const places::Gazetteer& g = places::gazetteer_lazy();
  places::Gazetteer one_by_one_g = g;
  one_by_one_g.index_scan = {};
  for (const char* q : kLongQueries) {
    for (std::optional<std::string_view> county : {std::optional<std::string_view>{}, std::optional<std::string_view>{"Arad"}}) {
      const places::SearchResult want = places::locality_search(one_by_one_g, q, county);
      const places::SearchResult got = places::locality_search(g, q, county);
      SCOPED_TRACE(q);
      EXPECT_EQ(got.verdict, want.verdict);
      EXPECT_EQ(got.county_filter, want.county_filter);
      EXPECT_EQ(got.query_county, want.query_county);
      ASSERT_EQ(got.candidates.size(), want.candidates.size());
      for (std::size_t i = 0; i < got.candidates.size(); ++i) {
        EXPECT_EQ(got.candidates[i].locality, want.candidates[i].locality) << i;
        EXPECT_EQ(got.candidates[i].score, want.candidates[i].score) << i;
        EXPECT_EQ(got.candidates[i].label, want.candidates[i].label) << i;
        EXPECT_EQ(got.candidates[i].approximate, want.candidates[i].approximate) << i;
      }
    }
  }
}
