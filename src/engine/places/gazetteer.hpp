#pragma once
// The gazetteer of Romania's counties and localities: read once from the
// text the program carries (data/gazetteer/localitati.tsv) and shared,
// unchanged, by the locality search, the address answer and the place hints.
//
// Text format (UTF-8, LF; a CR before the LF is dropped). Lines beginning
// with '#' and blank lines are skipped; other lines are split on TAB:
//   J <code> <county name>                                   (county)
//   <SIRUTA> <type> <county code> <parent SIRUTA> <name> [<population>]
// Malformed lines are skipped and numbers that do not read count as 0, so
// reading never fails.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/places/name_scan.hpp"

namespace corvane::engine::places {

// The kind of a place, from its SIRUTA type.
enum class PlaceKind : std::uint8_t {
  village = 0,        // 11, 19, 23
  commune_seat = 1,   // 22: the village that is its commune's seat
  component = 2,      // 10, 17, 18; 9 under an existing parent
  commune = 3,        // 3
  sector = 4,         // 6: a sector of Bucharest
  town = 5,           // 2, 5
  municipality = 6,   // 4
  county_seat = 7,    // 1
  capital = 8,        // 9 whose parent is not in the list
};

// Towns, municipalities, county seats and the capital.
inline bool is_big_place(PlaceKind k) { return k >= PlaceKind::town; }

struct CountyRecord {
  std::string name;
  std::string key;                     // name_key of the name
  std::vector<std::string> word_keys;  // phonetic code of each word, for names of two or more words
  std::uint16_t code = 0;
};

struct LocalityRecord {
  std::optional<std::uint32_t> parent;  // the commune, town or municipality (the capital for a sector)
  std::string name;
  std::string key;
  std::uint32_t county = 0;      // county index
  std::uint32_t population = 0;  // 0: not recorded
  PlaceKind kind = PlaceKind::village;
};

struct NamePosting {
  std::uint32_t locality = 0;
  bool alias = false;  // the key is a part of a big place's name, not its whole name
};

struct NameIndexEntry {
  std::string key;
  std::vector<NamePosting> postings;
  std::uint64_t consonant_mask = 0;  // bit (b mod 64) for each byte b of the key other than a e i o u y
};

struct Gazetteer {
  std::vector<CountyRecord> counties;                       // in file order
  std::vector<LocalityRecord> localities;                   // in file order
  std::vector<NameIndexEntry> index;                        // one entry per distinct key
  NameScanTable index_scan;                                 // the index's keys laid out for name_index_matches
  std::vector<std::vector<std::uint32_t>> county_localities;  // per county index, in file order
  std::unordered_map<std::uint16_t, std::uint32_t> county_by_code;

  std::optional<std::uint32_t> county_index(std::uint16_t code) const;
  const CountyRecord& county_of(std::uint32_t locality) const { return counties[localities[locality].county]; }
};

// Bit (b mod 64) for each byte b of a key that is not a e i o u y.
std::uint64_t consonant_mask(std::string_view key);

// Reads a gazetteer text. Never fails.
Gazetteer gazetteer_build(std::string_view text);

// The population used for scores and orders: the recorded one, or the
// typical size of the place's kind when none is recorded.
std::uint32_t default_population(PlaceKind kind);
std::uint32_t effective_population(const LocalityRecord& l);
// The population clamped to 1000..300000 (the default of the kind when 0).
float scored_population(const LocalityRecord& l);
// What a place's size adds to a match score: 0.1 × log10 of scored_population.
float size_score(const LocalityRecord& l);

// The text the program carries.
std::string_view gazetteer_embedded_text();

// The process-wide gazetteer, read from the embedded text on first use;
// threads that ask while it is being read wait for it. Never freed.
const Gazetteer& gazetteer_lazy();

// How long reading the embedded text took (reads it first if needed), and
// how many times it has been read in this process (0 or 1).
std::chrono::nanoseconds gazetteer_lazy_build_time();
int gazetteer_lazy_builds();

}  // namespace corvane::engine::places
