/*
 * Turns a caller's words into ranked localities and a verdict. locality_search drops request
 * words, expands abbreviations, and tries runs of up to four neighbouring terms as a name against
 * the whole index. Matches go to candidate_consider, which scores them and keeps the best per
 * locality in the shared CandidateContext; the label, unexplained count and penalty there must be
 * set for a phrase before its matches are considered. county_match reads the county argument, the
 * words beside a phrase, and finally the query as a whole. The verdict depends on how far the best
 * candidate leads those in other counties.
 */
#include "engine/places/search.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/places/distance.hpp"
#include "engine/places/words.hpp"
#include "util/text.hpp"

namespace corvane::engine::places {
namespace {

constexpr std::size_t kMaxCandidates = 12;
constexpr std::size_t kMaxPhraseTerms = 4;

template <std::size_t N>
bool in_list(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Prepositions and place-type words: dropped, and the next name word is
// marked as the likely start of a place name.
constexpr std::array<std::string_view, 20> kMarkerWords = {
    "la",  "in",  "pe",       "din",        "spre",       "langa", "catre",   "mun",  "municipiu", "municipiul",
    "oras", "orasul", "com",  "comuna",     "sat",        "satul", "loc",     "localitate", "localitatea", "zona"};

// The caller speaking of themselves.
constexpr std::array<std::string_view, 7> kSpeakerWords = {"ma", "eu", "sunt", "suntem", "aflu", "aici", "stau"};

// Words of a request that are never part of a place name.
constexpr std::array<std::string_view, 58> kFillerWords = {
    "am",      "ai",    "avem",  "aveti",  "are",     "si",    "nevoie",   "vreau",  "vrem",   "as",
    "dori",    "doresc", "dorim", "va",    "rog",     "ziua",  "seara",    "acum",   "o",      "un",
    "ca",      "cred",  "ar",    "fi",     "trebui",  "acolo", "este",     "e",      "deci",   "da",
    "nu",      "bine",  "salut", "alo",    "undeva",  "aproape", "problema", "strada", "str",   "nr",
    "numar",   "numarul", "ajutor", "urgent", "ne",   "sa",    "se",       "mi",     "mie",    "imi",
    "tot",     "doar",  "foarte", "cineva", "veniti", "puteti", "multumesc", "pentru"};

// Words that may stand beside a county name without being unexplained.
constexpr std::array<std::string_view, 4> kCountyWords = {"de", "jud", "judet", "judetul"};

// Words that only say "county" and are ignored by the county match.
constexpr std::array<std::string_view, 4> kNotCountyWords = {"jud", "jude", "judet", "judetul"};

// The expansion keeps its diacritics because phonetic_code gives â a letter of its own: "târgu"
// becomes "tyrgu", while "targu" would stay "targu".
struct Abbreviation {
  std::string_view folded;
  std::string_view expansion;
};
constexpr std::array<Abbreviation, 8> kAbbreviations = {{
    {"tg", "târgu"},
    {"sf", "sfântu"},
    {"sfant", "sfântu"},
    {"sfintu", "sfântu"},
    {"rm", "râmnicu"},
    {"dr", "drobeta"},
    {"cmp", "câmpulung"},
    {"cimpulung", "câmpulung"},
}};

struct Term {
  std::string text;
  std::string folded;
  // Goes up at punctuation and at each dropped word, so terms with equal numbers were spoken
  // without a break.
  std::size_t group = 0;
  // Likely start of a place name: the term follows a marker word or, when the query has no marked
  // term, begins the query or follows punctuation.
  bool marked = false;
  bool starts = false;
};


std::vector<std::string> texts_of(const std::vector<const Term*>& terms) {
  std::vector<std::string> out;
  out.reserve(terms.size());
  for (const Term* t : terms) out.push_back(t->text);
  return out;
}

}  // namespace

std::optional<CountyMatch> county_match(const std::vector<CountyRecord>& counties,
                                        const std::vector<std::string>& words) {
  std::vector<std::string> kept;
  for (const auto& w : words) {
    if (!in_list(kNotCountyWords, fold(w))) kept.push_back(w);
  }
  if (kept.empty()) return std::nullopt;
  const std::string key = name_key(kept);
  // Keys under three letters would come close to too many names.
  if (key.size() < 3) return std::nullopt;
  std::optional<CountyMatch> best;
  auto try_key = [&](std::uint32_t county, std::string_view c) {
    const float longest = static_cast<float>(std::max(key.size(), c.size()));
    // The limit and the result use the same length: for keys of at most 8 letters the limit is
    // 2.4, and a cost of 1.2 is reported as 0.15.
    KeyDistance d = key_distance(key, c, longest * 0.3f, false);
    if (!d.within) return;
    const float normalised = d.distance / longest;
    if (!best || normalised < best->distance) best = CountyMatch{county, normalised};
  };
  for (std::uint32_t i = 0; i < counties.size(); ++i) {
    try_key(i, counties[i].key);
    // Several words are compared only with the full county name; a lone word may also be one part
    // of it, unless that part's key has three letters or fewer.
    if (kept.size() == 1) {
      for (const auto& wk : counties[i].word_keys) {
        if (wk.size() > 3) try_key(i, wk);
      }
    }
  }
  return best;
}

void candidate_consider(CandidateContext& ctx, std::uint32_t locality, float distance, bool alias, MatchMode mode,
                        float extra_penalty) {
  const Gazetteer& g = *ctx.gazetteer;
  const LocalityRecord& l = g.localities.at(locality);
  bool approximate = false;
  switch (mode) {
    case MatchMode::context:
      approximate = ctx.unexplained != 0;
      break;
    case MatchMode::always:
      approximate = true;
      break;
    case MatchMode::name:
      // An exact spelling still counts as approximate when words around the phrase remain
      // unexplained.
      approximate = plain_fold(l.name) != ctx.label_plain || ctx.unexplained != 0;
      break;
  }
  // Example: distance 0.1, a county other than the filter, and one unexplained word give 0.9 - 0.3
  // - 0.1 = 0.5 before the size score. The unexplained word also makes the match approximate, so
  // the 0.06 bonus is not added.
  float base = 1.0f - distance;
  if (alias) base -= 0.1f;
  base -= extra_penalty;
  if (ctx.county_filter && *ctx.county_filter != l.county) base -= 0.3f;
  float score = base - ctx.context_penalty + size_score(l);
  if (!approximate && !alias) score += 0.06f;
  auto it = ctx.candidates.find(locality);
  // On equal scores the earlier match stays, together with its label.
  if (it != ctx.candidates.end() && it->second.score >= score) return;
  ctx.candidates[locality] = Candidate{ctx.label, locality, score, approximate};
}

SearchResult locality_search(const Gazetteer& g, std::string_view query, std::optional<std::string_view> county) {
  SearchResult result;
  result.query = std::string(util::trim(query));
  // Counted before any word is dropped. In a long query only terms of the phrase's own group count
  // as context, and a phrase with an unmarked start is penalised.
  const bool long_query = whitespace_word_count(query) > 4;

  // 1-2. Words, and the terms that may name a place.
  std::vector<TextPiece> pieces = text_pieces(query);
  std::vector<std::string> words;
  std::vector<std::string> folded;
  words.reserve(pieces.size());
  for (const auto& p : pieces) {
    words.push_back(place_lower(p.text));
    folded.push_back(fold(words.back()));
  }
  std::vector<Term> terms;
  std::size_t group = 0;
  bool pending_mark = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (pieces[i].after_punct) ++group;
    const std::string& f = folded[i];
    // "satul" is normally a dropped marker, but before a generic word it belongs to the name:
    // "satul mare" keeps both words.
    const bool name_word =
        (f == "satul" && i + 1 < words.size() && is_generic_place_word(folded[i + 1])) || f == "satu";
    if (!name_word && in_list(kMarkerWords, f)) {
      ++group;
      // The mark waits for the next kept term. A filler or speaker word in between cancels it, so
      // in "in strada X" the X is not marked.
      pending_mark = true;
      continue;
    }
    if (!name_word && (in_list(kSpeakerWords, f) || in_list(kFillerWords, f))) {
      ++group;
      pending_mark = false;
      continue;
    }
    Term t;
    t.text = words[i];
    for (const auto& a : kAbbreviations) {
      if (a.folded == f) t.text = std::string(a.expansion);
    }
    t.folded = fold(t.text);
    t.group = group;
    t.marked = pending_mark;
    pending_mark = false;
    t.starts = i == 0 || pieces[i].after_punct;
    terms.push_back(std::move(t));
  }
  const bool any_marked = std::any_of(terms.begin(), terms.end(), [](const Term& t) { return t.marked; });
  if (!any_marked) {
    for (auto& t : terms) t.marked = t.starts;
  }

  // 3. Which terms take part.
  std::vector<std::size_t> selected;
  if (terms.size() < 9) {
    for (std::size_t i = 0; i < terms.size(); ++i) selected.push_back(i);
  } else if (long_query && any_marked) {
    // Keeps each marked term with the three after it, which is the longest phrase tried, and the
    // last four terms. With 12 terms and only term 2 marked, terms 2 to 5 and 8 to 11 take part.
    for (std::size_t i = 0; i < terms.size(); ++i) {
      bool take = terms[i].marked || i + 4 >= terms.size();
      for (std::size_t k = 1; k <= 3 && k <= i && !take; ++k) take = terms[i - k].marked;
      if (take) selected.push_back(i);
    }
    if (selected.size() > 12) selected.erase(selected.begin(), selected.end() - 12);
  } else {
    for (std::size_t i = terms.size() > 8 ? terms.size() - 8 : 0; i < terms.size(); ++i) selected.push_back(i);
  }

  // 4. The county argument.
  if (county) {
    // A county that is not recognised leaves the filter empty, and the search goes on without it.
    if (auto m = county_match(g.counties, place_words(*county)); m && m->distance <= 0.34f) {
      result.county_filter = m->county;
    }
  }

  CandidateContext ctx;
  ctx.gazetteer = &g;
  ctx.county_filter = result.county_filter;

  // 5. Every phrase of up to four consecutive terms.
  std::vector<NameMatch> matches;
  for (std::size_t s = 0; s < selected.size(); ++s) {
    for (std::size_t e = s + 1; e <= s + kMaxPhraseTerms && e <= selected.size(); ++e) {
      bool consecutive = true;
      // The selection may skip terms, and a phrase must not join words across such a gap. Words
      // dropped in step 1 leave no gap, so the terms on either side of a filler can still form a
      // phrase.
      for (std::size_t k = s + 1; k < e; ++k) consecutive = consecutive && selected[k] == selected[k - 1] + 1;
      if (!consecutive) continue;
      const Term& first = terms[selected[s]];
      const Term& last = terms[selected[e - 1]];

      // 5.1-5.2 Context, and the county it names.
      std::vector<const Term*> before, after, before_f, after_f;
      for (std::size_t k = 0; k < s; ++k) before.push_back(&terms[selected[k]]);
      for (std::size_t k = e; k < selected.size(); ++k) after.push_back(&terms[selected[k]]);
      for (const Term* t : before) {
        if (!long_query || t->group == first.group) before_f.push_back(t);
      }
      for (const Term* t : after) {
        if (!long_query || t->group == last.group) after_f.push_back(t);
      }
      std::optional<std::uint32_t> phrase_county = result.county_filter;
      std::uint32_t unexplained = 0;
      // A side that names a county adds nothing to `unexplained`; otherwise each of its filtered
      // terms except the county words does. The whole side is tried first, then the filtered part.
      // The county argument takes precedence, then the words before the phrase, then those after,
      // so the order of the two calls matters.
      auto weigh_side = [&](const std::vector<const Term*>& side, const std::vector<const Term*>& filtered) {
        if (side.empty()) return;
        std::optional<CountyMatch> m = county_match(g.counties, texts_of(side));
        if (!m && !filtered.empty()) m = county_match(g.counties, texts_of(filtered));
        if (m && m->distance <= 0.3f) {
          if (!phrase_county) phrase_county = m->county;
          return;
        }
        for (const Term* t : filtered) {
          if (!in_list(kCountyWords, t->folded)) ++unexplained;
        }
      };
      weigh_side(before, before_f);
      weigh_side(after, after_f);

      // 5.3-5.5 Penalty, key and label.
      float penalty = (long_query && !first.marked) ? 0.15f : 0.0f;
      penalty += 0.1f * static_cast<float>(unexplained);
      std::vector<std::string> phrase;
      for (std::size_t k = s; k < e; ++k) phrase.push_back(terms[selected[k]].text);
      const std::string key = name_key(phrase);
      if (key.size() < 3) continue;
      std::string label;
      for (const auto& w : phrase) {
        if (!label.empty()) label.push_back(' ');
        label += capitalise_first(w);
      }
      ctx.label = label;
      ctx.label_plain = plain_fold(label);
      ctx.unexplained = unexplained;
      ctx.context_penalty = penalty;

      // 5.6 Every name of the index.
      matches.clear();
      name_index_matches(g.index, g.index_scan, key, matches);
      for (const NameMatch& m : matches) {
        const NameIndexEntry& entry = g.index[m.entry];
        const float longest = static_cast<float>(std::max(key.size(), entry.key.size()));
        for (const NamePosting& p : entry.postings) {
          // The 0.3 here is compared with the raw edit cost, not with the ratio handed on as the
          // distance.
          const MatchMode mode = p.alias ? (m.distance > 0.3f ? MatchMode::always : MatchMode::context) : MatchMode::name;
          candidate_consider(ctx, p.locality, m.distance / longest, p.alias, mode, 0.0f);
        }
      }

      // 5.7 The end of longer names in the county the caller gave.
      if (phrase_county && key.size() != 3) {
        const float len = static_cast<float>(key.size());
        for (std::uint32_t i : g.county_localities[*phrase_county]) {
          const LocalityRecord& l = g.localities[i];
          if (l.key.size() <= key.size()) continue;
          KeyDistance d = key_distance(key, l.key, len * 0.3f, true);
          if (d.within) candidate_consider(ctx, i, d.distance / len, false, MatchMode::always, 0.2f);
        }
      }
    }
  }

  // 7. Ranking.
  std::vector<Candidate> ranked;
  ranked.reserve(ctx.candidates.size());
  for (auto& [_, c] : ctx.candidates) ranked.push_back(std::move(c));
  std::sort(ranked.begin(), ranked.end(), [](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    // The map has no fixed order, so equal scores need this second criterion to rank the same way
    // each time.
    return a.locality < b.locality;
  });

  // 8. A query that names a county rather than a locality.
  std::vector<std::string> selected_texts;
  for (std::size_t i : selected) selected_texts.push_back(terms[i].text);
  if (auto m = county_match(g.counties, selected_texts); m && m->distance <= 0.15f) {
    const bool small_best = !ranked.empty() && g.localities[ranked.front().locality].kind <= PlaceKind::commune;
    // A county reading gives way to a best candidate above commune size. It beats a smaller one
    // only if the county fits almost exactly or that candidate is approximate. The early return
    // leaves `candidates` empty.
    if (ranked.empty() || (small_best && (m->distance < 0.01f || ranked.front().approximate))) {
      result.query_county = m->county;
      result.verdict = Verdict::not_found;
      return result;
    }
  }

  // 9. Verdict.
  if (ranked.empty()) {
    result.verdict = Verdict::not_found;
  } else {
    const Candidate& top = ranked.front();
    const LocalityRecord& tl = g.localities[top.locality];
    std::vector<const Candidate*> rivals;
    for (std::size_t i = 1; i < ranked.size(); ++i) {
      // Places in the top candidate's own county never count as rivals, however close their scores
      // are.
      if (ranked[i].score >= top.score - 0.1f && g.localities[ranked[i].locality].county != tl.county) {
        rivals.push_back(&ranked[i]);
      }
    }
    // The best candidate won in spite of the 0.3 deduction for the wrong county, so the caller's
    // two statements conflict.
    if (result.county_filter && *result.county_filter != tl.county) {
      result.verdict = Verdict::ambiguous;
    } else if (rivals.empty()) {
      result.verdict = Verdict::sure;
    } else if (!top.approximate) {
      std::vector<const Candidate*> exact;
      for (const Candidate* r : rivals) {
        if (!r->approximate) exact.push_back(r);
      }
      if (exact.empty()) {
        // With only approximate rivals an exact match is sure, unless it is a small place and one
        // of the rivals is bigger.
        const bool bigger_rival = std::any_of(rivals.begin(), rivals.end(), [&](const Candidate* r) {
          return size_score(g.localities[r->locality]) > size_score(tl);
        });
        result.verdict = (tl.kind <= PlaceKind::commune && bigger_rival) ? Verdict::probable : Verdict::sure;
      } else {
        const bool all_small = std::all_of(exact.begin(), exact.end(), [&](const Candidate* r) {
          return g.localities[r->locality].kind <= PlaceKind::commune;
        });
        if (tl.kind >= PlaceKind::sector && all_small) {
          result.verdict = Verdict::sure;
        } else {
          // The rivals keep the ranking order, so the front one is the strongest. They all lie
          // within 0.1 of the top, so "probable" is left for gaps from 0.09 to 0.1; a gap of 0.08
          // is ambiguous.
          result.verdict = top.score - exact.front()->score < 0.09f ? Verdict::ambiguous : Verdict::probable;
        }
      }
    } else {
      result.verdict = top.score - rivals.front()->score < 0.03f ? Verdict::ambiguous : Verdict::probable;
    }
  }

  // 10. The best twelve.
  if (ranked.size() > kMaxCandidates) ranked.resize(kMaxCandidates);
  result.candidates = std::move(ranked);
  return result;
}

}  // namespace corvane::engine::places
