// Reading the gazetteer text: line handling, number fields, kinds, parents,
// the name index with its alias keys, and the county lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/places/gazetteer.hpp"

namespace places = corvane::engine::places;
using places::PlaceKind;

namespace {

// Index of the first locality with this name, or -1.
int find(const places::Gazetteer& g, std::string_view name) {
  for (std::size_t i = 0; i < g.localities.size(); ++i) {
    if (g.localities[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

const places::NameIndexEntry* entry(const places::Gazetteer& g, std::string_view key) {
  for (const auto& e : g.index) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

const char kText[] =
    "# comment lines are skipped\n"
    "J\t7\n"                  // two fields: ignored
    "J\t01\tAlba\n"           // leading zero reads as 1
    "J\t+26\tMureș\r\n"       // '+' allowed, CR dropped
    "J\tx\tNowhere\n"         // code that does not read: 0
    "J\t40\tBucurești\n"
    "J\t25\tMehedinți\n"
    "J\t07\tBotoșani\n"       // leading zero reads as 7
    "   \n"
    " # indented: not a comment, and too short for a record\n"
    "1017\t1\t1\t\tAlba Iulia\t63536\n"
    "1035\t10\t1\t1017\tBărăbanț\t 12 \n"        // population between blanks
    "1044\t10\t1\t1017\tMicești\tn/a\n"          // population that does not read
    "1053\t10\t1\t1017\tOarda\n"                 // five fields: population 0
    "1062\t7\t1\t1017\tType seven\t5\n"          // no kind
    "1063\t24\t1\t1017\tType twenty-four\t5\n"   // no kind
    "1071\t3\t99\t\tUnknown county\t5\n"         // county 99 has no line
    "1072\t23\t1\t1071\tOrphan\t5\n"             // its parent was skipped
    "1073\t23\t1\t\tToo\tmany\tfields\tx\ty\n"   // fields after the sixth ignored
    "1074\t23\t1\n"                              // three fields: ignored
    " 1075\t23\t1\t1017\tBlank code\t1\n"         // code with a blank: 0
    "114319\t1\t26\t\tTârgu Mureș\t116000\n"
    "179132\t9\t40\t403\tBucurești\t1716000\n"   // parent absent: the capital
    "179141\t6\t40\t179132\tSectorul 1\t\n"
    "179150\t6\t40\t179132\tSectorul 2\t\n"
    "179160\t9\t1\t1017\tAlba Iulia Nord\t\n"    // type 9 under a parent that exists
    "109773\t1\t25\t\tDrobeta-Turnu Severin\t92617\n"
    "106318\t1\t1\t\tBaia Mare\t123738\n";

}  // namespace

TEST(GazetteerReader, CountyLines) {
  places::Gazetteer g = places::gazetteer_build(kText);
  ASSERT_EQ(g.counties.size(), 6u);
  EXPECT_EQ(g.counties[0].code, 1);
  EXPECT_EQ(g.counties[0].name, "Alba");
  EXPECT_EQ(g.counties[1].code, 26);
  EXPECT_EQ(g.counties[1].name, "Mureș");
  EXPECT_EQ(g.counties[2].code, 0);
  EXPECT_EQ(g.county_index(40), 3u);
  EXPECT_EQ(g.county_index(7), 5u);  // from "07"; the two-field line added nothing
}

TEST(GazetteerReader, LocalityFieldsAndKinds) {
  places::Gazetteer g = places::gazetteer_build(kText);
  struct Case {
    const char* name;
    std::uint32_t population;
    PlaceKind kind;
  };
  const Case cases[] = {
      {"Alba Iulia", 63536, PlaceKind::county_seat},
      {"Bărăbanț", 12, PlaceKind::component},
      {"Micești", 0, PlaceKind::component},
      {"Oarda", 0, PlaceKind::component},
      {"Orphan", 5, PlaceKind::village},
      {"Too", 0, PlaceKind::village},
      {"Blank code", 1, PlaceKind::village},
      {"București", 1716000, PlaceKind::capital},
      {"Sectorul 1", 0, PlaceKind::sector},
      {"Alba Iulia Nord", 0, PlaceKind::component},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int i = find(g, c.name);
    ASSERT_GE(i, 0);
    EXPECT_EQ(g.localities[i].population, c.population);
    EXPECT_EQ(g.localities[i].kind, c.kind);
  }
  for (const char* gone : {"Type seven", "Type twenty-four", "Unknown county"}) {
    EXPECT_EQ(find(g, gone), -1) << gone;
  }
  // County lists hold each county's places in file order.
  const auto& alba = g.county_localities[0];
  EXPECT_EQ(alba.size(), 9u);
  EXPECT_TRUE(std::is_sorted(alba.begin(), alba.end()));
  EXPECT_EQ(g.county_localities[3].size(), 3u);  // the capital and its two sectors
}

TEST(GazetteerReader, Parents) {
  places::Gazetteer g = places::gazetteer_build(kText);
  const int capital = find(g, "București");
  const int alba = find(g, "Alba Iulia");
  EXPECT_FALSE(g.localities[capital].parent);
  EXPECT_EQ(g.localities[find(g, "Sectorul 1")].parent, static_cast<std::uint32_t>(capital));
  EXPECT_EQ(g.localities[find(g, "Sectorul 2")].parent, static_cast<std::uint32_t>(capital));
  EXPECT_EQ(g.localities[find(g, "Oarda")].parent, static_cast<std::uint32_t>(alba));
  EXPECT_FALSE(g.localities[find(g, "Orphan")].parent);  // its commune's county is unknown
  EXPECT_EQ(g.localities[find(g, "Orphan")].county, 0u);
}

TEST(GazetteerReader, NoCountyLinesKeepsNothing) {
  places::Gazetteer g = places::gazetteer_build("1017\t1\t1\t\tAlba Iulia\t63536\n");
  EXPECT_TRUE(g.localities.empty());
  EXPECT_TRUE(g.index.empty());
}

TEST(GazetteerReader, AliasKeysOfBigPlaces) {
  places::Gazetteer g = places::gazetteer_build(kText);
  const auto dts = static_cast<std::uint32_t>(find(g, "Drobeta-Turnu Severin"));
  for (const char* key : {"severin", "turnuseverin", "drobeta", "drobetaturnu"}) {
    SCOPED_TRACE(key);
    const places::NameIndexEntry* e = entry(g, key);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->postings.size(), 1u);
    EXPECT_EQ(e->postings[0].locality, dts);
    EXPECT_TRUE(e->postings[0].alias);
  }
  // The whole name is not an alias; "turnu" alone is a generic word.
  const places::NameIndexEntry* whole = entry(g, "drobetaturnuseverin");
  ASSERT_NE(whole, nullptr);
  EXPECT_FALSE(whole->postings[0].alias);
  EXPECT_EQ(entry(g, "turnu"), nullptr);
  // Baia Mare: both words generic, no alias at all.
  EXPECT_EQ(entry(g, "baia"), nullptr);
  EXPECT_EQ(entry(g, "mare"), nullptr);
  // Alba Iulia Nord is no big place: its only posting is its whole name.
  const places::NameIndexEntry* nord = entry(g, "albaiulianord");
  ASSERT_NE(nord, nullptr);
  EXPECT_EQ(nord->postings.size(), 1u);
  EXPECT_EQ(entry(g, "nord"), nullptr);
}

TEST(GazetteerReader, ConsonantMask) {
  EXPECT_EQ(places::consonant_mask("aeiouy"), 0u);
  EXPECT_EQ(places::consonant_mask("kluj"),
            (1ull << ('k' % 64)) | (1ull << ('l' % 64)) | (1ull << ('j' % 64)));
  places::Gazetteer g = places::gazetteer_build(kText);
  for (const auto& e : g.index) EXPECT_EQ(e.consonant_mask, places::consonant_mask(e.key)) << e.key;
}
