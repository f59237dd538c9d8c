// The after-call history over a seeded data folder (`corvane-dev seed-calls
// DIR 100000`, then CORVANE_BENCH_DIR=DIR), on the read-only connection the
// interface reads use: the first page of the agent with the most runs, its
// failed filter, a text search, a deep page (50 items with the total), one
// run's detail and the agent's summary. Without CORVANE_BENCH_DIR a folder of
// 100,000 calls is seeded first.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "db/call_read_lock.hpp"
#include "db/calls_seed.hpp"
#include "db/open.hpp"
#include "engine/after_call/history.hpp"

namespace {

using namespace corvane;
using namespace corvane::db;
using after_call::AfterCallHistoryQuery;

// The read connection and the sample keys, picked once and shared by the benchmarks, so that they
// all query the same agent and the same rows.
struct Store {
  std::unique_ptr<DbLock> read;
  std::string agent_id;
  std::uint64_t runs = 0;
  after_call::AfterCallCursor deep;  // about halfway through the agent's history
  std::string detail_call;
  std::uint32_t detail_run = 1;
};

Store& store() {
  // A function-local static, so the folder is prepared on the first call and kept for the rest of
  // the process. The benchmarks call store() before their timing loops, which keeps the seeding
  // out of the results. A failure in here aborts, as there is no benchmark state to report it to.
  static Store s = [] {
    Store s;
    std::string dir;
    // A folder named by the variable is used as it is and not emptied. Only the default folder is
    // wiped, so that one is seeded again in each process.
    if (const char* env = std::getenv("CORVANE_BENCH_DIR")) {
      dir = env;
    } else {
      dir = (std::filesystem::temp_directory_path() / "corvane_bench_after_call").string();
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
    }
    const std::string path = (std::filesystem::path(dir) / "corvane.sqlite").string();
    // Must be read before the open below, which creates the file. A named folder that has no
    // database yet counts as fresh too and gets the 100,000 calls.
    const bool fresh = !std::filesystem::exists(path);
    {
      // The inner block ends this connection's life before the read connection is opened on the
      // same file.
      auto conn = db_open_file(path);
      if (!conn) std::abort();
      if (fresh) {
        CallSeedOptions o;
        o.calls = 100'000;
        if (!calls_seed(*conn, o)) std::abort();
      }
    }
    auto r = call_read_lock_open(path);
    if (!r) std::abort();
    s.read = std::move(*r);
    auto st = with_db(*s.read, [&](Connection& c) -> Status {
      // Runs without an agent are left out, otherwise the NULL group could come first and there
      // would be no id to query by.
      CV_TRY(a, c.query_row("SELECT agent_id, COUNT(*) FROM after_call_runs WHERE agent_id IS NOT NULL "
                            "GROUP BY agent_id ORDER BY COUNT(*) DESC LIMIT 1",
                            [](const Row& row) -> Result<std::pair<std::string, std::int64_t>> {
                              CV_TRY(id, row.text(0));
                              CV_TRY(n, row.integer(1));
                              return std::make_pair(id, n);
                            }));
      s.agent_id = a.first;
      s.runs = static_cast<std::uint64_t>(a.second);
      // Skips half of the agent's runs, newest first: with 1,001 runs the offset is 500 and the
      // cursor is the 501st. call_id and run follow created_at in the ordering so that runs
      // created at the same moment still have one fixed place.
      CV_TRY(cursor, c.query_row("SELECT created_at, call_id, run FROM after_call_runs WHERE agent_id = ?1 "
                                 "ORDER BY created_at DESC, call_id DESC, run DESC LIMIT 1 OFFSET ?2",
                                 [](const Row& row) -> Result<after_call::AfterCallCursor> {
                                   CV_TRY(at, row.integer(0));
                                   CV_TRY(id, row.text(1));
                                   CV_TRY(run, row.position(2));
                                   return after_call::AfterCallCursor{at, id, run};
                                 },
                                 s.agent_id, a.second / 2));
      s.deep = cursor;
      // The detail of a run with the most steps.
      CV_TRY(d, c.query_row("SELECT call_id, run FROM after_call_steps GROUP BY call_id, run "
                            "ORDER BY COUNT(*) DESC LIMIT 1",
                            [](const Row& row) -> Result<std::pair<std::string, std::uint32_t>> {
                              CV_TRY(id, row.text(0));
                              CV_TRY(run, row.position(1));
                              return std::make_pair(id, run);
                            }));
      s.detail_call = d.first;
      s.detail_run = d.second;
      return {};
    });
    if (!st) std::abort();
    return s;
  }();
  return s;
}

// The shared body of the page benchmarks. A failed read ends the benchmark with its error instead
// of timing failures.
void run_page(benchmark::State& state, const AfterCallHistoryQuery& q) {
  Store& s = store();
  // Kept outside the loop because each page dies with its iteration. The counters report the last
  // page, and the query is the same each time.
  std::size_t items = 0;
  std::uint64_t total = 0;
  for (auto _ : state) {
    auto page = engine::db_after_call_history_page(*s.read, q);
    if (!page) {
      state.SkipWithError(page.error().text().c_str());
      return;
    }
    items = page->items.size();
    total = page->total;
    benchmark::DoNotOptimize(page);
  }
  state.counters["items"] = static_cast<double>(items);
  state.counters["total"] = static_cast<double>(total);
  // Shown beside `total`, so that a filtered or searched total can be compared with the agent's
  // full number of runs.
  state.counters["agent_runs"] = static_cast<double>(s.runs);
}

void BM_HistoryFirstPage(benchmark::State& state) {
  // Fields not named here keep their defaults, so this is the plain query that the other pages
  // vary by one field each.
  run_page(state, {.agent_id = store().agent_id, .limit = 50});
}
BENCHMARK(BM_HistoryFirstPage)->Unit(benchmark::kMillisecond);

void BM_HistoryFailed(benchmark::State& state) {
  run_page(state, {.agent_id = store().agent_id, .filter = HistoryFilter::failed, .limit = 50});
}
BENCHMARK(BM_HistoryFailed)->Unit(benchmark::kMillisecond);

void BM_HistorySearch(benchmark::State& state) {
  // The outer spaces and the capital letter are passed on as they stand; run_page does not tidy
  // the text.
  run_page(state, {.agent_id = store().agent_id, .search = "  Programarea ", .limit = 50});
}
BENCHMARK(BM_HistorySearch)->Unit(benchmark::kMillisecond);

void BM_HistoryDeepPage(benchmark::State& state) {
  // Same agent and limit as the first page, with only the cursor added, so the difference between
  // the two timings is the cost of starting halfway.
  run_page(state, {.agent_id = store().agent_id, .after = store().deep, .limit = 50});
}
BENCHMARK(BM_HistoryDeepPage)->Unit(benchmark::kMillisecond);

void BM_RunDetail(benchmark::State& state) {
  Store& s = store();
  for (auto _ : state) {
    // The sample is the run with the most journaled steps, so this times the largest detail in the
    // folder by step count.
    auto d = engine::db_after_call_run_detail(*s.read, s.detail_call, s.detail_run);
    if (!d) {
      state.SkipWithError(d.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_RunDetail)->Unit(benchmark::kMillisecond);

void BM_AgentSummary(benchmark::State& state) {
  Store& s = store();
  for (auto _ : state) {
    // The same agent as in the page benchmarks, the one with the most runs.
    auto sum = engine::db_after_call_agent_summary(*s.read, s.agent_id);
    if (!sum) {
      state.SkipWithError(sum.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_AgentSummary)->Unit(benchmark::kMillisecond);

}  // namespace
