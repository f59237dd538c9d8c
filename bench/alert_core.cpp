// The alert core's work at the end of a call, on a real database file: a
// raise of a problem already announced, with a stored state of 50 keys
// (target 1 ms: the end of a call never waits longer), building an alert
// text (target 20 µs) and saving the 50-key state (target 2 ms).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "alerts/core.hpp"
#include "alerts/texts.hpp"
#include "db/access.hpp"
#include "db/module_keys.hpp"
#include "db/open.hpp"
#include "app/app_state.hpp"
#include "platform/secret_store_memory.hpp"
#include "secrets/vault.hpp"

namespace {

using namespace corvane;

struct BenchApp {
  std::filesystem::path dir;
  std::shared_ptr<AppState> state;
  BenchApp() {
    dir = std::filesystem::temp_directory_path() / ("corvane-bench-alerts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto conn = db::db_open_file((dir / "corvane.sqlite").string());
    SecretVault vault = secret_vault_with_store(std::make_shared<MemorySecretStore>());
    state = std::move(app_state_new(std::move(conn).value(), DataDirs{}, vault)).value();
  }
  ~BenchApp() {
    state.reset();
    std::filesystem::remove_all(dir);
  }
};

alerts::Throttle fifty_keys(std::int64_t now_ms) {
  alerts::Throttle t;
  for (int i = 0; i < 50; ++i) {
    t.entries["Failure|provider" + std::to_string(i) + "|Key"] = alerts::Entry{AlertClass::failure, now_ms, 3};
  }
  return t;
}

void BM_AlertRaiseThrottled(benchmark::State& state) {
  BenchApp b;
  (void)db::db_telegram_chat_set(*b.state->db, alerts::TelegramChat{2222, "Ana Pop"});
  (void)db::db_alerts_throttle_set(*b.state->db, fifty_keys(alerts::alert_now_ms(*b.state)));
  alerts::AlertEvent e;
  e.provider = "provider7";
  e.cause = alerts::AlertCause::key;
  e.detail = "Invalid credentials.";
  for (auto _ : state) benchmark::DoNotOptimize(alerts::alert_raise(*b.state, e));
}
BENCHMARK(BM_AlertRaiseThrottled)->Unit(benchmark::kMicrosecond);

void BM_AlertTextBuild(benchmark::State& state) {
  ui_language_set(UiLanguage::En);
  alerts::AlertEvent e;
  e.provider = "deepgram";
  e.stage = 0;
  e.cause = alerts::AlertCause::key;
  e.detail = "Invalid credentials.";
  for (auto _ : state) benchmark::DoNotOptimize(alerts::alert_text_build(e, 5, true));
}
BENCHMARK(BM_AlertTextBuild)->Unit(benchmark::kMicrosecond);

void BM_ThrottleSave(benchmark::State& state) {
  BenchApp b;
  alerts::Throttle t = fifty_keys(1'767'225'600'000);
  std::uint32_t n = 0;
  for (auto _ : state) {
    t.entries.begin()->second.affected = ++n;  // a change, as every save has
    benchmark::DoNotOptimize(db::db_alerts_throttle_set(*b.state->db, t));
  }
}
BENCHMARK(BM_ThrottleSave)->Unit(benchmark::kMicrosecond);

}  // namespace
