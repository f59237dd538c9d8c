// Name normalisation (words, plain fold, phonetic code, name key) and the
// weighted edit distance with its cost tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/places/distance.hpp"
#include "engine/places/words.hpp"

namespace places = corvane::engine::places;

namespace {
std::string key_of(std::string_view name) { return places::name_key(places::place_words(name)); }
}  // namespace

TEST(PlaceKeys, NameKeys) {
  struct Case {
    const char* name;
    const char* key;
  };
  const Case cases[] = {
      {"Târgu Mureș", "tyrgumures"},
      {"Tîrgu-Mureş", "tyrgumures"},  // î for â, cedilla ş
      {"Sfântu Gheorghe", "sfyntugeorge"},
      {"Sfintu Gheorghe", "sfintugeorge"},
      {"Chișinău", "kisinou"},
      {"Kisinau", "kisinou"},
      {"Giurgiu", "GurGu"},
      {"Cluj", "kluj"},
      {"Brașov", "brasou"},
      {"Bacău", "bakou"},
      {"Gherla", "gerla"},
      {"Focșani", "foksani"},
      {"Ciurea", "curea"},        // silent i before a vowel
      {"Cenad", "cenad"},         // e kept before a consonant
      {"Djurdjevo", "GurGevo"},   // dj
      {"Quixote", "kuiksote"},    // q, x
      {"Wyoming", "vioming"},     // w, y; a final g stays
      {"Ilfov", "ilfou"},
      {"Saccea", "sakca"},        // hard c before c, soft c before ea
      {"Oarța de Sus", "oartadesus"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(key_of(c.name), c.key) << c.name;
  // Runs collapse across word boundaries too.
  EXPECT_EQ(places::name_key({"sat", "tare"}), "satare");
  // A very long word is kept whole (only the distance looks at 63 bytes).
  EXPECT_EQ(key_of(std::string(70, 'a') + "b").size(), 2u);
}

TEST(PlaceKeys, WordsAndFolds) {
  EXPECT_EQ(places::place_words("  Tg.Mureș, jud. MUREŞ!"),
            (std::vector<std::string>{"tg", "mureș", "jud", "mureș"}));
  // Decomposed letters stay in their word.
  EXPECT_EQ(places::place_words("S\xCC\xA6tefan"), (std::vector<std::string>{"ștefan"}));
  EXPECT_EQ(places::plain_fold("Tîrgu-Mureș"), "targumures");
  EXPECT_EQ(places::plain_fold("Târgu Mureș"), "targumures");
  EXPECT_EQ(places::fold("Târgu Mureș"), "targu mures");
  EXPECT_TRUE(places::is_generic_place_word("campulung"));
  EXPECT_FALSE(places::is_generic_place_word("câmpulung"));  // compared folded
}

TEST(PlaceCosts, Substitution) {
  struct Case {
    char a, b;
    float cost;
  };
  const Case cases[] = {
      {'a', 'y', 0.25f}, {'y', 'a', 0.25f}, {'i', 'y', 0.25f}, {'e', 'i', 0.35f}, {'u', 'o', 0.35f},
      {'y', 'e', 0.6f},  {'a', 'u', 0.6f},  {'u', 'v', 0.6f},  {'b', 'p', 0.6f},  {'c', 's', 0.6f},
      {'G', 'g', 0.6f},  {'c', 'G', 0.6f},  {'j', 'G', 0.6f},  {'a', 'b', 1.0f},  {'A', 'a', 1.0f},
      {'v', 'w', 1.0f},  {'1', '2', 1.0f},  {'k', 'k', 0.0f},
  };
  const places::PhoneticCosts& t = places::phonetic_cost_table();
  for (const Case& c : cases) {
    SCOPED_TRACE((std::string{c.a, '/', c.b}));
    EXPECT_EQ(places::letter_substitution_cost(c.a, c.b), c.cost);
    EXPECT_EQ(t.substitution[static_cast<unsigned char>(c.a) * 128 + static_cast<unsigned char>(c.b)], c.cost);
  }
  for (unsigned a = 0; a < 128; ++a) {
    for (unsigned b = 0; b < 128; ++b) ASSERT_EQ(t.substitution[a * 128 + b], t.substitution[b * 128 + a]);
  }
  EXPECT_EQ(t.indel['a'], 0.6f);
  EXPECT_EQ(t.indel['y'], 0.6f);
  EXPECT_EQ(t.indel['h'], 0.5f);
  EXPECT_EQ(t.indel['k'], 1.0f);
  EXPECT_EQ(&places::phonetic_cost_table(), &t);  // one table per process
}

TEST(PlaceDistance, WeightedEditDistance) {
  // Identical keys, one cheap substitution, one insertion.
  EXPECT_TRUE(places::key_distance("kluj", "kluj", 0.0f, false).within);
  auto d = places::key_distance("tirgumures", "tyrgumures", 1.0f, false);
  EXPECT_TRUE(d.within);
  EXPECT_FLOAT_EQ(d.distance, 0.25f);
  d = places::key_distance("brasou", "brasiou", 1.0f, false);
  EXPECT_FLOAT_EQ(d.distance, 0.6f);
  // Beyond the bound; the length rule answers before any row.
  EXPECT_FALSE(places::key_distance("kluj", "klujnapoka", 2.9f, false).within);
  EXPECT_FALSE(places::key_distance("abc", "xyz", 1.0f, false).within);
  // Suffix mode: the head of the second key is free.
  d = places::key_distance("severin", "drobetaturnuseverin", 0.5f, true);
  EXPECT_TRUE(d.within);
  EXPECT_FLOAT_EQ(d.distance, 0.0f);
  EXPECT_FALSE(places::key_distance("drobeta", "drobetaturnuseverin", 0.5f, true).within);
  // Only 63 bytes count, and bytes count by their low 7 bits.
  const std::string long_a = std::string(63, 'k') + "xxxxx";
  const std::string long_b = std::string(63, 'k') + "yy";
  EXPECT_TRUE(places::key_distance(long_a, long_b, 0.0f, true).within);
  EXPECT_TRUE(places::key_distance("\xEB", "k", 0.0f, false).within);  // 0xEB & 0x7F == 'k'
}

TEST(PlaceDistance, AgreesWithTheFullTable) {
  // The full weighted edit distance, every cell computed.
  auto full = [](std::string_view a, std::string_view b, bool suffix) {
    std::vector<std::vector<float>> d(a.size() + 1, std::vector<float>(b.size() + 1, 0.0f));
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[0][j] = suffix ? 0.0f : d[0][j - 1] + places::letter_indel_cost(static_cast<unsigned char>(b[j - 1]));
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
      const auto x = static_cast<unsigned char>(a[i - 1]);
      d[i][0] = d[i - 1][0] + places::letter_indel_cost(x);
      for (std::size_t j = 1; j <= b.size(); ++j) {
        const auto y = static_cast<unsigned char>(b[j - 1]);
        d[i][j] = std::min({d[i - 1][j - 1] + places::letter_substitution_cost(x, y),
                            d[i - 1][j] + places::letter_indel_cost(x), d[i][j - 1] + places::letter_indel_cost(y)});
      }
    }
    return d[a.size()][b.size()];
  };
  std::mt19937 rng(1234);
  const std::string letters = "aeiouybcdgGkstvmnhj";
  auto random_key = [&] {
    std::string k(1 + rng() % 14, 'a');
    for (char& c : k) c = letters[rng() % letters.size()];
    return k;
  };
  for (int n = 0; n < 20000; ++n) {
    const std::string a = random_key();
    const std::string b = random_key();
    const bool suffix = n % 4 == 0;
    const float bound = static_cast<float>(std::max(a.size(), b.size())) * (n % 2 ? 0.36f : 0.6f);
    const float expected = full(a, b, suffix);
    const places::KeyDistance got = places::key_distance(a, b, bound, suffix);
    ASSERT_EQ(got.within, expected <= bound) << a << " " << b << " " << suffix;
    if (got.within) ASSERT_FLOAT_EQ(got.distance, expected) << a << " " << b;
  }
}
