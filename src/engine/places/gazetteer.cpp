/*
 * Turns the tab-separated text into county and locality records plus an index from name keys to
 * localities, and keeps one shared instance for the process. Building first collects the counties
 * and raw rows, then keeps and links the localities, then posts their names, and lays out the scan
 * table last. Records refer to each other by position in their vectors, so reordering or erasing
 * elements afterwards would break parents, postings and county lists. The shared instance is built
 * by whichever accessor first needs it.
 */
#include "engine/places/gazetteer.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#include "engine/places/words.hpp"
#include "util/text.hpp"

namespace corvane::engine::places {

extern const unsigned char kGazetteerText[];
extern const std::size_t kGazetteerText_size;

namespace {

// A decimal number with an optional leading '+', nothing else, at most `max`.
template <typename T>
std::optional<T> parse_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps v far from overflowing its 64 bits. For an 8-bit result
    // "256" passes at 25 and is refused at 256.
    if (v > std::numeric_limits<T>::max()) return std::nullopt;
  }
  return static_cast<T>(v);
}

// Type 9 is the one type whose kind depends on the parent. An unknown type, including the 0 that
// stands for an unreadable one, gives no kind, and gazetteer_build then drops the row.
std::optional<PlaceKind> kind_of_type(std::uint8_t type, bool parent_found) {
  switch (type) {
    case 1: return PlaceKind::county_seat;
    case 2: case 5: return PlaceKind::town;
    case 3: return PlaceKind::commune;
    case 4: return PlaceKind::municipality;
    case 6: return PlaceKind::sector;
    case 9: return parent_found ? PlaceKind::component : PlaceKind::capital;
    case 10: case 17: case 18: return PlaceKind::component;
    case 11: case 19: case 23: return PlaceKind::village;
    case 22: return PlaceKind::commune_seat;
    default: return std::nullopt;
  }
}

// A locality line before its parent and county are resolved. The name is a view into the text
// being read, so it is copied when the row becomes a LocalityRecord.
struct RawRow {
  std::uint32_t code = 0;
  std::uint8_t type = 0;
  std::uint16_t county = 0;
  std::optional<std::uint32_t> parent;
  std::string_view name;
  std::uint32_t population = 0;
};

// Yields at least one field, even for an empty line, so the caller may read fields[0] unchecked.
// Empty fields are kept: two tabs in a row give an empty string between them.
void split_tabs(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  std::size_t start = 0;
  while (true) {
    std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

}  // namespace

std::optional<std::uint32_t> Gazetteer::county_index(std::uint16_t code) const {
  auto it = county_by_code.find(code);
  if (it == county_by_code.end()) return std::nullopt;
  return it->second;
}

std::uint64_t consonant_mask(std::string_view key) {
  std::uint64_t mask = 0;
  for (char c : key) {
    switch (c) {
      case 'a': case 'e': case 'i': case 'o': case 'u': case 'y':
        break;
      default:
        // Bytes 64 apart share a bit, such as '0' (48) and 'p' (112). Different masks therefore
        // prove that two keys differ in their consonants, while equal masks prove nothing.
        mask |= std::uint64_t{1} << (static_cast<unsigned char>(c) % 64);
    }
  }
  return mask;
}

std::uint32_t default_population(PlaceKind kind) {
  // Indexed by the numeric value of PlaceKind, so the two orders must change together: county_seat
  // is 7 and gives 100000.
  static constexpr std::uint32_t kDefaults[9] = {1000, 1000, 1000, 3000, 250000, 8000, 30000, 100000, 300000};
  return kDefaults[static_cast<std::uint8_t>(kind) % 9];
}

std::uint32_t effective_population(const LocalityRecord& l) {
  return l.population != 0 ? l.population : default_population(l.kind);
}

// Unlike effective_population, this limits the recorded figure: 500 inhabitants count as 1000. The
// defaults already lie within the limits.
float scored_population(const LocalityRecord& l) {
  if (l.population == 0) return static_cast<float>(default_population(l.kind));
  return static_cast<float>(std::clamp<std::uint32_t>(l.population, 1000, 300000));
}

// Ranges from 0.3 at 1000 inhabitants to about 0.55 at 300000, so size alone shifts a score by at
// most about 0.25.
float size_score(const LocalityRecord& l) { return 0.1f * std::log10(scored_population(l)); }

Gazetteer gazetteer_build(std::string_view text) {
  Gazetteer g;
  std::vector<RawRow> raw;
  std::vector<std::string_view> fields;

  // First pass: counties, and locality lines held as they stand.
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Advanced before any of the skips below, so that a skipped line cannot be read again forever.
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '#') continue;
    if (util::trim(line).empty()) continue;
    split_tabs(line, fields);
    if (fields[0] == "J") {
      if (fields.size() < 3) continue;
      CountyRecord c;
      c.code = parse_number<std::uint16_t>(fields[1]).value_or(0);
      c.name = std::string(fields[2]);
      std::vector<std::string> words = place_words(c.name);
      c.key = name_key(words);
      if (words.size() >= 2) {
        for (const auto& w : words) c.word_keys.push_back(phonetic_code(w));
      }
      // The index is taken before the push, so it is the new record's position. If a code repeats,
      // the later line wins the lookup, though both records stay in counties.
      g.county_by_code[c.code] = static_cast<std::uint32_t>(g.counties.size());
      g.counties.push_back(std::move(c));
      continue;
    }
    if (fields.size() < 5) continue;
    RawRow r;
    r.code = parse_number<std::uint32_t>(fields[0]).value_or(0);
    r.type = parse_number<std::uint8_t>(fields[1]).value_or(0);
    r.county = parse_number<std::uint16_t>(fields[2]).value_or(0);
    // Left empty when unreadable, unlike the other numbers, so that no parent is looked up for it.
    r.parent = parse_number<std::uint32_t>(fields[3]);
    r.name = fields[4];
    if (fields.size() >= 6) r.population = parse_number<std::uint32_t>(util::trim(fields[5])).value_or(0);
    raw.push_back(r);
  }

  // Second pass: the kept localities, with parents resolved.
  std::unordered_map<std::uint32_t, std::uint32_t> raw_by_code;
  raw_by_code.reserve(raw.size());
  // All rows are entered before any parent is looked up, so a parent may follow its children in
  // the text. For a repeated code the last row wins.
  for (std::uint32_t i = 0; i < raw.size(); ++i) raw_by_code[raw[i].code] = i;

  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> locality_of_raw(raw.size(), kNone);
  std::vector<std::uint32_t> parent_raw;
  g.localities.reserve(raw.size());
  for (std::uint32_t i = 0; i < raw.size(); ++i) {
    const RawRow& r = raw[i];
    std::uint32_t parent = kNone;
    if (r.parent) {
      auto it = raw_by_code.find(*r.parent);
      if (it != raw_by_code.end()) parent = it->second;
    }
    // The parent only has to exist among the raw rows here, even if that row is itself dropped.
    std::optional<PlaceKind> kind = kind_of_type(r.type, parent != kNone);
    if (!kind) continue;
    std::optional<std::uint32_t> county = g.county_index(r.county);
    if (!county) continue;
    LocalityRecord l;
    l.name = std::string(r.name);
    l.key = name_key(place_words(l.name));
    l.county = *county;
    l.population = r.population;
    l.kind = *kind;
    locality_of_raw[i] = static_cast<std::uint32_t>(g.localities.size());
    // Grows in step with g.localities: entry i is the raw row number of locality i's parent.
    parent_raw.push_back(parent);
    g.localities.push_back(std::move(l));
  }
  // Runs after the loop above because a parent's final index is unknown until its own row has been
  // kept. A child of a dropped row keeps an empty parent.
  for (std::size_t i = 0; i < g.localities.size(); ++i) {
    if (parent_raw[i] != kNone && locality_of_raw[parent_raw[i]] != kNone) {
      g.localities[i].parent = locality_of_raw[parent_raw[i]];
    }
  }

  // The name index: every whole name, and the parts of big places' names
  // that people use alone (Severin, Turnu Severin for Drobeta-Turnu Severin).
  std::unordered_map<std::string, std::uint32_t> entry_of_key;
  entry_of_key.reserve(g.localities.size() * 2);
  auto post = [&](const std::string& key, std::uint32_t locality, bool alias) {
    // The map holds positions rather than pointers, because g.index may move its entries as it
    // grows.
    auto [it, fresh] = entry_of_key.try_emplace(key, static_cast<std::uint32_t>(g.index.size()));
    if (fresh) g.index.push_back(NameIndexEntry{key, {}, consonant_mask(key)});
    g.index[it->second].postings.push_back(NamePosting{locality, alias});
  };
  g.county_localities.assign(g.counties.size(), {});
  for (std::uint32_t i = 0; i < g.localities.size(); ++i) {
    const LocalityRecord& l = g.localities[i];
    post(l.key, i, false);
    g.county_localities[l.county].push_back(i);
    if (!is_big_place(l.kind)) continue;
    std::vector<std::string> words = place_words(l.name);
    if (words.size() < 2) continue;
    std::vector<bool> generic(words.size());
    for (std::size_t w = 0; w < words.size(); ++w) generic[w] = is_generic_place_word(fold(words[w]));
    // Tries every run of consecutive words except the whole name, which is already posted. Three
    // words give five runs: three single words and two pairs.
    for (std::size_t s = 0; s < words.size(); ++s) {
      for (std::size_t e = s + 1; e <= words.size(); ++e) {
        if (s == 0 && e == words.size()) continue;
        bool named = false;
        for (std::size_t w = s; w < e; ++w) named = named || !generic[w];
        // A run made only of generic words would name no particular place.
        if (!named) continue;
        std::string key = name_key(std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(s),
                                                            words.begin() + static_cast<std::ptrdiff_t>(e)));
        // Very short parts would match too much; whole names have no such limit.
        if (key.size() < 4) continue;
        post(key, i, true);
      }
    }
  }
  // Built from the finished index, so it must come after the last post.
  g.index_scan = name_scan_build(g.index);
  return g;
}

std::string_view gazetteer_embedded_text() {
  return std::string_view(reinterpret_cast<const char*>(kGazetteerText), kGazetteerText_size);
}

namespace {

// Kept outside the cell so that reading the count does not start a build. Relaxed order is enough,
// since no other data is published through it.
std::atomic<int> g_builds{0};

// Keeps the gazetteer and its build time together, so that one initialisation sets both.
struct GazetteerCell {
  Gazetteer gazetteer;
  std::chrono::nanoseconds build_time{};
};

const GazetteerCell& cell() {
  // A function-local static: the first caller builds it, callers that arrive
  // meanwhile wait for that one.
  static const GazetteerCell c = [] {
    const auto start = std::chrono::steady_clock::now();
    GazetteerCell built{gazetteer_build(gazetteer_embedded_text()), {}};
    built.build_time = std::chrono::steady_clock::now() - start;
    g_builds.fetch_add(1, std::memory_order_relaxed);
    return built;
  }();
  return c;
}

}  // namespace

const Gazetteer& gazetteer_lazy() { return cell().gazetteer; }

std::chrono::nanoseconds gazetteer_lazy_build_time() { return cell().build_time; }

int gazetteer_lazy_builds() { return g_builds.load(std::memory_order_relaxed); }

}  // namespace corvane::engine::places
