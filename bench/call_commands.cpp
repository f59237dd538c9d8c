// The call commands as the interface calls them (arguments read from JSON,
// the answer written as JSON text) on a data folder of 100,000 calls: the
// first page of the call list, a page of caller groups, one call's detail,
// a caller's history, the dashboard, an agent's statistics over its whole
// history, and the CSV export of every call. The folder is CORVANE_BENCH_DIR
// (`corvane-dev seed-calls DIR 100000`), else one seeded here first.
//
// Targets: list and groups pages < 80 ms, detail < 5 ms, history < 20 ms,
// dashboard < 30 ms, agent statistics < 50 ms, the export >= 50,000 rows/s
// with the export's own peak resident memory below 400 MB (`peak_rss_mb`).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "db/calls_seed.hpp"
#include "db/open.hpp"
#include "db/row_query.hpp"
#include "base/data_dirs.hpp"
#include "app/app_state_open.hpp"
#include "app/commands/command_table.hpp"
#include "platform/secret_store_memory.hpp"

namespace {

using namespace corvane;

struct Folder {
  std::filesystem::path dir;
  App app;
  std::string call_id;    // a call of the most frequent caller
  std::string agent_id;   // the agent with the most calls
  std::int64_t newest = 0;
};

// The resident peak since the last reset (VmHWM), in MB; the reset makes
// it the export's own peak, not the seeding's.
void peak_rss_reset() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
// A figure of /proc/self/status ("VmHWM", "VmRSS", "RssFile"...) in MB.
double status_mb(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
  }
  return 0;
}

Folder& folder() {
  static Folder f = [] {
    Folder f;
    if (const char* env = std::getenv("CORVANE_BENCH_DIR")) {
      f.dir = env;
    } else {
      f.dir = std::filesystem::temp_directory_path() / "corvane_bench_call_commands";
      std::filesystem::remove_all(f.dir);
      std::filesystem::create_directories(f.dir);
      auto conn = db::db_open_file(data_dirs_prepare(f.dir).db_file.string());
      if (!conn) std::abort();
      db::CallSeedOptions o;
      o.calls = 100'000;
      if (!db::calls_seed(*conn, o)) std::abort();
    }
    AppStateOpenOptions options;
    options.secret_store = std::make_shared<MemorySecretStore>();
    auto state = app_state_open(f.dir, options);
    if (!state) std::abort();
    f.app.state = std::move(state).value();
    auto facts = db::with_db(*f.app.state->db, [&](db::Connection& c) -> Status {
      CV_TRY(id, c.query_row("SELECT id FROM calls WHERE caller_key = (SELECT caller_key FROM calls WHERE caller_key "
                             "IS NOT NULL GROUP BY caller_key ORDER BY COUNT(*) DESC LIMIT 1) LIMIT 1",
                             [](const db::Row& r) { return r.text(0); }));
      f.call_id = id;
      CV_TRY(agent, c.query_row("SELECT agent_id FROM calls WHERE agent_id IS NOT NULL GROUP BY agent_id ORDER BY "
                                "COUNT(*) DESC LIMIT 1",
                                [](const db::Row& r) { return r.text(0); }));
      f.agent_id = agent;
      CV_TRY(newest, c.query_row("SELECT MAX(started_at) FROM calls", [](const db::Row& r) { return r.integer(0); }));
      f.newest = newest;
      return {};
    });
    if (!facts) std::abort();
    return f;
  }();
  return f;
}

// Runs one command per iteration; the answer's size as a counter.
void run_command(benchmark::State& state, std::string_view name, const std::string& args) {
  Folder& f = folder();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = commands::command_run(f.app, name, args);
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      break;
    }
    bytes = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_CallListFirstPage(benchmark::State& state) {
  run_command(state, "call_list", R"({"filter":{"tests":"exclude"}})");
}
BENCHMARK(BM_CallListFirstPage)->Unit(benchmark::kMillisecond);

void BM_CallGroupsPage(benchmark::State& state) {
  run_command(state, "call_groups", R"({"filter":{},"sort":"recent"})");
}
BENCHMARK(BM_CallGroupsPage)->Unit(benchmark::kMillisecond);

void BM_CallDetail(benchmark::State& state) {
  run_command(state, "call_get", fmt::format(R"({{"id":"{}"}})", folder().call_id));
}
BENCHMARK(BM_CallDetail)->Unit(benchmark::kMillisecond);

void BM_CallerHistory(benchmark::State& state) {
  run_command(state, "call_caller_history", fmt::format(R"({{"call_id":"{}","filter":{{}}}})", folder().call_id));
}
BENCHMARK(BM_CallerHistory)->Unit(benchmark::kMillisecond);

void BM_DashboardStats(benchmark::State& state) {
  const std::int64_t day = folder().newest - 86'400'000;
  run_command(state, "dashboard_stats",
              fmt::format(R"({{"day_start_ms":{},"month_start_ms":{}}})", day, day - 29LL * 86'400'000));
}
BENCHMARK(BM_DashboardStats)->Unit(benchmark::kMillisecond);

void BM_AgentStatsAll(benchmark::State& state) {
  run_command(state, "agent_stats", fmt::format(R"({{"agent_id":"{}","period":"all"}})", folder().agent_id));
}
BENCHMARK(BM_AgentStatsAll)->Unit(benchmark::kMillisecond);

// Every call to a file; rows per second and the process's peak memory.
void BM_ExportCsv(benchmark::State& state) {
  Folder& f = folder();
  const std::string path = (f.dir / "bench-export.csv").string();
  const std::string args = fmt::format(R"({{"filter":{{}},"path":"{}","tz_offset_min":120}})", path);
  std::uint64_t rows = 0;
  const double before = status_mb("VmRSS");
  peak_rss_reset();
  for (auto _ : state) {
    auto r = commands::command_run(f.app, "call_export_csv", args);
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      break;
    }
    rows += std::stoull(*r);
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
  state.counters["peak_rss_mb"] = status_mb("VmHWM");
  // The resident size before the export, and the mapped database pages among
  // what is resident after it.
  state.counters["rss_before_mb"] = before;
  state.counters["rss_file_mb"] = status_mb("RssFile");
  std::filesystem::remove(path);
}
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
