// Cost of the small utilities called on every log line and display.
#include <benchmark/benchmark.h>

#include "base/log.hpp"
#include "timezone/timezone.hpp"
#include "util/datetime.hpp"
#include "util/ids.hpp"
#include "util/mask.hpp"

namespace {

// Each benchmark calls one helper in a tight loop and shares nothing with the others. Where a
// helper returns a value, DoNotOptimize takes it, so that the compiler cannot drop the call as
// unused.
void BM_PhoneMaskRomanian(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvane::phone_mask("+40 722 123 456"));
}
BENCHMARK(BM_PhoneMaskRomanian);

void BM_PhoneMaskShort(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvane::phone_mask("1234"));
}
BENCHMARK(BM_PhoneMaskShort);

void BM_SecretMask(benchmark::State& state) {
  // Built outside the loop, so only the masking is timed. The key is 133 bytes but 132 characters,
  // because "ș" near its end takes two bytes.
  const std::string key = "sk-proj-" + std::string(120, 'a') + "ș9xQ";
  for (auto _ : state) benchmark::DoNotOptimize(corvane::secret_mask(key));
}
BENCHMARK(BM_SecretMask);

void BM_FormatDatetimeLocal(benchmark::State& state) {
  std::int64_t ms = 1752580800000;
  // The instant moves on by one millisecond per call, so no two calls of a run format the same
  // input.
  for (auto _ : state) benchmark::DoNotOptimize(corvane::format_datetime_local(ms++, 180));
}
BENCHMARK(BM_FormatDatetimeLocal);

void BM_Base62Encode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvane::base62_encode());
}
BENCHMARK(BM_Base62Encode);

void BM_UuidV4Text(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvane::uuid_v4_text());
}
BENCHMARK(BM_UuidV4Text);

void BM_TimezoneResolveChosen(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvane::timezone_resolve("Europe/Bucharest", std::nullopt));
}
BENCHMARK(BM_TimezoneResolveChosen);

// A record rejected by its level: the price of a debug line left in hot code.
void BM_LogRejectedByLevel(benchmark::State& state) {
  for (auto _ : state) corvane::log::debug("engine/session", "cadru {}", 42);
}
BENCHMARK(BM_LogRejectedByLevel);

}  // namespace
