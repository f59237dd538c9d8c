/*
 * Picks place names worth suggesting for a text, within a length budget. The text is cut into
 * folded tokens, and the big places and counties it mentions are looked up in them. Candidates are
 * gathered into one list from most to least relevant, with repeats allowed, and the final loop
 * removes repeated names and cuts the list at the budget.
 */
#include "engine/places/hints.hpp"

#include <algorithm>
#include <unordered_set>

#include "engine/places/order.hpp"
#include "engine/places/words.hpp"
#include "util/text.hpp"

namespace corvane::engine::places {
namespace {

// Compared with a county's code, not with its index in counties.
constexpr std::uint16_t kCapitalCountyCode = 40;

bool is_connector(std::string_view w) { return w == "de" || w == "la" || w == "lui" || w == "din"; }

struct Found {
  std::size_t position;
  std::uint32_t index;
};

// Names can start at the same token, and std::sort does not keep the order of equals, so the index
// breaks ties and makes the result repeatable.
void by_position(std::vector<Found>& found) {
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.position != b.position ? a.position < b.position : a.index < b.index;
  });
}

}  // namespace

std::vector<TextToken> text_tokens(std::string_view text) {
  std::vector<TextToken> out;
  for (const TextPiece& p : text_pieces(text)) out.push_back(TextToken{fold(p.text), p.capitalised});
  return out;
}

// Finds the first run of consecutive tokens equal to the name's words. Connectors may be in lower
// case but other words must be capitalised: "Curtea de Argeș" is found, "curtea de Argeș" is not.
// A name without words is refused, as it would otherwise match at once.
std::optional<std::size_t> name_mentioned(const std::vector<TextToken>& tokens, std::string_view name) {
  std::vector<std::string> words;
  for (const TextPiece& p : text_pieces(name)) words.push_back(fold(p.text));
  if (words.empty() || words.size() > tokens.size()) return std::nullopt;
  for (std::size_t p = 0; p + words.size() <= tokens.size(); ++p) {
    bool match = true;
    for (std::size_t k = 0; k < words.size() && match; ++k) {
      const TextToken& t = tokens[p + k];
      match = t.folded == words[k] && (t.capitalised || is_connector(words[k]));
    }
    if (match) return p;
  }
  return std::nullopt;
}

std::vector<std::string> place_hints(const Gazetteer& g, std::string_view text, std::size_t budget) {
  const std::vector<TextToken> tokens = text_tokens(text);
  auto population = [&](std::uint32_t i) { return effective_population(g.localities[i]); };

  // 1. Big places.
  std::vector<std::uint32_t> big;
  for (std::uint32_t i = 0; i < g.localities.size(); ++i) {
    if (is_big_place(g.localities[i].kind)) big.push_back(i);
  }

  // The same place may enter several times, for instance a county seat that the text names and
  // whose county it names too. Its earliest entry decides its rank.
  std::vector<std::uint32_t> order;
  // 2. Big places the text names.
  if (!tokens.empty()) {
    std::vector<Found> found;
    for (std::uint32_t i : big) {
      if (auto p = name_mentioned(tokens, g.localities[i].name)) found.push_back({*p, i});
    }
    by_position(found);
    for (const Found& f : found) order.push_back(f.index);

    // 3. The towns of the counties the text names (the capital is no county).
    std::vector<Found> counties;
    for (std::uint32_t c = 0; c < g.counties.size(); ++c) {
      if (g.counties[c].code == kCapitalCountyCode) continue;
      if (auto p = name_mentioned(tokens, g.counties[c].name)) counties.push_back({*p, c});
    }
    by_position(counties);
    for (const Found& c : counties) {
      std::vector<std::uint32_t> towns;
      for (std::uint32_t i : big) {
        if (g.localities[i].county == c.index) towns.push_back(i);
      }
      rows_by_population(towns, population);
      order.insert(order.end(), towns.begin(), towns.end());
    }
  }

  // 4. County seats and the capital, then the other municipalities.
  std::vector<std::uint32_t> seats, municipalities;
  for (std::uint32_t i : big) {
    const PlaceKind k = g.localities[i].kind;
    // Plain towns are in neither list, so they are suggested only through the text itself.
    if (k == PlaceKind::county_seat || k == PlaceKind::capital) seats.push_back(i);
    if (k == PlaceKind::municipality) municipalities.push_back(i);
  }
  rows_by_population(seats, population);
  rows_by_population(municipalities, population);
  order.insert(order.end(), seats.begin(), seats.end());
  order.insert(order.end(), municipalities.begin(), municipalities.end());

  // 5. Names until the budget is spent.
  std::vector<std::string> out;
  // The views point at names inside g, which stay put; views into out would break when it grows.
  std::unordered_set<std::string_view> taken;
  std::size_t total = 0;
  for (std::uint32_t i : order) {
    const std::string& name = g.localities[i].name;
    if (taken.count(name) != 0) continue;
    // The 2 allows for a separator before each name but the first: "Alba Iulia" then "Arad" cost
    // 10 + 6 = 16.
    const std::size_t cost = util::utf8_length(name) + (out.empty() ? 0 : 2);
    // Stops at the first name that does not fit, even if a shorter one follows, so a less relevant
    // name never replaces a more relevant one.
    if (total + cost > budget) break;
    total += cost;
    taken.insert(name);
    out.push_back(name);
  }
  return out;
}

}  // namespace corvane::engine::places
