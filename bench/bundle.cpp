// Export bundles: writing a data folder of 10,000 calls and 200 recordings
// of 1 MiB plain and encrypted, the export's Argon2id derivation, and
// reading the encrypted file back. Counters: bytes per second of file data,
// the manifest's size and the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "common/temp_dir.hpp"
#include "db/agents_secrets.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "platform/secret_store_memory.hpp"
#include "transfer/container.hpp"
#include "transfer/crypto.hpp"
#include "transfer/export.hpp"

namespace {

using namespace corvane;

constexpr int kCalls = 10000;
// Only the first 200 calls have a recording.
constexpr int kFiles = 200;
constexpr std::size_t kFileBytes = 1 << 20;

// Linux gives ru_maxrss in KiB, so one division makes MiB. It is the highest value since the
// process started and never falls, so a later benchmark also reports the peaks of earlier ones.
double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

struct Folder {
  // Declared before the state, so the state is destroyed first, while the folder object still
  // exists.
  testing::TempFolder dir{"bench-bundle"};
  std::shared_ptr<AppState> state;
  std::uint64_t file_bytes = 0;

  Folder() {
    AppStateOpenOptions options;
    options.agent_entry_names = db::agent_secret_entry_names;
    options.secret_store = std::make_shared<MemorySecretStore>();
    state = std::move(app_state_open(dir.path / "data", options)).value();
    std::string chunk(kFileBytes, '\0');
    // A fixed seed gives the same bytes in every run. It must not be zero, because the xorshift
    // steps below would then yield only zeros.
    std::uint32_t x = 12345;
    // Held until the constructor ends, as the connection reference below is used for every insert.
    auto g = state->db->lock();
    auto& c = g->conn();
    (void)c.execute_batch("BEGIN");
    // All the rows go into one transaction, which spares a commit for each of the 10,000 inserts.
    for (int i = 0; i < kCalls; ++i) {
      std::string id = "call-" + std::to_string(i);
      std::string rec;
      if (i < kFiles) {
        // Recordings are audio: close to incompressible.
        for (auto& b : chunk) {
          // The generator's state carries on from file to file, so the recordings differ from each
          // other although they share one buffer.
          x ^= x << 13;
          x ^= x >> 17;
          x ^= x << 5;
          b = static_cast<char>(x);
        }
        rec = (state->dirs.recordings / (id + ".wav")).string();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its row is inserted. Calls without a recording leave the path empty, and it is stored as
        // NULL.
        std::ofstream(rec, std::ios::binary).write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        file_bytes += chunk.size();
      }
      (void)c.execute("INSERT INTO calls (id, source, status, started_at, from_number, recording_path, summary) "
                      "VALUES (?1, 'sip', 'resolved', ?2, '+40700000000', ?3, 'A caller asked about opening hours.')",
                      id, static_cast<std::int64_t>(i), rec.empty() ? std::optional<std::string>() : rec);
    }
    (void)c.execute_batch("COMMIT");
  }
};

// Built on first use and shared by the export and read benchmarks. They call it before their timed
// loops, so the set-up is not measured.
Folder& folder() {
  static Folder f;
  return f;
}

void run_export(benchmark::State& st, bool encrypted) {
  auto& f = folder();
  transfer::ExportOptions o{encrypted, std::string("parolă12"), true, true};
  const auto out = f.dir.path / (encrypted ? "enc.corvane" : "plain.corvane");
  for (auto _ : st) {
    // The cheapest accepted key derivation: the cipher's cost, not Argon2id's.
    auto r = transfer::bundle_export(*f.state->db, f.state->vault, f.state->dirs, o, {8192, 1, 1}, out,
                                     [](std::string_view, std::optional<float>) {});
    if (!r) st.SkipWithError(r.error().message.c_str());
  }
  // Counts only the recordings, 200 MiB per pass, and not the database rows, though exporting
  // those takes part of the measured time.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * f.file_bytes));
  st.counters["peak_rss_mib"] = peak_rss_mib();
}

void BM_ExportPlain(benchmark::State& st) { run_export(st, false); }
void BM_ExportEncrypted(benchmark::State& st) { run_export(st, true); }

void BM_Argon2Default(benchmark::State& st) {
  // Created once outside the loop, so each pass times only the derivation, here with higher
  // settings than the exports use.
  auto enc = transfer::encryption_new({65536, 3, 4}).value();
  for (auto _ : st) {
    auto k = transfer::encryption_derive(enc, "parolă12");
    benchmark::DoNotOptimize(k);
  }
}

// Receives the container's entries and keeps only their sizes, so reading back is measured without
// writing files.
struct Count final : transfer::EntrySink {
  std::uint64_t bytes = 0;
  std::uint64_t manifest = 0;
  Status take_manifest(std::vector<std::uint8_t>& b) override {
    // The size is taken before the buffer is handed over for wiping.
    manifest = b.size();
    transfer::staging_wipe(b);
    return {};
  }
  Status take_file(std::string_view, std::uint64_t, const transfer::ByteSource& src) override {
    // One 256 KiB buffer per thread serves every entry, so no entry allocates its own.
    static thread_local std::vector<char> buf(262144);
    for (;;) {
      CV_TRY(n, src(buf.data(), buf.size()));
      // A read of zero bytes marks the end of the entry; until then the source is drained piece by
      // piece.
      if (n == 0) break;
      bytes += n;
    }
    return {};
  }
};

void BM_ContainerReadEncrypted(benchmark::State& st) {
  auto& f = folder();
  const auto out = f.dir.path / "read.corvane";
  transfer::ExportOptions o{true, std::string("parolă12"), true, true};
  // Makes its own file once, untimed, so this benchmark does not depend on the export benchmarks
  // having run.
  auto made = transfer::bundle_export(*f.state->db, f.state->vault, f.state->dirs, o, {8192, 1, 1}, out,
                                      [](std::string_view, std::optional<float>) {});
  if (!made) {
    st.SkipWithError(made.error().message.c_str());
    return;
  }
  std::uint64_t manifest = 0;
  for (auto _ : st) {
    // A new sink for each pass, so the manifest size reported is that of one read and not a sum.
    Count c;
    auto r = transfer::container_open(out, "parolă12", c);
    if (!r) st.SkipWithError(r.error().message.c_str());
    manifest = c.manifest;
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * f.file_bytes));
  st.counters["manifest_mib"] = static_cast<double>(manifest) / (1 << 20);
  st.counters["peak_rss_mib"] = peak_rss_mib();
}

// Each pass handles 200 MiB, so the count is fixed at three instead of letting the library choose
// it.
BENCHMARK(BM_ExportPlain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportEncrypted)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Argon2Default)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ContainerReadEncrypted)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
