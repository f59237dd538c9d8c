/*
 * Scores how far apart two keys are as the cheapest mix of letter replacements, insertions and
 * deletions. The letter costs are computed once into tables, which the distance then reads while
 * it fills two rolling rows of a dynamic program. Outside suffix mode a band of diagonals, derived
 * from the bound, limits which cells are filled. That derivation holds only while no insertion or
 * deletion costs less than 0.5.
 */
#include "engine/places/distance.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace corvane::engine::places {
namespace {

bool is_vowel(unsigned char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y'; }

bool is_pair(unsigned char a, unsigned char b, char x, char y) {
  return (a == static_cast<unsigned char>(x) && b == static_cast<unsigned char>(y)) ||
         (a == static_cast<unsigned char>(y) && b == static_cast<unsigned char>(x));
}

}  // namespace

float letter_substitution_cost(unsigned char a, unsigned char b) {
  if (a == b) return 0.0f;
  // The special vowel pairs must be tested before the general vowel rule, which would give them
  // 0.6.
  if (is_pair(a, b, 'a', 'y') || is_pair(a, b, 'i', 'y')) return 0.25f;
  if (is_pair(a, b, 'e', 'i') || is_pair(a, b, 'o', 'u')) return 0.35f;
  if (is_vowel(a) && is_vowel(b)) return 0.6f;
  static constexpr std::pair<char, char> kAlike[] = {
      {'b', 'p'}, {'b', 'v'}, {'c', 'k'}, {'c', 's'}, {'d', 't'}, {'f', 'p'}, {'f', 'v'}, {'g', 'k'},
      {'j', 's'}, {'m', 'n'}, {'s', 'z'}, {'u', 'v'},
      // The soft g of the phonetic code against its neighbours.
      {'G', 'c'}, {'G', 'g'}, {'G', 'j'}};
  for (auto [x, y] : kAlike) {
    if (is_pair(a, b, x, y)) return 0.6f;
  }
  return 1.0f;
}

float letter_indel_cost(unsigned char c) {
  if (is_vowel(c)) return 0.6f;
  if (c == 'h') return 0.5f;
  return 1.0f;
}

const PhoneticCosts& phonetic_cost_table() {
  static const PhoneticCosts table = [] {
    PhoneticCosts t{};
    for (unsigned a = 0; a < 128; ++a) {
      t.indel[a] = letter_indel_cost(static_cast<unsigned char>(a));
      for (unsigned b = 0; b < 128; ++b) {
        t.substitution[a * 128 + b] = letter_substitution_cost(static_cast<unsigned char>(a), static_cast<unsigned char>(b));
      }
    }
    return t;
  }();
  return table;
}

// With la 5, lb 3 and bound 2, d is 2 and the slack is 2 − 1 = 1, so the band runs from −1 to 3.
// Each diagonal beyond the range between 0 and d takes one more insertion and one more deletion,
// at least 1 together, hence the floor. The 1e-4 absorbs rounding, and the cap at 128 keeps the
// conversion to int in range for a huge bound.
KeyBand key_band(int la, int lb, float bound) {
  const int d = la - lb;
  const float slack = std::min(bound - 0.5f * static_cast<float>(d < 0 ? -d : d), 128.0f);
  const int extra = static_cast<int>(std::floor(slack + 1e-4f));
  return {std::min(0, d) - extra, std::max(0, d) + extra};
}

KeyDistance key_distance(std::string_view a, std::string_view b, float bound, bool suffix) {
  if (!suffix) {
    // Lengths 9 and 4 need at least five deletions, costing 2.5 or more, so a bound of 2 ends
    // here.
    const float diff = static_cast<float>(a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
    if (diff * 0.5f > bound) return {};
  }
  const PhoneticCosts& costs = phonetic_cost_table();
  a = a.substr(0, std::min(a.size(), kMaxKeyBytes));
  b = b.substr(0, std::min(b.size(), kMaxKeyBytes));
  const int la = static_cast<int>(a.size());
  const int lb = static_cast<int>(b.size());
  constexpr float kFar = 1e30f;

  // Every insertion or deletion costs at least 0.5, so a path through cell
  // (i, j) costs at least 0.5 × (|i − j| + |(la − lb) − (i − j)|). Outside
  // the band where that stays within the bound no path can end within it:
  // those cells are never computed. (In suffix mode the head of b is free
  // and the whole row is needed.)
  int k_lo = -lb;  // k = i − j
  int k_hi = la;
  if (!suffix) {
    const KeyBand band = key_band(la, lb, bound);
    k_lo = band.k_lo;
    k_hi = band.k_hi;
  }

  float prev_row[kMaxKeyBytes + 2];
  float cur_row[kMaxKeyBytes + 2];
  float* prev = prev_row;
  float* cur = cur_row;
  unsigned char bytes[kMaxKeyBytes];
  float insert[kMaxKeyBytes];
  for (int j = 0; j < lb; ++j) {
    bytes[j] = static_cast<unsigned char>(b[static_cast<std::size_t>(j)]) & 0x7F;
    insert[j] = costs.indel[bytes[j]];
  }
  {
    const int hi = std::min(lb, -k_lo);
    prev[0] = 0.0f;
    // Zeros let a start at any column of b for free: "severin" against "turnuseverin" costs 0 in
    // suffix mode.
    for (int j = 1; j <= hi; ++j) prev[j] = suffix ? 0.0f : prev[j - 1] + insert[j - 1];
    // The next row reaches one column further right and reads this cell, so it must hold a value
    // too large to win.
    if (hi + 1 <= lb) prev[hi + 1] = kFar;
  }
  for (int i = 1; i <= la; ++i) {
    const unsigned x = static_cast<unsigned char>(a[static_cast<std::size_t>(i - 1)]) & 0x7F;
    const float del = costs.indel[x];
    const float* sub = &costs.substitution[x * 128];
    const int lo = std::max(0, i - k_hi);
    const int hi = std::min(lb, i - k_lo);
    if (lo > hi) return {};
    float row_min = kFar;
    int j = lo;
    if (j == 0) {
      cur[0] = prev[0] + del;
      row_min = cur[0];
      j = 1;
    } else {
      // The rows are swapped and reused, so without this the first cell of the band would read a
      // stale value on its left.
      cur[j - 1] = kFar;
    }
    for (; j <= hi; ++j) {
      float v = prev[j - 1] + sub[bytes[j - 1]];
      v = std::min(v, prev[j] + del);
      v = std::min(v, cur[j - 1] + insert[j - 1]);
      cur[j] = v;
      row_min = std::min(row_min, v);
    }
    if (hi + 1 <= lb) cur[hi + 1] = kFar;
    // Every path crosses every row and costs are never negative, so the final distance cannot fall
    // below this minimum.
    if (row_min > bound) return {};
    std::swap(prev, cur);
  }
  if (-k_lo < lb - la) return {};  // the last cell lies outside the band
  const float d = prev[lb];
  return {d <= bound, d};
}

}  // namespace corvane::engine::places
