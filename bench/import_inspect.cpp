// The inspection of a bundle: reading, verifying and unpacking an encrypted
// bundle with 200 MB of recordings, planning 5,000 agents, numbers and
// documents against as many here, and migrating a schema-22 bundle of
// 10,000 calls with their turns. Counters: bytes per second of file data and
// the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "common/temp_dir.hpp"
#include "db/agents_secrets.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "platform/secret_store_memory.hpp"
#include "transfer/bundle/dump.hpp"
#include "transfer/bundle/migrate.hpp"
#include "transfer/bundle/plan.hpp"
#include "transfer/bundle/read.hpp"
#include "transfer/export.hpp"

namespace {

using namespace corvane;

// Three import steps are timed on generated data: reading back an exported bundle, planning a
// bundle against a filled database, and migrating a bundle built in memory. Each benchmark
// prepares its input first and adds the peak memory from this helper, which turns Linux's KiB into
// MiB. That peak belongs to the whole process and never falls, so it includes the preparation and
// the benchmarks that ran before.
double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

std::shared_ptr<AppState> open_folder(const std::filesystem::path& root) {
  AppStateOpenOptions options;
  options.agent_entry_names = db::agent_secret_entry_names;
  options.secret_store = std::make_shared<MemorySecretStore>();
  return std::move(app_state_open(root, options)).value();
}

void BM_ReadVerify(benchmark::State& st) {
  constexpr int kFiles = 200;
  constexpr std::size_t kFileBytes = 1000000;
  testing::TempFolder dir("bench-import-read");
  auto state = open_folder(dir.path / "data");
  {
    std::string chunk(kFileBytes, '\0');
    // The generator's state must not be zero, as shifts and XOR would then give zero for ever. It
    // carries over from file to file, so the recordings differ.
    std::uint32_t x = 12345;
    // The guard covers this block only and is released before the export is given the same
    // database.
    auto g = state->db->lock();
    auto& c = g->conn();
    (void)c.execute_batch("BEGIN");
    for (int i = 0; i < kFiles; ++i) {
      // Recordings are audio: close to incompressible.
      for (auto& b : chunk) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<char>(x);
      }
      const std::string id = "call-" + std::to_string(i);
      const auto rec = state->dirs.recordings / (id + ".wav");
      // The stream is a temporary: it is closed at the end of this statement, so the file is
      // complete before its row is inserted.
      std::ofstream(rec, std::ios::binary).write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      (void)c.execute("INSERT INTO calls (id, source, status, started_at, recording_path) VALUES "
                      "(?1, 'sip', 'resolved', ?2, ?3)",
                      id, static_cast<std::int64_t>(i), rec.string());
    }
    (void)c.execute_batch("COMMIT");
  }
  const auto file = dir.path / "read.corvane";
  transfer::ExportOptions o{true, std::string("parolă12"), true, true};
  // The cheapest accepted key derivation, so the figure is the reader's.
  auto made = transfer::bundle_export(*state->db, state->vault, state->dirs, o, {8192, 1, 1}, file,
                                      [](std::string_view, std::optional<float>) {});
  if (!made) {
    st.SkipWithError(made.error().message.c_str());
    return;
  }
  for (auto _ : st) {
    // The password must equal the one given to the export above.
    auto r = transfer::bundle_read_verify(file, std::string_view("parolă12"), dir.path / "stage");
    if (!r) st.SkipWithError(r.error().message.c_str());
  }
  // Counts the recordings' 200,000,000 bytes per iteration, whatever the size of the bundle file.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * kFiles * kFileBytes));
  st.counters["peak_rss_mib"] = peak_rss_mib();
}

void BM_ImportPlan(benchmark::State& st) {
  constexpr int kRows = 5000;
  testing::TempFolder dir("bench-import-plan");
  auto state = open_folder(dir.path / "data");
  {
    auto g = state->db->lock();
    auto& c = g->conn();
    (void)c.execute_batch("BEGIN");
    for (int i = 0; i < kRows; ++i) {
      // The numbers are padded to seven digits after the prefix: row 42 gets five zeros and
      // becomes "+40720000042". The padding length is unsigned, so an index of more than seven
      // digits would wrap it; 5,000 rows need four at most.
      const auto n = std::to_string(i);
      (void)c.execute("INSERT INTO agents (id, name, stt, llm, tts, prompt, created_at, updated_at) VALUES "
                      "(?1, ?2, '{}', '{\"provider\":\"openai\",\"model\":\"gpt\"}', '{}', ?3, 1, ?4)",
                      "a" + n, "Agent " + n, std::string(400, 'p'), static_cast<std::int64_t>(i % 3));
      (void)c.execute("INSERT INTO numbers (id, sid, e164, label, provider, created_at, updated_at) VALUES "
                      "(?1, ?2, ?3, 'Birou', 'twilio', 1, 1)",
                      "n" + n, "PN" + n, "+4072" + std::string(7 - n.size(), '0') + n);
      (void)c.execute("INSERT INTO documents (id, name, kind, source, created_at, updated_at) VALUES "
                      "(?1, ?2, 'txt', 'f.txt', 1, 1)",
                      "d" + n, "Doc " + n);
    }
    (void)c.execute_batch("COMMIT");
  }
  transfer::StagedBundle staged;
  {
    auto g = state->db->lock();
    for (const char* t : {"agents", "numbers", "documents"}) {
      // The staged rows are dumped from this same database, so a row left unchanged below matches
      // its original exactly.
      auto rows = transfer::table_dump_rows(g->conn(), t).value();
      // Half the rows differ, a tenth are new here.
      for (std::size_t i = 0; i < rows.size(); ++i) {
        // Odd rows get the new name and multiples of ten the new id, so no row gets both. Of 5,000
        // rows per table, 2,500 are renamed, 500 are new and 2,000 stay equal.
        if (i % 2) rows[i]["name"] = "changed";
        if (i % 10 == 0) rows[i]["id"] = "new-" + std::to_string(i);
      }
      staged.bundle.tables[t] = std::move(rows);
    }
  }
  for (auto _ : st) {
    auto p = transfer::bundle_import_plan(*state->db, state->vault, state->dirs, staged);
    if (!p) st.SkipWithError(p.error().message.c_str());
    benchmark::DoNotOptimize(p);
  }
  st.counters["peak_rss_mib"] = peak_rss_mib();
}

void BM_MigrateSchema22(benchmark::State& st) {
  constexpr int kCalls = 10000;
  constexpr int kTurns = 20;
  transfer::Bundle base;
  base.schema = 22;
  base.with_calls = true;
  auto& calls = base.tables["calls"];
  auto& turns = base.tables["call_turns"];
  for (int i = 0; i < kCalls; ++i) {
    // The call's id is repeated in its turns as call_id, which ties the two tables together.
    const std::string id = "c" + std::to_string(i);
    json::Value call = json::Value::object();
    call["id"] = id;
    call["source"] = "sip";
    call["status"] = "resolved";
    call["started_at"] = i;
    call["summary"] = "A caller asked about opening hours.";
    calls.push_back(std::move(call));
    for (int t = 0; t < kTurns; ++t) {
      json::Value turn = json::Value::object();
      turn["call_id"] = id;
      turn["idx"] = t;
      // Even turns are the caller's and odd ones the agent's, ten each per call.
      turn["role"] = t % 2 ? "agent" : "caller";
      turn["text"] = "Bună ziua, aș dori să aflu programul de lucru " + std::to_string(t);
      turn["at_ms"] = t * 1000;
      turns.push_back(std::move(turn));
    }
  }
  for (auto _ : st) {
    st.PauseTiming();
    // The migration receives a bundle it may change, so each iteration starts from its own copy of
    // the schema-22 one. The copying is not timed.
    transfer::Bundle b = base;
    st.ResumeTiming();
    auto r = transfer::bundle_import_db(b);
    if (!r) st.SkipWithError(r.error().message.c_str());
    st.PauseTiming();
    b = transfer::Bundle{};  // the copy's release is not the migration's cost
    st.ResumeTiming();
  }
  // One call row and its 20 turns, 10,000 times: 210,000 rows.
  st.counters["rows"] = kCalls * (1 + kTurns);
  st.counters["peak_rss_mib"] = peak_rss_mib();
}

// The fixed iteration counts spare the library's trial rounds, each of which would enter the
// function again and repeat its long preparation.
BENCHMARK(BM_ReadVerify)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImportPlan)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MigrateSchema22)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
