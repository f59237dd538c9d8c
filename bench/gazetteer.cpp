// The gazetteer of Romanian localities: reading the embedded text, locality
// searches of a short name and of a long transcript, and the place hints.
// Targets: build < 100 ms, a long search well under 50 ms.
#include <benchmark/benchmark.h>

#include "engine/places/gazetteer.hpp"
#include "engine/places/hints.hpp"
#include "engine/places/search.hpp"

namespace places = corvane::engine::places;

namespace {

void BM_GazetteerBuild(benchmark::State& state) {
  const std::string_view text = places::gazetteer_embedded_text();
  for (auto _ : state) {
    places::Gazetteer g = places::gazetteer_build(text);
    benchmark::DoNotOptimize(g.localities.data());
  }
}
BENCHMARK(BM_GazetteerBuild)->Unit(benchmark::kMillisecond);

void BM_LocalitySearchShort(benchmark::State& state) {
  const places::Gazetteer& g = places::gazetteer_lazy();
  for (auto _ : state) {
    places::SearchResult r = places::locality_search(g, "Tg Mures");
    benchmark::DoNotOptimize(r.candidates.data());
  }
}
BENCHMARK(BM_LocalitySearchShort)->Unit(benchmark::kMillisecond);

void BM_LocalitySearchLong(benchmark::State& state) {
  const places::Gazetteer& g = places::gazetteer_lazy();
  // Twenty words: fillers, a village and its county.
  const char* transcript =
      "alo bună ziua am nevoie urgent de taxi eu stau în satul Bodrogu Vechi județul Arad vă rog frumos "
      "mulțumesc";
  for (auto _ : state) {
    places::SearchResult r = places::locality_search(g, transcript);
    benchmark::DoNotOptimize(r.candidates.data());
  }
}
BENCHMARK(BM_LocalitySearchLong)->Unit(benchmark::kMillisecond);

void BM_PlaceHints(benchmark::State& state) {
  const places::Gazetteer& g = places::gazetteer_lazy();
  const char* text = "Programări la sediile din Cluj-Napoca, Târgu Mureș și județul Mehedinți.";
  for (auto _ : state) {
    auto hints = places::place_hints(g, text, 400);
    benchmark::DoNotOptimize(hints.data());
  }
}
BENCHMARK(BM_PlaceHints)->Unit(benchmark::kMicrosecond);

}  // namespace
