// Place names for speech recognition.
#include <gtest/gtest.h>

#include "engine/places/hints.hpp"
#include "util/text.hpp"

#include <algorithm>

namespace places = corvane::engine::places;

namespace {
const places::Gazetteer& real() { return places::gazetteer_lazy(); }
}  // namespace

TEST(NameMentioned, Positions) {
  const auto tokens = places::text_tokens("Sunt din Curtea de Argeș, lângă Piatra-Neamț; nu din piatra neamț.");
  EXPECT_EQ(places::name_mentioned(tokens, "Curtea de Argeș"), 2u);  // lower-case connector word
  EXPECT_EQ(places::name_mentioned(tokens, "Piatra-Neamț"), 6u);
  EXPECT_EQ(places::name_mentioned(tokens, "Piatra Neamț"), 6u);
  EXPECT_FALSE(places::name_mentioned(places::text_tokens("lângă piatra neamț"), "Piatra-Neamț"));
  EXPECT_FALSE(places::name_mentioned(places::text_tokens("Curtea De"), "Curtea de Argeș"));  // longer than the text
  EXPECT_FALSE(places::name_mentioned(tokens, "—"));                                         // no words
  EXPECT_EQ(places::name_mentioned(places::text_tokens("ÎN TÂRGU MUREȘ"), "Târgu Mureș"), 1u);
}

TEST(PlaceHints, EmptyTextGivesTheLargestCities) {
  const auto hints = places::place_hints(real(), "", 400);
  ASSERT_FALSE(hints.empty());
  EXPECT_EQ(hints.front(), "București");
  // Then the county seats in file order (equal default sizes), within the budget.
  EXPECT_EQ(hints[1], "Alba Iulia");
  EXPECT_EQ(hints[2], "Arad");
  std::size_t total = 0;
  for (std::size_t i = 0; i < hints.size(); ++i) total += corvane::util::utf8_length(hints[i]) + (i ? 2 : 0);
  EXPECT_LE(total, 400u);
  EXPECT_GT(total, 400u - 30u);  // stopped at the first name that did not fit
  // Every county seat fits in a large budget, before any other municipality.
  const auto all = places::place_hints(real(), "", 100000);
  EXPECT_EQ(all.size(), 1u + 40u + 62u);  // the capital, the county seats, the municipalities
}

TEST(PlaceHints, BudgetSmallerThanTheFirstName) {
  EXPECT_TRUE(places::place_hints(real(), "", 8).empty());  // "București" has 9 characters
  EXPECT_EQ(places::place_hints(real(), "", 9), std::vector<std::string>{"București"});
}

TEST(PlaceHints, MentionedPlacesAndCountiesFirst) {
  auto hints = places::place_hints(real(), "Clientul e din Piatra-Neamț, dar lucrează în Curtea de Argeș.", 400);
  ASSERT_GE(hints.size(), 3u);
  EXPECT_EQ(hints[0], "Piatra-Neamț");
  EXPECT_EQ(hints[1], "Curtea de Argeș");
  EXPECT_EQ(hints[2], "Roman");  // then the towns of Neamț, the first county named, largest first
  // Written in lower case, the name is not taken as a mention.
  hints = places::place_hints(real(), "din piatra neamț", 400);
  EXPECT_EQ(hints[0], "București");
  // A county brings its towns, the seat first: Mehedinți.
  hints = places::place_hints(real(), "județul Mehedinți", 400);
  ASSERT_GE(hints.size(), 3u);
  EXPECT_EQ(hints[0], "Drobeta-Turnu Severin");
  EXPECT_EQ(hints[1], "Orșova");
  // A place named twice (mentioned, and a county seat) is listed once.
  hints = places::place_hints(real(), "Brașov", 100000);
  EXPECT_EQ(hints[0], "Brașov");
  EXPECT_EQ(std::count(hints.begin(), hints.end(), "Brașov"), 1);
}
