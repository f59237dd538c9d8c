#pragma once
// Finding the Romanian locality a caller named, from the text the language
// model passes to the place tool: often a transcript fragment with fillers,
// prepositions, place-type words, abbreviations, a county and misheard
// letters. The text is cut into candidate phrases, each phrase is matched
// phonetically against every name of the gazetteer, the matches are scored
// with the place's size and the county evidence, and a verdict is given.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/places/gazetteer.hpp"

namespace corvane::engine::places {

struct Candidate {
  std::string label;  // the phrase that matched, each word capitalised
  std::uint32_t locality = 0;
  float score = 0;
  bool approximate = false;
};

enum class Verdict : std::uint8_t { sure, probable, ambiguous, not_found };

struct SearchResult {
  std::optional<std::uint32_t> county_filter;  // from the county argument
  std::optional<std::uint32_t> query_county;   // the whole query names this county, not a locality
  std::string query;                           // trimmed
  std::vector<Candidate> candidates;           // at most 12, best first
  Verdict verdict = Verdict::not_found;
};

struct CountyMatch {
  std::uint32_t county = 0;  // county index
  float distance = 0;        // edit distance over the longer key's length
};

// The county that the words name, if any: "jud", "judet" and the like are
// ignored; a single word is also compared with each word of a county's
// name (Severin for Caraș-Severin). Ties keep the earlier county.
std::optional<CountyMatch> county_match(const std::vector<CountyRecord>& counties,
                                        const std::vector<std::string>& words);

// How a match decides whether a candidate is approximate.
enum class MatchMode : std::uint8_t {
  context = 0,  // approximate only when the phrase had unexplained words around it
  always = 1,   // always approximate
  name = 2,     // approximate when the place's plain-folded name differs from the label's, else as `context`
};

// The state one query shares among its matches.
struct CandidateContext {
  const Gazetteer* gazetteer = nullptr;
  std::string label;
  std::string label_plain;             // plain_fold of the label
  std::uint32_t unexplained = 0;       // context words that are neither a county nor a county word
  std::optional<std::uint32_t> county_filter;
  float context_penalty = 0;
  std::unordered_map<std::uint32_t, Candidate> candidates;  // the best per locality
};

// Scores one match of `locality` and keeps it when it beats the stored
// candidate of that locality. `distance` is the edit distance over the
// compared length; `alias` marks a match on a part of a big place's name;
// `extra_penalty` is 0, or 0.2 for a match found only by the county scan.
void candidate_consider(CandidateContext& ctx, std::uint32_t locality, float distance, bool alias, MatchMode mode,
                        float extra_penalty);

// Searches the gazetteer. Pure; never fails.
SearchResult locality_search(const Gazetteer& g, std::string_view query,
                             std::optional<std::string_view> county = std::nullopt);

}  // namespace corvane::engine::places
