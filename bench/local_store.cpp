// The local model store: a model file fetched from tests/peers/model_host.py
// with its digest computed on the way (fetch_mb_s, 256 MiB), the digest of a
// file on disk (sha256_mb_s, 256 MiB), the re-hash a resumed download does
// of its partial file (resume_rehash_ms, 128 MiB), and the installed-model
// listing of a models folder with 100 model folders (installed_list_ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <random>

#include "common/fake_provider.hpp"
#include "common/temp_dir.hpp"
#include "local_store/files.hpp"
#include "local_models/download.hpp"
#include "local_models/jobs.hpp"
#include "local_models/runtime.hpp"
#include "runtime/runtime.hpp"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;
namespace lm = local_models;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1u << 20;

// `mib` MiB of pseudo-random bytes; their digest.
std::string make_file(const fs::path& path, std::size_t mib) { return testing::write_random_file(path, mib); }

// The steady clock never goes back, so a change of the system time during a run cannot distort a
// measurement.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The counter comes from the function's own clock, so file creation and the removal before each
// download stay out of it. The time the library prints for an iteration does include the removal.
void BM_Fetch(benchmark::State& state) {
  testing::TempFolder root("bench-model-host");
  const std::size_t mib = 256;
  const std::string sha = make_file(root.path / "m" / "model.bin", mib);
  testing::FakeProviderOptions o;
  o.program = "model_host.py";
  o.args = {"--root", root.path.string()};
  // Locals are destroyed in reverse order, so the host, declared after root, goes away before the
  // folder it serves.
  testing::FakeProvider host(o);
  testing::TempFolder out("bench-model-dl");
  runtime::Runtime rt;
  HttpClient http = provider_http_client_new();
  // One file: its size in bytes (256 * 1,048,576 = 268,435,456), its URL, its destination and its
  // digest, matched by position.
  const lm::DownloadPlan plan{{std::uint64_t(mib * kMiB), host.base() + "/m/model.bin", out.path / "model.bin", sha}};
  double total = 0;
  for (auto _ : state) {
    // Each iteration must start without the previous result. On the first one there is nothing to
    // remove, which fs::remove does not treat as an error.
    fs::remove(out.path / "model.bin");
    const auto t = Clock::now();
    Status done = rt.block_on(lm::download_model_files(rt, http, plan, runtime::CancelToken{}, [](bool, auto, auto) {}));
    total += seconds_since(t);
    if (!done) state.SkipWithError(done.error().text().c_str());
  }
  // MiB over seconds: three downloads taking 1.5 s in all give 256 * 3 / 1.5 = 512.
  state.counters["fetch_mb_s"] = double(mib) * double(state.iterations()) / total;
}
// A fixed count also keeps the library from calling the function again to find one, which would
// repeat the costly setup.
BENCHMARK(BM_Fetch)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Sha256(benchmark::State& state) {
  testing::TempFolder dir("bench-sha");
  const std::size_t mib = 256;
  make_file(dir.path / "f", mib);
  double total = 0;
  for (auto _ : state) {
    const auto t = Clock::now();
    auto sha = lm::file_sha256_blocking(dir.path / "f");
    total += seconds_since(t);
    // Keeps the compiler from dropping a digest that nothing else reads.
    benchmark::DoNotOptimize(sha);
  }
  state.counters["sha256_mb_s"] = double(mib) * double(state.iterations()) / total;
}
BENCHMARK(BM_Sha256)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ResumeRehash(benchmark::State& state) {
  testing::TempFolder dir("bench-rehash");
  make_file(dir.path / "model.bin.part", 128);
  runtime::Runtime rt;
  double total = 0;
  for (auto _ : state) {
    const auto t = Clock::now();
    // The measured time includes the passage through the runtime, unlike the direct call in
    // BM_Sha256.
    auto sha = rt.block_on(lm::file_sha256_state(rt, dir.path / "model.bin.part"));
    total += seconds_since(t);
    benchmark::DoNotOptimize(sha);
  }
  state.counters["resume_rehash_ms"] = 1000.0 * total / double(state.iterations());
}
BENCHMARK(BM_ResumeRehash)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_InstalledList(benchmark::State& state) {
  testing::TempFolder dir("bench-installed");
  auto rt = lm::local_models_runtime_new(dir.path, nullptr, provider_http_client_new());
  for (int i = 0; i < 100; ++i) {
    lm::Marker m;
    // The index makes each id distinct, so the count of 100 checked below can be reached.
    m.id = "import-whisper-model-" + std::to_string(i);
    m.engine = "whisper";
    m.name = m.id;
    m.size_bytes = 1000 + std::uint64_t(i);
    (void)lm::ready_marker_write(*rt, m);
    // An ofstream creates no folders, so the model's folder must exist by now. The temporary
    // closes the file at the end of the statement.
    std::ofstream(lm::local_model_dir(*rt, m.id) / "model.bin") << "x";
  }
  double total = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    const auto t = Clock::now();
    found = lm::local_models_installed_list(dir.path).size();
    total += seconds_since(t);
  }
  if (found != 100) state.SkipWithError("not every folder listed");
  state.counters["installed_list_ms"] = 1000.0 * total / double(state.iterations());
}
// With no fixed count the library chooses the iterations and may call the function several times,
// building the folders anew each time.
BENCHMARK(BM_InstalledList)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::bench
