#pragma once
// Comparing one spoken key with every name of the gazetteer's index: the
// search's hottest loop. The keys are kept a second time, grouped by length
// in flat rows, so that eight keys of one length go through the weighted
// edit distance together (one vector lane each). Every cell is the same
// float sum as in key_distance, so the matches and their distances are
// exactly those of comparing the keys one by one.
#include <cstdint>
#include <string_view>
#include <vector>

namespace corvane::engine::places {

struct NameIndexEntry;

struct NameScanTable {
  struct Range {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
  };
  std::vector<Range> by_length;       // [key length]: rows of the keys of that length
  std::vector<std::uint32_t> entry;   // per row: the index entry, in index order within a length
  std::vector<std::uint64_t> mask;    // per row: the entry's consonant mask
  std::vector<unsigned char> bytes;   // per row: kRowBytes bytes, the key's first 63 bytes by their low 7 bits
  static constexpr std::size_t kRowBytes = 64;
};

NameScanTable name_scan_build(const std::vector<NameIndexEntry>& index);

struct NameMatch {
  std::uint32_t entry = 0;  // index entry
  float distance = 0;       // key_distance to its key
};

// The entries whose key lies within 0.36 × the longer key's length of `key`
// (the consonant masks first, then key_distance), in index order. Without a
// table made for this index, or without the vector unit, the keys are
// compared one by one.
void name_index_matches(const std::vector<NameIndexEntry>& index, const NameScanTable& table, std::string_view key,
                        std::vector<NameMatch>& out);

}  // namespace corvane::engine::places
