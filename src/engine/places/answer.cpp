#include "engine/places/answer.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/places/words.hpp"
#include "util/text.hpp"

namespace corvane::engine::places {
namespace {

constexpr std::uint16_t kCapitalCountyCode = 40;

constexpr std::string_view kAskedBefore =
    "Ai mai întrebat o dată: nu repeta aceeași întrebare. Dacă localitatea e necesară, roagă clientul s-o spună "
    "pe litere sau să spună cel mai apropiat oraș mare; altfel mergi mai departe cu ce ai.";

bool in_capital(PlaceKind k) { return k == PlaceKind::sector || k == PlaceKind::capital; }

std::string county_text(const CountyRecord& c) { return "județul " + c.name; }


}  // namespace

std::string locality_line(const Gazetteer& g, std::uint32_t locality) {
  const LocalityRecord& l = g.localities.at(locality);
  const CountyRecord& county = g.counties[l.county];
  const LocalityRecord* parent = l.parent ? &g.localities[*l.parent] : nullptr;
  const std::string parent_name = parent ? parent->name : std::string();
  std::optional<PlaceKind> parent_kind;
  if (parent) parent_kind = parent->kind;
  auto genitive = [&] {
    if (parent_kind == PlaceKind::commune) return "comunei";
    if (parent_kind == PlaceKind::town) return "orașului";
    return "municipiului";
  };
  switch (l.kind) {
    case PlaceKind::commune_seat:
      return fmt::format("{} — sat, reședința comunei {}, {}", l.name, parent_name, county_text(county));
    case PlaceKind::component:
      return fmt::format("{} — localitate a {} {}, {}", l.name, genitive(), parent_name, county_text(county));
    case PlaceKind::commune:
      return fmt::format("{} — comună, {}", l.name, county_text(county));
    case PlaceKind::sector:
      return fmt::format("{} — sector al municipiului București", l.name);
    case PlaceKind::town:
      return fmt::format("{} — oraș, {}", l.name, county_text(county));
    case PlaceKind::municipality:
      return fmt::format("{} — municipiu, {}", l.name, county_text(county));
    case PlaceKind::county_seat:
      return fmt::format("{} — municipiu, reședința județului {}", l.name, county.name);
    case PlaceKind::capital:
      return fmt::format("{} — capitala (municipiul București; nu are județ, are sectoarele 1–6)", l.name);
    case PlaceKind::village:
      break;
  }
  if (parent_kind == PlaceKind::commune) {
    return fmt::format("{} — sat, comuna {}, {}", l.name, parent_name, county_text(county));
  }
  return fmt::format("{} — sat al {} {}, {}", l.name, parent_kind == PlaceKind::town ? "orașului" : "municipiului",
                     parent_name, county_text(county));
}

std::string locality_short_name(const Gazetteer& g, std::uint32_t locality) {
  const LocalityRecord& l = g.localities.at(locality);
  if (l.kind == PlaceKind::sector) return "București, " + place_lower(l.name);
  if (l.kind == PlaceKind::capital) return l.name;
  const CountyRecord& county = g.counties[l.county];
  if (county.code == kCapitalCountyCode) return l.name + ", municipiul București";
  return l.name + ", " + county_text(county);
}

std::vector<std::uint32_t> distinct_candidates(const Gazetteer& g, const SearchResult& r, bool skip_first) {
  std::vector<std::uint32_t> kept;
  std::vector<std::string> kept_folds;
  for (const Candidate& c : r.candidates) {
    const LocalityRecord& l = g.localities.at(c.locality);
    std::string f = fold(l.name);
    bool seen = false;
    for (std::size_t i = 0; i < kept.size() && !seen; ++i) {
      seen = kept_folds[i] == f && g.localities[kept[i]].county == l.county;
    }
    if (seen) continue;
    kept.push_back(c.locality);
    kept_folds.push_back(std::move(f));
  }
  if (skip_first && !kept.empty()) kept.erase(kept.begin());
  return kept;
}

std::string join_or(const std::vector<std::string>& items) {
  if (items.empty()) return {};
  if (items.size() == 1) return items.front();
  std::string out;
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out + " sau " + items.back();
}

std::string address_answer(const Gazetteer& g, const SearchResult& r, std::uint32_t asked_before) {
  std::string heard = r.query;
  if (!r.candidates.empty() && whitespace_word_count(r.query) > 4) heard = r.candidates.front().label;

  switch (r.verdict) {
    case Verdict::sure: {
      const Candidate& top = r.candidates.front();
      const LocalityRecord& l = g.localities.at(top.locality);
      std::string out = fmt::format("REZULTAT: sigur. {}.\n", locality_line(g, top.locality));
      if (in_capital(l.kind)) {
        out += "Bucureștiul nu are județ: nu întreba de județ (cel mult sectorul, dacă adresa îl cere).";
      } else {
        out += fmt::format("Județul este {}: nu-l mai întreba.", g.counties[l.county].name);
      }
      if (top.approximate) {
        out += fmt::format("\nS-a auzit „{}”: confirmă scurt numele corect în replica ta („{}, da?”) și mergi mai departe.",
                           heard, locality_short_name(g, top.locality));
      }
      return out;
    }
    case Verdict::probable: {
      const Candidate& top = r.candidates.front();
      const LocalityRecord& l = g.localities.at(top.locality);
      std::string out =
          fmt::format("REZULTAT: probabil. S-a auzit „{}”; cel mai probabil: {}.\n", heard, locality_line(g, top.locality));
      const std::string question = in_capital(l.kind)
                                       ? std::string("Vă aflați în București?")
                                       : fmt::format("Vă aflați în {}?", locality_short_name(g, top.locality));
      out += fmt::format("Întreabă doar atât: „{}” Nu cere județul.\n", question);
      std::vector<std::uint32_t> others = distinct_candidates(g, r, true);
      if (others.size() > 2) others.resize(2);
      std::vector<std::string> names;
      for (std::uint32_t i : others) names.push_back(locality_short_name(g, i));
      if (!names.empty()) {
        out += fmt::format("Dacă spune nu, întreabă dacă e {}; altfel roagă-l să spună localitatea pe litere.", join_or(names));
      } else {
        out += "Dacă spune nu, roagă-l să spună localitatea pe litere.";
      }
      return out;
    }
    case Verdict::ambiguous: {
      const Candidate& top = r.candidates.front();
      std::vector<std::uint32_t> rows = distinct_candidates(g, r, false);
      if (rows.size() > 3) rows.resize(3);
      std::stable_sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) {
        return size_score(g.localities[a]) > size_score(g.localities[b]);
      });
      std::string lines;
      for (std::uint32_t i : rows) {
        if (!lines.empty()) lines += "\n";
        lines += "- " + locality_line(g, i);
      }
      std::string out = fmt::format("REZULTAT: ambiguu. Pentru „{}” se potrivesc:\n{}\n", heard, lines);
      if (r.county_filter && *r.county_filter != g.localities[top.locality].county) {
        out += fmt::format("În județul {} nu am găsit o localitate cu acest nume. ", g.counties[*r.county_filter].name);
      }
      if (asked_before > 0) return out + std::string(kAskedBefore);
      bool same_name = rows.size() >= 2;
      for (std::size_t i = 1; i < rows.size() && same_name; ++i) {
        same_name = plain_fold(g.localities[rows[i]].name) == plain_fold(g.localities[rows[0]].name);
      }
      std::string question;
      if (same_name) {
        std::vector<std::string> counties;
        for (std::uint32_t i : rows) counties.push_back(g.counties[g.localities[i].county].name);
        question = fmt::format("Am înțeles {} — în ce județ: {}?", g.localities[rows[0]].name, join_or(counties));
      } else {
        std::vector<std::string> names;
        for (std::uint32_t i : rows) names.push_back(locality_short_name(g, i));
        question = fmt::format("Am înțeles „{}” — e {}?", heard, join_or(names));
      }
      return out + fmt::format("Spune-i ce ai auzit și întreabă o singură dată: „{}”", question);
    }
    case Verdict::not_found:
      break;
  }
  if (r.query_county) {
    const std::string& county = g.counties.at(*r.query_county).name;
    return fmt::format(
        "REZULTAT: negăsit. „{}” pare a fi județul {}, nu o localitate: întreabă localitatea din județul {}.", heard,
        county, county);
  }
  std::string out = fmt::format("REZULTAT: negăsit. Nicio localitate din România nu se potrivește cu „{}”.\n", heard);
  if (asked_before > 0) return out + std::string(kAskedBefore);
  return out + fmt::format(
                   "Spune-i ce ai auzit și roagă-l să repete: „Am înțeles «{}» — puteți repeta localitatea?” Dacă "
                   "nici a doua oară nu se găsește, cere-o pe litere.",
                   heard);
}

}  // namespace corvane::engine::places
