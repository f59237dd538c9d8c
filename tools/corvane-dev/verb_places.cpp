// corvane-dev places [--judet TEXT] QUERY: the place tool's answer to QUERY
//   (a first question in the conversation).
// corvane-dev place-hints BUDGET TEXT: the place names for speech recognition,
//   one per line.
// corvane-dev gazetteer: what the embedded gazetteer holds and how long
//   reading it took.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "dev_verbs.hpp"
#include "engine/places/answer.hpp"
#include "engine/places/gazetteer.hpp"
#include "engine/places/hints.hpp"
#include "engine/places/search.hpp"

namespace {

namespace places = corvane::engine::places;

// The first argument that is not part of --judet becomes the query, so a query of several words
// must be quoted as one argument. The option may stand before or after it, and when repeated the
// last value wins.
int places_verb(const std::vector<std::string>& args) {
  std::optional<std::string> county;
  std::optional<std::string> query;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--judet" && i + 1 < args.size()) {
      county = args[++i];
    } else if (!query) {
      query = args[i];
    } else {
      // A second plain argument clears the query, and the missing query then leads to the usage
      // line.
      query.reset();
      break;
    }
  }
  if (!query) {
    std::fprintf(stderr, "usage: corvane-dev places [--judet TEXT] QUERY\n");
    return 2;
  }
  const places::Gazetteer& g = places::gazetteer_lazy();
  // The view points into county, which lives until the function returns.
  places::SearchResult r = places::locality_search(g, *query, county ? std::optional<std::string_view>(*county) : std::nullopt);
  std::printf("%s\n", places::address_answer(g, r, 0).c_str());
  return 0;
}

// Both conditions, two arguments and a fully numeric budget, are gathered in ok so that one usage
// exit serves them. The count is tested first because args[0] is read only after it.
int place_hints_verb(const std::vector<std::string>& args) {
  std::size_t budget = 0;
  std::size_t used = 0;
  bool ok = args.size() == 2;
  if (ok) {
    try {
      budget = std::stoul(args[0], &used);
      // stoul stops at the first character that is not a digit, so "12x" gives used == 2 against a
      // size of 3 and is refused. Empty or overflowing text throws instead and is caught below.
      ok = used == args[0].size();
    } catch (const std::exception&) {
      ok = false;
    }
  }
  if (!ok) {
    std::fprintf(stderr, "usage: corvane-dev place-hints BUDGET TEXT\n");
    return 2;
  }
  for (const auto& name : places::place_hints(places::gazetteer_lazy(), args[1], budget)) {
    std::printf("%s\n", name.c_str());
  }
  return 0;
}

int gazetteer_verb(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: corvane-dev gazetteer\n");
    return 2;
  }
  const places::Gazetteer& g = places::gazetteer_lazy();
  const auto ms = std::chrono::duration<double, std::milli>(places::gazetteer_lazy_build_time()).count();
  std::size_t postings = 0;
  // One counter for each kind, indexed by the enum's numeric value. The labels printed below rely
  // on that numbering, so a new or reordered kind needs this size, the format text and the
  // argument list changed together.
  std::size_t kinds[9] = {};
  // Sums the entries under each key: two keys with 1 and 3 postings print as 2 name keys and 4
  // postings.
  for (const auto& e : g.index) postings += e.postings.size();
  for (const auto& l : g.localities) ++kinds[static_cast<int>(l.kind)];
  std::printf("text: %zu bytes\n", places::gazetteer_embedded_text().size());
  std::printf("counties: %zu\n", g.counties.size());
  std::printf("localities: %zu\n", g.localities.size());
  std::printf("by kind: village %zu, commune seat %zu, component %zu, commune %zu, sector %zu, town %zu, "
              "municipality %zu, county seat %zu, capital %zu\n",
              kinds[0], kinds[1], kinds[2], kinds[3], kinds[4], kinds[5], kinds[6], kinds[7], kinds[8]);
  std::printf("name keys: %zu (%zu postings)\n", g.index.size(), postings);
  std::printf("build time: %.1f ms\n", ms);
  return 0;
}

// The verbs here sit outside corvane::dev, hence the qualified type name.
const corvane::dev::DevVerb reg_places{"places", "places [--judet TEXT] QUERY: the place tool's answer", places_verb};
const corvane::dev::DevVerb reg_hints{"place-hints", "place-hints BUDGET TEXT: place names for speech recognition",
                                      place_hints_verb};
const corvane::dev::DevVerb reg_gazetteer{"gazetteer", "gazetteer: counts and build time of the embedded gazetteer",
                                          gazetteer_verb};

}  // namespace
