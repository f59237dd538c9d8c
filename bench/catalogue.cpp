// Cost of choosing and filling a localised text.
#include <benchmark/benchmark.h>

#include "base/app_error.hpp"

static void BM_TextPickAndFill(benchmark::State& state) {
  for (auto _ : state) {
    auto e = corvane::app_error_db("disk I/O error");
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_TextPickAndFill);
