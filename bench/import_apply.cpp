// The import's two long steps: the table transaction of a replace import of
// 10,000 calls with about 200,000 turns and 500 documents with 50,000 chunks
// (nothing else holding the database lock), and the safety copy of a 500 MB
// database. Counters: rows written per second, and bytes copied per second.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "common/temp_dir.hpp"
#include "db/agents_secrets.hpp"
#include "db/calls_seed.hpp"
#include "db/transaction.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "platform/secret_store_memory.hpp"
#include "transfer/bundle/dump.hpp"
#include "transfer/bundle/import.hpp"
#include "transfer/bundle/lookups.hpp"
#include "transfer/import.hpp"

namespace {

using namespace corvane;

// The first benchmark fills a source folder, dumps its tables into a bundle in memory and imports
// that bundle into another folder, one transaction per iteration. The second pads a database with
// random blobs and times whole copies of it. Both open their folders through open_folder and do
// the filling before the timed loop, so the figures cover the import and the copy alone.
constexpr int kCalls = 10000;
constexpr int kDocuments = 500;
constexpr int kChunksPerDocument = 100;
constexpr std::size_t kEmbeddingBytes = 384 * 4;
constexpr int kSafetyCopyMib = 500;

std::shared_ptr<AppState> open_folder(const std::filesystem::path& dir) {
  AppStateOpenOptions options;
  options.agent_entry_names = db::agent_secret_entry_names;
  // Each opened folder gets a secret store of its own, so source and target share none.
  options.secret_store = std::make_shared<MemorySecretStore>();
  return std::move(app_state_open(dir, options)).value();
}

// A bundle made from a filled data folder, as the export dumps it.
struct Source {
  testing::TempFolder dir{"bench-import"};
  transfer::Bundle bundle;
  std::size_t rows = 0;

  Source() {
    auto state = open_folder(dir.path / "source");
    // The guard is declared after the state and so released before it. `c` may be used only while
    // the guard is held.
    auto g = state->db->lock();
    auto& c = g->conn();
    db::CallSeedOptions seed;
    seed.calls = kCalls;
    (void)db::calls_seed(c, seed).value();
    (void)c.execute_batch("BEGIN");
    // The recursive query counts i from 0 while i + 1 is below 100, giving idx 0 to 99. That
    // matches the stored chunk_count, and 500 documents make 50,000 chunks of 1,536 embedding
    // bytes each.
    for (int d = 0; d < kDocuments; ++d) {
      const std::string id = "doc-" + std::to_string(d);
      (void)c.execute("INSERT INTO documents (id, name, kind, source, chunk_count, status, created_at, updated_at) "
                      "VALUES (?1, ?2, 'txt', 'notes.txt', ?3, 'indexed', 1, 1)",
                      id, "Document " + std::to_string(d), static_cast<std::int64_t>(kChunksPerDocument));
      (void)c.execute("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?2) "
                      "INSERT INTO chunks (doc_id, idx, text, embedding) SELECT ?1, i, "
                      "'Programul de lucru este de luni până vineri, între 9 și 18; sâmbăta între 10 și 14. "
                      "Prețurile includ TVA.', randomblob(?3) FROM n",
                      id, static_cast<std::int64_t>(kChunksPerDocument), static_cast<std::int64_t>(kEmbeddingBytes));
    }
    (void)c.execute_batch("COMMIT");
    bundle.with_calls = true;
    for (auto t : transfer::BUNDLE_TABLES) bundle.tables[std::string(t)] = transfer::table_dump_rows(c, t).value();
    for (auto t : transfer::BUNDLE_CALL_TABLES) bundle.tables[std::string(t)] = transfer::table_dump_rows(c, t).value();
    for (const auto& [name, list] : bundle.tables) rows += list.size();
  }
};

void BM_ImportTablesReplace(benchmark::State& st) {
  // Static, so the costly source is built once even if the benchmark function is entered again.
  static Source source;
  testing::TempFolder dir("bench-import-target");
  auto state = open_folder(dir.path / "target");
  transfer::ImportOptions options;
  options.mode = ImportMode::replace;
  for (auto _ : st) {
    // The target is kept between iterations: the first import meets a new database, the later ones
    // meet the rows of the import before.
    Status done = db::with_transaction(*state->db, [&](db::Connection& conn) {
      return transfer::bundle_import_tables(conn, source.bundle, options, state->dirs.recordings, {});
    });
    if (!done) st.SkipWithError(done.error().message.c_str());
  }
  st.counters["rows"] = static_cast<double>(source.rows);
  st.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(source.rows) * static_cast<double>(st.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportTablesReplace)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

void BM_SafetyCopy(benchmark::State& st) {
  testing::TempFolder dir("bench-safety");
  auto state = open_folder(dir.path / "data");
  {
    // Each MiB takes four blobs of 262,144 bytes: 2,000 rows make 524,288,000 bytes, or 500 MiB.
    // The block ends the lock before the copy is asked for.
    auto g = state->db->lock();
    (void)g->conn().execute_batch(
        "CREATE TABLE filler (b BLOB);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kSafetyCopyMib * 4) + ") INSERT INTO filler SELECT randomblob(262144) FROM n;");
  }
  std::int64_t bytes = 0;
  {
    auto g = state->db->lock();
    // Pages times page size is the database's size: 128,000 pages of 4,096 bytes would be 500 MiB.
    bytes = g->conn().query_int("PRAGMA page_count").value() * g->conn().query_int("PRAGMA page_size").value();
  }
  std::error_code ec;
  // The stamp grows by one per call, so no two copies of a run are made with the same one.
  std::time_t stamp = 1767225600;
  for (auto _ : st) {
    auto made = transfer::safety_copy_make(*state->db, state->dirs, stamp++);
    if (!made) {
      st.SkipWithError(made.error().message.c_str());
      // A failed copy has no path to remove, so the loop must end before `*made` is read.
      break;
    }
    st.PauseTiming();
    // The removal is not timed, and it keeps the copies from piling up on disk. With `ec` given, a
    // failed removal does not throw.
    std::filesystem::remove_all(*made, ec);
    st.ResumeTiming();
  }
  st.counters["db_mib"] = static_cast<double>(bytes) / (1 << 20);
  st.SetBytesProcessed(bytes * static_cast<std::int64_t>(st.iterations()));
}
// Wall time also counts the waits for the disk, which CPU time leaves out.
BENCHMARK(BM_SafetyCopy)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
