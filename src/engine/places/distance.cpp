#include "engine/places/distance.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace corvane::engine::places {
namespace {

constexpr std::size_t kMaxKeyBytes = 63;

bool is_vowel(unsigned char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y'; }

bool is_pair(unsigned char a, unsigned char b, char x, char y) {
  return (a == static_cast<unsigned char>(x) && b == static_cast<unsigned char>(y)) ||
         (a == static_cast<unsigned char>(y) && b == static_cast<unsigned char>(x));
}

}  // namespace

float letter_substitution_cost(unsigned char a, unsigned char b) {
  if (a == b) return 0.0f;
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

KeyDistance key_distance(std::string_view a, std::string_view b, float bound, bool suffix) {
  if (!suffix) {
    const float diff = static_cast<float>(a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
    if (diff * 0.5f > bound) return {};
  }
  const PhoneticCosts& costs = phonetic_cost_table();
  a = a.substr(0, std::min(a.size(), kMaxKeyBytes));
  b = b.substr(0, std::min(b.size(), kMaxKeyBytes));
  const std::size_t m = b.size();
  float prev_row[kMaxKeyBytes + 1];
  float cur_row[kMaxKeyBytes + 1];
  float* prev = prev_row;
  float* cur = cur_row;
  prev[0] = 0.0f;
  for (std::size_t j = 1; j <= m; ++j) {
    prev[j] = suffix ? 0.0f : prev[j - 1] + costs.indel[static_cast<unsigned char>(b[j - 1]) & 0x7F];
  }
  for (char xc : a) {
    const unsigned x = static_cast<unsigned char>(xc) & 0x7F;
    const float del = costs.indel[x];
    const float* sub = &costs.substitution[x * 128];
    cur[0] = prev[0] + del;
    float row_min = cur[0];
    for (std::size_t j = 1; j <= m; ++j) {
      const unsigned y = static_cast<unsigned char>(b[j - 1]) & 0x7F;
      float v = prev[j - 1] + sub[y];
      v = std::min(v, prev[j] + del);
      v = std::min(v, cur[j - 1] + costs.indel[y]);
      cur[j] = v;
      row_min = std::min(row_min, v);
    }
    if (row_min > bound) return {};
    std::swap(prev, cur);
  }
  const float d = prev[m];
  return {d <= bound, d};
}

}  // namespace corvane::engine::places
