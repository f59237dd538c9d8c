/*
 * Finds the index entries whose key lies close to a spoken key. name_index_matches takes the
 * vector path when the table has one row per index entry and the processor has AVX2, and otherwise
 * compares the keys one by one. Both paths drop entries by consonant mask before any distance is
 * computed, use the same bound, and append to `out` without clearing it. The vector path walks the
 * table that name_scan_build made, length by length, so it sorts its own matches back into index
 * order at the end.
 */
#include "engine/places/name_scan.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/places/distance.hpp"
#include "engine/places/gazetteer.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define CORVANE_NAME_SCAN_LANES 1
#endif

namespace corvane::engine::places {
namespace {

// The bound is this times the longer key's length: a key of 5 bytes against one of 7 may differ by
// up to 2.52. Both paths must use the same value, or results would depend on the processor.
constexpr float kBoundPerByte = 0.36f;

// The consonant-mask rule: each consonant one key has and the other lacks
// needs an edit of at least 0.5.
bool masks_allow(std::uint64_t a, std::uint64_t b, float bound) {
  // The larger one-sided count is taken, not the sum, because one substitution can remove a
  // consonant and supply another. With 3-byte keys the bound is 1.08, so two missing consonants
  // (1.0) pass and three (1.5) do not.
  const int missing = std::max(std::popcount(a & ~b), std::popcount(b & ~a));
  return !(static_cast<float>(missing) * 0.5f > bound);
}

void matches_one_by_one(const std::vector<NameIndexEntry>& index, std::string_view key, std::vector<NameMatch>& out) {
  const std::uint64_t mask = consonant_mask(key);
  for (std::uint32_t e = 0; e < index.size(); ++e) {
    const NameIndexEntry& entry = index[e];
    const float bound = static_cast<float>(std::max(key.size(), entry.key.size())) * kBoundPerByte;
    if (!masks_allow(mask, entry.consonant_mask, bound)) continue;
    const KeyDistance d = key_distance(key, entry.key, bound, false);
    // The distance stored is the raw edit cost; the caller divides it by a length where it needs a
    // ratio.
    if (d.within) out.push_back(NameMatch{e, d.distance});
  }
}

#ifdef CORVANE_NAME_SCAN_LANES

constexpr int kLanes = 8;

bool has_avx2() {
  // The static runs the processor check on the first call only; later calls read the stored
  // answer.
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }();
  return yes;
}

// key_distance of `a` (at most 63 bytes, low 7 bits) to eight keys of length
// lb at once, outside suffix mode, row by row as there: `columns` holds the
// eight keys' bytes of each column, `insert` their insertion costs. A lane
// that key_distance would leave early goes on; its values only grow, so it
// still ends beyond the bound. Returns the lanes within the bound.
__attribute__((target("avx2"))) unsigned distance_lanes(const unsigned char* a, int la, const std::int32_t* columns,
                                                       const float* insert, int lb, float bound, KeyBand band,
                                                       float* out) {
  const PhoneticCosts& costs = phonetic_cost_table();
  // Stands for a cell outside the band: it stays huge after a cost is added, so the minimum never
  // prefers it.
  const __m256 far = _mm256_set1_ps(1e30f);
  const __m256 limit = _mm256_set1_ps(bound);
  alignas(32) float prev_row[(kMaxKeyBytes + 2) * kLanes];
  alignas(32) float cur_row[(kMaxKeyBytes + 2) * kLanes];
  float* prev = prev_row;
  float* cur = cur_row;
  auto at = [](float* row, int j) { return row + j * kLanes; };
  {
    // The band holds the cells with k_lo <= i - j <= k_hi. With k_lo = -2 and lb = 6, row 0 fills
    // columns 0 to 2 and column 3 is set to far, because row 1 reads it.
    const int hi = std::min(lb, -band.k_lo);
    __m256 v = _mm256_setzero_ps();
    _mm256_store_ps(at(prev, 0), v);
    for (int j = 1; j <= hi; ++j) {
      v = _mm256_add_ps(v, _mm256_load_ps(insert + (j - 1) * kLanes));
      _mm256_store_ps(at(prev, j), v);
    }
    if (hi + 1 <= lb) _mm256_store_ps(at(prev, hi + 1), far);
  }
  for (int i = 1; i <= la; ++i) {
    const unsigned x = a[i - 1];
    const __m256 del = _mm256_set1_ps(costs.indel[x]);
    // Each letter owns 128 consecutive costs, which is why both keys must be cut to 7 bits before
    // they get here.
    const float* sub = &costs.substitution[x * 128];
    const int lo = std::max(0, i - band.k_hi);
    const int hi = std::min(lb, i - band.k_lo);
    // Against much shorter keys the band slides past the last column: with lb = 2 and k_hi = 1,
    // row 4 would start at column 3, so no lane can match.
    if (lo > hi) return 0;
    __m256 row_min = far;
    int j = lo;
    __m256 left;
    if (j == 0) {
      left = _mm256_add_ps(_mm256_load_ps(at(prev, 0)), del);
      _mm256_store_ps(at(cur, 0), left);
      row_min = left;
      j = 1;
    } else {
      // The cell to the left is outside the band, so an insertion coming from it must not win.
      left = far;
      _mm256_store_ps(at(cur, j - 1), far);
    }
    for (; j <= hi; ++j) {
      const __m256i letters = _mm256_load_si256(reinterpret_cast<const __m256i*>(columns + (j - 1) * kLanes));
      // Fetches eight substitution costs at once, each lane by its own letter; 4 is the size of a
      // float in bytes.
      const __m256 s = _mm256_i32gather_ps(sub, letters, 4);
      __m256 v = _mm256_add_ps(_mm256_load_ps(at(prev, j - 1)), s);
      v = _mm256_min_ps(v, _mm256_add_ps(_mm256_load_ps(at(prev, j)), del));
      v = _mm256_min_ps(v, _mm256_add_ps(left, _mm256_load_ps(insert + (j - 1) * kLanes)));
      _mm256_store_ps(at(cur, j), v);
      row_min = _mm256_min_ps(row_min, v);
      left = v;
    }
    // The next row reaches one column further and reads this cell. Without the far value it would
    // pick up whatever the swapped buffer held before.
    if (hi + 1 <= lb) _mm256_store_ps(at(cur, hi + 1), far);
    // One lane with a cell still within the bound keeps all eight going.
    if (_mm256_movemask_ps(_mm256_cmp_ps(row_min, limit, _CMP_LE_OQ)) == 0) return 0;
    std::swap(prev, cur);
  }
  if (-band.k_lo < lb - la) return 0;  // the last cell lies outside the band
  const __m256 d = _mm256_load_ps(at(prev, lb));
  _mm256_storeu_ps(out, d);
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(d, limit, _CMP_LE_OQ)));
}

// Eight rows of the table gathered column by column for distance_lanes.
struct LaneBatch {
  // Interleaved for aligned loads: column j of lane l is element j * 8 + l, so column 3 of lane 2
  // is element 26.
  alignas(32) std::int32_t columns[kMaxKeyBytes * kLanes];
  alignas(32) float insert[kMaxKeyBytes * kLanes];
  std::uint32_t rows[kLanes];
};

// The masks are compared with the processor's own bit count (every
// processor with AVX2 has one).
__attribute__((target("avx2,popcnt"))) void matches_in_lanes(const NameScanTable& table, std::string_view key,
                                                             std::vector<NameMatch>& out) {
  const PhoneticCosts& costs = phonetic_cost_table();
  const std::uint64_t mask = consonant_mask(key);
  const int la = static_cast<int>(std::min(key.size(), kMaxKeyBytes));
  unsigned char a[kMaxKeyBytes];
  for (int i = 0; i < la; ++i) a[i] = static_cast<unsigned char>(key[static_cast<std::size_t>(i)]) & 0x7F;
  // Matches that were in `out` before the call stay in front and are not sorted.
  const std::size_t first_match = out.size();
  LaneBatch batch;

  for (std::size_t length = 0; length < table.by_length.size(); ++length) {
    const NameScanTable::Range range = table.by_length[length];
    if (range.begin == range.end) continue;
    const float bound = static_cast<float>(std::max(key.size(), length)) * kBoundPerByte;
    const float diff = static_cast<float>(key.size() > length ? key.size() - length : length - key.size());
    // Skips a whole length without reading its rows, counting 0.5 for each byte of difference. For
    // a 4-byte key, length 15 gives 5.5 against a bound of 5.4 and is skipped; length 12 gives 4.0
    // against 4.32 and is compared.
    if (diff * 0.5f > bound) continue;
    const int lb = static_cast<int>(std::min(length, kMaxKeyBytes));
    const KeyBand band = key_band(la, lb, bound);

    int count = 0;
    auto run = [&] {
      for (int l = count; l < kLanes; ++l) {  // idle lanes compare a copy of the first
        for (int j = 0; j < lb; ++j) {
          batch.columns[j * kLanes + l] = batch.columns[j * kLanes];
          batch.insert[j * kLanes + l] = batch.insert[j * kLanes];
        }
      }
      alignas(32) float distance[kLanes];
      unsigned within = distance_lanes(a, la, batch.columns, batch.insert, lb, bound, band, distance);
      // Removes the copies in idle lanes: with three keys pending the mask is 7, so lanes 3 to 7
      // cannot report the first key again.
      within &= (1u << count) - 1;
      for (int l = 0; l < count; ++l) {
        if (within & (1u << l)) out.push_back(NameMatch{table.entry[batch.rows[l]], distance[l]});
      }
      count = 0;
    };
    for (std::uint32_t row = range.begin; row < range.end; ++row) {
      if (!masks_allow(mask, table.mask[row], bound)) continue;
      const unsigned char* bytes = &table.bytes[row * NameScanTable::kRowBytes];
      std::int32_t* columns = batch.columns + count;
      float* insert = batch.insert + count;
      for (int j = 0; j < lb; ++j) {
        columns[j * kLanes] = bytes[j];
        insert[j * kLanes] = costs.indel[bytes[j]];
      }
      batch.rows[count] = row;
      if (++count == kLanes) run();
    }
    // The rest must be compared before the next length starts, since one batch shares a single
    // length, bound and band.
    if (count > 0) run();
  }
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first_match), out.end(),
            [](const NameMatch& x, const NameMatch& y) { return x.entry < y.entry; });
}

#endif

}  // namespace

// A counting sort by key length that keeps index order within a length. Keys of lengths 3, 5 and 3
// give rows [0, 2) for length 3, [2, 3) for length 5, and `entry` = {0, 2, 1}.
NameScanTable name_scan_build(const std::vector<NameIndexEntry>& index) {
  NameScanTable t;
  std::size_t longest = 0;
  for (const NameIndexEntry& e : index) longest = std::max(longest, e.key.size());
  t.by_length.assign(index.empty() ? 0 : longest + 1, {});
  // `end` first serves as the counter of its length.
  for (const NameIndexEntry& e : index) ++t.by_length[e.key.size()].end;
  std::uint32_t next = 0;
  for (NameScanTable::Range& r : t.by_length) {
    r.begin = next;
    next += r.end;
    // From here `end` is the next free row of its length; once the loop below has placed every
    // entry, it is the true end.
    r.end = r.begin;
  }
  t.entry.resize(index.size());
  t.mask.resize(index.size());
  t.bytes.assign(index.size() * NameScanTable::kRowBytes, 0);
  for (std::uint32_t e = 0; e < index.size(); ++e) {
    const std::string& key = index[e].key;
    const std::uint32_t row = t.by_length[key.size()].end++;
    t.entry[row] = e;
    t.mask[row] = index[e].consonant_mask;
    unsigned char* bytes = &t.bytes[row * NameScanTable::kRowBytes];
    for (std::size_t j = 0; j < std::min(key.size(), kMaxKeyBytes); ++j) {
      bytes[j] = static_cast<unsigned char>(key[j]) & 0x7F;
    }
  }
  return t;
}

void name_index_matches(const std::vector<NameIndexEntry>& index, const NameScanTable& table, std::string_view key,
                        std::vector<NameMatch>& out) {
#ifdef CORVANE_NAME_SCAN_LANES
  // The row count is the only check that the table belongs to this index, so the table has to be
  // rebuilt whenever the index changes, even if its size stays the same.
  if (table.entry.size() == index.size() && !index.empty() && has_avx2()) {
    matches_in_lanes(table, key, out);
    return;
  }
#endif
  matches_one_by_one(index, key, out);
}

}  // namespace corvane::engine::places
