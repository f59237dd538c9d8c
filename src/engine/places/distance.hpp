#pragma once
// The weighted edit distance with which spoken place names are compared to
// gazetteer names, and its two cost tables (built once per process).
#include <array>
#include <cstddef>
#include <string_view>

namespace corvane::engine::places {

// The cost of replacing letter a by letter b (0 to 1, symmetric): letters
// that sound alike, or that speech recognition confuses, cost less. Bytes
// are compared as they are ('A' against 'a' costs 1).
float letter_substitution_cost(unsigned char a, unsigned char b);

// The cost of inserting or deleting a byte: 0.6 for a vowel (y too), 0.5
// for h, 1 for anything else.
float letter_indel_cost(unsigned char c);

struct PhoneticCosts {
  std::array<float, 128 * 128> substitution;  // [a * 128 + b]
  std::array<float, 128> indel;
};

// The process-wide tables, filled on first use; concurrent first callers
// wait for the one that fills them.
const PhoneticCosts& phonetic_cost_table();

// Only this many leading bytes of a key count in a distance.
inline constexpr std::size_t kMaxKeyBytes = 63;

struct KeyDistance {
  bool within = false;
  float distance = 0;  // meaningful when within
};

// The diagonals k = i − j (i in a, j in b, both capped at 63 bytes) that a
// path within `bound` can use outside suffix mode: every insertion or
// deletion costs at least 0.5.
struct KeyBand {
  int k_lo = 0;
  int k_hi = 0;
};
KeyBand key_band(int la, int lb, float bound);

// Weighted edit distance of keys a and b; only their first 63 bytes count,
// each byte by its low 7 bits. Gives up once the distance must exceed
// `bound`. In suffix mode the leading bytes of b cost nothing, so a is
// matched against a final part of b.
KeyDistance key_distance(std::string_view a, std::string_view b, float bound, bool suffix);

}  // namespace corvane::engine::places
