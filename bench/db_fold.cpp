// Throughput of the SQL functions that run once per row in the stores'
// searches: ro_fold and caller_key over two million generated call turns,
// beside SQLite's own lower() on the same rows. Reported as rows per second.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "db/functions.hpp"
#include "db/sqlite.hpp"

namespace {

using corvane::db::Connection;

// Four count queries go through one runner over one in-memory table, so their times can be set
// side by side. The table is filled on the first call to turns_db and lives until the process
// ends; the runner fetches it before its timed loop, so filling it is not measured. The query
// without a function is the baseline: its time taken from the ro_fold or lower() time leaves
// roughly what the function itself costs.
constexpr int kRows = 2'000'000;

// An in-memory table of turns with caller numbers, built once.
Connection& turns_db() {
  static Connection conn = [] {
    auto c = Connection::open(":memory:");
    if (!c) std::abort();
    Connection conn = std::move(c).value();
    if (!corvane::db::db_register_functions(conn).ok()) std::abort();
    (void)conn.execute_batch("CREATE TABLE turns (text TEXT, from_number TEXT, to_number TEXT, source TEXT)");
    const char* words[] = {"Bună",     "ziua",     "aș",      "dori",     "o",        "programare", "pentru",
                           "mâine",    "la",       "ora",     "zece",     "ÎNCĂLȚĂMINTE", "Ștefan",  "Țâru",
                           "vă",       "rog",      "mulțumesc", "adresa", "strada",   "București",  "hello",
                           "appointment", "tomorrow", "price", "Iași",    "Brașov",   "Timișoara",  "și"};
    const char* sources[] = {"twilio", "sip", "test_voice", "test_chat"};
    // The fixed seed makes the generator give the same sequence on each run, so results from
    // different runs compare over equal rows.
    std::mt19937 rng(42);
    (void)conn.execute_batch("BEGIN");
    auto st = conn.prepare("INSERT INTO turns VALUES (?1, ?2, ?3, ?4)");
    if (!st) std::abort();
    // The inserts share one transaction; outside it, each of the two million would be a
    // transaction of its own.
    for (int i = 0; i < kRows; ++i) {
      std::string text;
      int n = 4 + static_cast<int>(rng() % 16);
      for (int w = 0; w < n; ++w) {
        if (w) text += ' ';
        text += words[rng() % std::size(words)];
      }
      std::string from;
      // Three of four rows get a number, each in another spelling. A remainder of 5 gives
      // 10000005, so the cases would write "+40 710000005", "0710000005" and "0040710000005".
      switch (rng() % 4) {
        case 0: from = "+40 7" + std::to_string(10000000 + rng() % 89999999); break;
        case 1: from = "07" + std::to_string(10000000 + rng() % 89999999); break;
        case 2: from = "00407" + std::to_string(10000000 + rng() % 89999999); break;
        default: from = "anonymous"; break;
      }
      (void)st->bind_all(text, from, "+40311000000", sources[rng() % 4]);
      (void)st->execute();
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      st->reset();
    }
    *st = corvane::db::Statement();
    (void)conn.execute_batch("COMMIT");
    return conn;
  }();
  return conn;
}

void run_query(benchmark::State& state, const char* sql) {
  Connection& conn = turns_db();
  for (auto _ : state) {
    auto n = conn.query_int(sql);
    if (!n) state.SkipWithError(n.error().text().c_str());
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRows,
                                                benchmark::Counter::kIsRate);
}

// SQLite's built-in lower() changes ASCII letters only, so it does less work than a fold of
// Romanian letters.
void BM_sqlite_lower(benchmark::State& state) { run_query(state, "SELECT count(lower(text)) FROM turns"); }
void BM_ro_fold(benchmark::State& state) { run_query(state, "SELECT count(ro_fold(text)) FROM turns"); }
void BM_caller_key(benchmark::State& state) {
  run_query(state, "SELECT count(caller_key(from_number, to_number, source, NULL)) FROM turns");
}
void BM_scan_only(benchmark::State& state) { run_query(state, "SELECT count(text) FROM turns"); }

BENCHMARK(BM_scan_only)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite_lower)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ro_fold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_caller_key)->Unit(benchmark::kMillisecond);

}  // namespace
