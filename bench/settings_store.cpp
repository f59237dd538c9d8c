// Settings load (clean table and one with a bad row that forces the
// field-by-field rebuild), a full save, and replacing a document's chunks.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "db/documents.hpp"
#include "db/open.hpp"
#include "db/settings.hpp"

namespace {

using namespace corvane;

struct BenchDb {
  std::filesystem::path dir;
  db::Connection conn;
  BenchDb() {
    // The process id in the name keeps two runs at the same time apart.
    dir = std::filesystem::temp_directory_path() / ("corvane-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    conn = std::move(db::db_open_file((dir / "b.sqlite").string())).value();
  }
  ~BenchDb() {
    // Closed by hand because members are destroyed after this body, which would be after the files
    // are gone.
    conn.close();
    std::filesystem::remove_all(dir);
  }
};

void BM_SettingsLoad(benchmark::State& state) {
  BenchDb b;
  (void)db::settings_save(b.conn, settings_default());
  // 70000 is above 65,535, the highest port number, so the stored row is not a valid port.
  // Argument 0 leaves the table as saved.
  if (state.range(0) == 1) (void)b.conn.execute("UPDATE settings SET value = '70000' WHERE key = 'server_port'");
  for (auto _ : state) benchmark::DoNotOptimize(db::settings_load(b.conn));
}
BENCHMARK(BM_SettingsLoad)->Arg(0)->Arg(1);

void BM_SettingsSave(benchmark::State& state) {
  BenchDb b;
  Settings s;
  for (auto _ : state) benchmark::DoNotOptimize(db::settings_save(b.conn, s));
}
BENCHMARK(BM_SettingsSave);

void BM_ChunksReplace(benchmark::State& state) {
  BenchDb b;
  (void)b.conn.execute("INSERT INTO documents (id, name, kind, source, created_at, updated_at) "
                       "VALUES ('d', 'd', 'txt', '', 1, 1)");
  // The document row inserted above gives these chunks the document "d" to belong to.
  std::vector<db::Chunk> chunks(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    chunks[i].idx = static_cast<std::uint32_t>(i);
    chunks[i].text = std::string(800, 'a');
    // 384 floats take 1,536 bytes, so 200 chunks carry 307,200 bytes of embeddings beside 160,000
    // of text.
    chunks[i].embedding.assign(384, 0.5f);
  }
  // The first iteration fills an empty document; the later ones replace as many chunks as they
  // write.
  for (auto _ : state) benchmark::DoNotOptimize(db::document_chunks_replace(b.conn, "d", chunks));
}
BENCHMARK(BM_ChunksReplace)->Arg(10)->Arg(200);

}  // namespace
