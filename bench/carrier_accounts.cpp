// The carrier accounts' local work on a real database file: removing 10,000
// Telnyx numbers with their saved settings under one hold of the lock
// (target 200 ms), and one number update that needs no carrier (a stream
// number's fallback number; target 2 ms).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "db/module_keys.hpp"
#include "db/numbers.hpp"
#include "db/open.hpp"
#include "db/settings.hpp"
#include "app/app_state.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/runtime_spawner.hpp"
#include "platform/secret_store_memory.hpp"
#include "runtime/runtime.hpp"
#include "secrets/vault.hpp"
#include "telephony/carrier_removal.hpp"
#include "telephony/sip/store.hpp"

namespace {

using namespace corvane;

// Sets up a database file, an AppState over it and a runtime attached to the App. The directory
// name ends in the process id, so two runs at the same time do not open the same database file.
struct BenchApp {
  std::filesystem::path dir;
  std::shared_ptr<AppState> state;
  runtime::Runtime rt{runtime::RuntimeOptions{2, 2, nullptr}};
  App app;
  BenchApp() {
    dir = std::filesystem::temp_directory_path() / ("corvane-bench-accounts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto conn = db::db_open_file((dir / "corvane.sqlite").string());
    SecretVault vault = secret_vault_with_store(std::make_shared<MemorySecretStore>());
    state = std::move(app_state_new(std::move(conn).value(), DataDirs{}, vault)).value();
    app.state = state;
    commands::app_runtime_attach(app, rt);
  }
  ~BenchApp() {
    // The order matters: the runtime is stopped before the state is released and the directory is
    // deleted.
    rt.shutdown();
    state.reset();
    std::filesystem::remove_all(dir);
  }
};

void BM_RemoveAll(benchmark::State& state) {
  BenchApp b;
  const int n = static_cast<int>(state.range(0));
  auto account = sip::db_sip_account_insert_carrier(*b.state->db, SipAccountKind::telnyx, sip::SipConfig{});
  if (!account) {
    state.SkipWithError(account.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    // A removal takes the numbers out of the database, so each pass seeds a new set with the clock
    // stopped.
    std::vector<numbers::NumberRecord> numbers;
    {
      // The lock is held only to the end of this block, since the timed removal is handed the
      // database and not a held connection. One transaction spans the three writes of each number,
      // 30,000 calls for n = 10000, which spares a commit per row.
      auto g = b.state->db->lock();
      (void)g->conn().execute("BEGIN");
      for (int i = 0; i < n; ++i) {
        const std::string sid = "tx" + std::to_string(i);
        // The base keeps the number at a fixed width: i = 0 gives +13125000000 and i = 9999 gives
        // +13125009999.
        auto number = db::numbers_import(g->conn(), NumberProvider::telnyx, sid, "+1312" + std::to_string(5000000 + i),
                                         "", account->id);
        if (!number) {
          state.SkipWithError(number.error().message.c_str());
          return;
        }
        (void)db::settings_private_put(g->conn(), db::keys::telnyx_prev_connection_key(sid), "\"OLD\"");
        (void)db::settings_private_put(g->conn(), db::keys::telnyx_failover_key(sid), "true");
        numbers.push_back(std::move(number).value());
      }
      (void)g->conn().execute("COMMIT");
    }
    state.ResumeTiming();
    Status removed = telephony::db_telnyx_remove_all(*b.state->db, numbers, std::nullopt);
    if (!removed) state.SkipWithError(removed.error().message.c_str());
  }
}
// The count is fixed because the library would choose it from the timed part alone, without regard
// to the slow seeding.
BENCHMARK(BM_RemoveAll)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NumberUpdateLocal(benchmark::State& state) {
  BenchApp b;
  // The guard ends with the lambda, so the lock is free again when command_run works on the same
  // database.
  auto number = [&] {
    auto g = b.state->db->lock();
    return db::numbers_import_twilio(g->conn(), "PN0001", "+13125550100", "Desk");
  }();
  if (!number) {
    state.SkipWithError(number.error().message.c_str());
    return;
  }
  const std::string args = R"({"id":")" + number->id + R"(","patch":{"fallback_number":"0040 721 000 000"}})";
  for (auto _ : state) {
    // The command goes by name with its arguments as JSON text, so finding it and reading the
    // arguments count towards the measured time.
    auto answer = commands::command_run(b.app, "number_update", args);
    if (!answer) state.SkipWithError(answer.error().message.c_str());
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_NumberUpdateLocal)->Unit(benchmark::kMicrosecond);

}  // namespace
