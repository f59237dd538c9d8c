// The call store over a seeded data folder (`corvane-dev seed-calls DIR
// 100000`, then CORVANE_BENCH_DIR=DIR): the first page with an agent and a
// date filter, a deep page, a caller-groups page, a text search (count and
// page), a common name folded, a caller's name from the extracted fields,
// the text search with SQLite's lower() as the baseline, the longest lock
// wait of turn appends made while the search runs, and the file's size per
// call with the search index's share. Without CORVANE_BENCH_DIR a folder of
// 100,000 calls is seeded first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "db/call_read_lock.hpp"
#include "db/callers.hpp"
#include "db/calls.hpp"
#include "db/calls_list.hpp"
#include "db/calls_seed.hpp"
#include "db/open.hpp"
#include "db/turns.hpp"

namespace {

using namespace corvane;
using namespace corvane::db;

constexpr const char* kSearch = "rezervare 4242";

struct Store {
  std::string path;
  std::unique_ptr<DbLock> main;
  std::unique_ptr<DbLock> read;
  std::string agent_id;
  std::int64_t newest = 0;
  std::string live_call;
};

Store& store() {
  static Store s = [] {
    Store s;
    std::string dir;
    if (const char* env = std::getenv("CORVANE_BENCH_DIR")) {
      dir = env;
    } else {
      dir = (std::filesystem::temp_directory_path() / "corvane_bench_calls").string();
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
    }
    s.path = (std::filesystem::path(dir) / "corvane.sqlite").string();
    const bool fresh = !std::filesystem::exists(s.path);
    auto conn = db_open_file(s.path);
    if (!conn) std::abort();
    if (fresh) {
      CallSeedOptions o;
      o.calls = 100'000;
      if (!calls_seed(*conn, o)) std::abort();
    }
    s.main = std::make_unique<DbLock>(std::move(*conn));
    auto r = call_read_lock_open(s.path);
    if (!r) std::abort();
    s.read = std::move(*r);
    (void)with_db(*s.main, [&](Connection& c) -> Status {
      CV_TRY(a, c.query_row("SELECT agent_id, MAX(started_at) FROM calls WHERE agent_id IS NOT NULL GROUP BY "
                            "agent_id ORDER BY COUNT(*) DESC LIMIT 1",
                            [](const Row& row) -> Result<std::pair<std::string, std::int64_t>> {
                              CV_TRY(id, row.text(0));
                              CV_TRY(at, row.integer(1));
                              return std::make_pair(id, at);
                            }));
      s.agent_id = a.first;
      s.newest = a.second;
      CV_TRY(id, c.query_row("SELECT id FROM calls ORDER BY started_at DESC LIMIT 1",
                             [](const Row& row) { return row.text(0); }));
      s.live_call = id;
      return {};
    });
    return s;
  }();
  return s;
}

void BM_FirstPageAgentAndDates(benchmark::State& state) {
  Store& s = store();
  CallFilter f;
  f.agent_id = s.agent_id;
  f.from_ms = s.newest - 90LL * 86'400'000;
  f.to_ms = s.newest + 1;
  for (auto _ : state) {
    auto p = db_calls_page(*s.read, f);
    if (!p) state.SkipWithError(p.error().text().c_str());
    benchmark::DoNotOptimize(p);
    state.counters["total"] = static_cast<double>(p ? p->total : 0);
  }
}
BENCHMARK(BM_FirstPageAgentAndDates)->Unit(benchmark::kMillisecond);

void BM_DeepPage(benchmark::State& state) {
  Store& s = store();
  CallFilter f;
  f.page = 3000;
  f.page_size = 25;
  for (auto _ : state) {
    auto p = db_calls_page(*s.read, f);
    if (!p) state.SkipWithError(p.error().text().c_str());
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_DeepPage)->Unit(benchmark::kMillisecond);

void BM_CallerGroupsPage(benchmark::State& state) {
  Store& s = store();
  for (auto _ : state) {
    auto p = db_call_groups(*s.read, CallFilter{}, CallerSort::recent);
    if (!p) state.SkipWithError(p.error().text().c_str());
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_CallerGroupsPage)->Unit(benchmark::kMillisecond);

// The grouped view with the text search: its statements each read the turns.
void BM_CallerGroupsSearch(benchmark::State& state) {
  Store& s = store();
  CallFilter f;
  f.query = kSearch;
  for (auto _ : state) {
    auto p = db_call_groups(*s.read, f, CallerSort::recent);
    if (!p) state.SkipWithError(p.error().text().c_str());
    state.counters["groups"] = static_cast<double>(p ? p->total : 0);
  }
}
BENCHMARK(BM_CallerGroupsSearch)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TextSearch(benchmark::State& state) {
  Store& s = store();
  CallFilter f;
  f.query = kSearch;
  for (auto _ : state) {
    auto p = db_calls_page(*s.read, f);
    if (!p) state.SkipWithError(p.error().text().c_str());
    state.counters["total"] = static_cast<double>(p ? p->total : 0);
  }
}
BENCHMARK(BM_TextSearch)->Unit(benchmark::kMillisecond)->Iterations(3);

// A common name written with other diacritics and case than in the turns
// ("Ștefan Țurcanu"): many matches, all found through the fold.
void BM_TextSearchFoldedCommonName(benchmark::State& state) {
  Store& s = store();
  CallFilter f;
  f.query = "STEFAN turcanu";
  for (auto _ : state) {
    auto p = db_calls_page(*s.read, f);
    if (!p) state.SkipWithError(p.error().text().c_str());
    state.counters["total"] = static_cast<double>(p ? p->total : 0);
  }
}
BENCHMARK(BM_TextSearchFoldedCommonName)->Unit(benchmark::kMillisecond)->Iterations(3);

// A caller found by the name a call's extracted fields give them ("Client
// 4242", shown beside every call of that caller): through the search index,
// as fast as a word.
void BM_TextSearchCallerName(benchmark::State& state) {
  Store& s = store();
  CallFilter f;
  f.query = "client 4242";
  for (auto _ : state) {
    auto p = db_calls_page(*s.read, f);
    if (!p) state.SkipWithError(p.error().text().c_str());
    state.counters["total"] = static_cast<double>(p ? p->total : 0);
  }
}
BENCHMARK(BM_TextSearchCallerName)->Unit(benchmark::kMillisecond)->Iterations(3);

// The baseline: the same search written the plain way, with SQLite's lower()
// in place of the fold (ASCII-only lower-casing) and a correlated EXISTS over
// each call's turns; the count and the page, run the same way.
void BM_TextSearchLowerBaseline(benchmark::State& state) {
  Store& s = store();
  CallFilter f;
  f.query = kSearch;
  // ?1 the text pattern, ?2 the digits: the first two of the real search's
  // parameters (the rest narrow it through the trigram table).
  const CallWhere w = call_filter_where(f);
  const SqlParams params(w.params.begin(), w.params.begin() + 2);
  const std::string where =
      "WHERE (lower(c.id) LIKE ?1 ESCAPE '\\' OR lower(c.agent_name) LIKE ?1 ESCAPE '\\' OR EXISTS (SELECT 1 FROM "
      "call_turns t WHERE t.call_key = c.key AND lower(t.text) LIKE ?1 ESCAPE '\\') OR lower(COALESCE(c.summary, '')) "
      "LIKE ?1 ESCAPE '\\' OR REPLACE(REPLACE(COALESCE(c.from_number, ''), ' ', ''), '+', '') LIKE ?2 OR "
      "REPLACE(REPLACE(COALESCE(c.to_number, ''), ' ', ''), '+', '') LIKE ?2)";
  for (auto _ : state) {
    auto r = with_db(*s.read, [&](Connection& c) -> Result<std::uint64_t> {
      CV_TRY(total, query_count(c, "SELECT COUNT(*) FROM calls c " + where, params));
      std::vector<CallRecord> page;
      CV_CHECK(read_calls(c,
                          "SELECT " + call_columns() + " FROM calls c " + where +
                              " ORDER BY c.started_at DESC, c.id LIMIT 25 OFFSET 0",
                          params, page));
      return total;
    });
    if (!r) state.SkipWithError(r.error().text().c_str());
    state.counters["total"] = static_cast<double>(r ? *r : 0);
  }
}
BENCHMARK(BM_TextSearchLowerBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

// A live call appends a turn every 5 ms through the main lock while the
// interface runs the text search; reports the longest wait for the lock.
// Arg 0: the search runs on the read connection; arg 1: on the main one.
void BM_AppendLockWaitDuringSearch(benchmark::State& state) {
  Store& s = store();
  DbLock& search_lock = state.range(0) == 0 ? *s.read : *s.main;
  CallFilter f;
  f.query = kSearch;
  double worst_ms = 0;
  double worst_append_ms = 0;
  std::uint64_t appends = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
      while (!done.load()) {
        const auto t0 = std::chrono::steady_clock::now();
        auto g = s.main->lock();
        const double waited =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        worst_ms = std::max(worst_ms, waited);
        if (g) {
          (void)call_turns_append(g->conn(), s.live_call, NewTurn{TurnRole::caller, "Bună ziua, încă o întrebare.", 0, {}});
          ++appends;
        }
        // The whole append, lock wait included (a writer blocked inside
        // SQLite would show here, not in the lock wait).
        worst_append_ms = std::max(
            worst_append_ms,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    auto p = db_calls_page(search_lock, f);
    done = true;
    writer.join();
    if (!p) state.SkipWithError(p.error().text().c_str());
  }
  state.counters["max_lock_wait_ms"] = worst_ms;
  state.counters["max_append_ms"] = worst_append_ms;
  state.counters["appends"] = static_cast<double>(appends);
  (void)with_db(*s.main, [&](Connection& c) {
    return execute_params(c,
                          "DELETE FROM call_turns WHERE call_key = (SELECT key FROM calls WHERE id = ?1) AND text = "
                          "'Bună ziua, încă o întrebare.'",
                          {s.live_call});
  });
}
BENCHMARK(BM_AppendLockWaitDuringSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The file's bytes per call, those of the search index's tables and those of
// the after-call tables, from SQLite's own page accounting.
void BM_StoreSize(benchmark::State& state) {
  Store& s = store();
  double per_call = 0, index_per_call = 0, after_per_call = 0, calls = 0;
  for (auto _ : state) {
    auto r = with_db(*s.read, [&](Connection& c) -> Status {
      CV_TRY(n, c.query_int("SELECT COUNT(*) FROM calls"));
      CV_TRY(bytes, c.query_int("SELECT page_count * page_size FROM pragma_page_count, pragma_page_size"));
      CV_TRY(index, c.query_int("SELECT COALESCE(SUM(pgsize), 0) FROM dbstat WHERE name IN ('call_search_texts', "
                                "'call_search_refs', 'sqlite_autoindex_call_search_texts_1', "
                                "'sqlite_autoindex_call_search_refs_1') OR name LIKE 'call_search_trigrams_%'"));
      CV_TRY(after, c.query_int("SELECT COALESCE(SUM(d.pgsize), 0) FROM dbstat d JOIN sqlite_master m ON m.name = "
                                "d.name WHERE m.tbl_name LIKE 'after_call%'"));
      after_per_call = n > 0 ? static_cast<double>(after) / static_cast<double>(n) : 0;
      calls = static_cast<double>(n);
      per_call = n > 0 ? static_cast<double>(bytes) / static_cast<double>(n) : 0;
      index_per_call = n > 0 ? static_cast<double>(index) / static_cast<double>(n) : 0;
      return {};
    });
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
  state.counters["calls"] = calls;
  state.counters["bytes_per_call"] = per_call;
  state.counters["search_index_bytes_per_call"] = index_per_call;
  state.counters["after_call_bytes_per_call"] = after_per_call;
}
BENCHMARK(BM_StoreSize)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
