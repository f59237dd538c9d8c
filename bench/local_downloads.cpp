// Model downloads end to end: a whisper-shaped row of 256 MiB fetched from
// tests/peers/model_host.py with its digest, then its marker
// (download_flow_mb_s); the listing of the local models page over a models
// folder with 50 imports (catalog_ms); and the pull answer of the local LLM
// server read line by line (pull_lines_per_s).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <random>

#include "commands/local_models.hpp"
#include "common/fake_provider.hpp"
#include "common/temp_dir.hpp"
#include "local_store/files.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "app/contexts/local_models_context.hpp"
#include "local_models/jobs.hpp"
#include "local_models/orchestrate.hpp"
#include "local_models/runtime.hpp"
#include "platform/secret_store_file.hpp"
#include "runtime/runtime.hpp"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;
namespace lm = local_models;
using Clock = std::chrono::steady_clock;

// Times three parts of the local model code: a download from a host process on this machine, the
// building of the model listing, and the reading of a pull answer. Each benchmark prepares its
// files or text first, then adds up its own clock around the one step of interest and derives its
// counter from that sum. The library's own time column also covers the rest of the loop body, such
// as the removal of the previous download, so the counters are the figures to compare.
constexpr std::size_t kMiB = 1u << 20;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// `mib` MiB of pseudo-random bytes; their digest.
std::string make_file(const fs::path& path, std::size_t mib) { return testing::write_random_file(path, mib, 11); }

void BM_DownloadFlow(benchmark::State& state) {
  testing::TempFolder root("bench-flow-host");
  const std::size_t mib = 256;
  // Written once and served in every pass; the digest returned here goes into the row below, so
  // row and file agree.
  const std::string sha = make_file(root.path / "w" / "ggml.bin", mib);
  testing::FakeProviderOptions o;
  o.program = "model_host.py";
  o.args = {"--root", root.path.string()};
  testing::FakeProvider host(o);
  testing::TempFolder data("bench-flow-data");
  // Locals are destroyed in reverse order: the models handle goes first, then this runtime, and
  // only then the data folder and the host they work with.
  runtime::Runtime rt;
  // The override sends requests for the model hub to the local host, so the row's "w/ggml.bin" is
  // the file made above.
  auto models = lm::local_models_runtime_new(data.path / "models", nullptr, provider_http_client_new(),
                                             BaseOverrides{{std::string(kModelHubBaseKey), host.base()}});
  lm::CatalogEntry row;
  row.id = "bench-whisper";
  row.name = i18n::Text{"bench", {"Bench", "Bench", "Bench", "Bench"}};
  row.engine = lm::ModelEngine::whisper;
  row.kind = LocalModelKind::stt;
  // The size is given in bytes: 256 * 1,048,576 = 268,435,456.
  row.files = {lm::CatalogFile{"model.bin", lm::FileSource::hub, "w/ggml.bin", std::uint64_t(mib * kMiB), sha}};
  double total = 0;
  for (auto _ : state) {
    // Without this, the second pass would find the model of the first already in place. It runs
    // before the clock starts.
    fs::remove_all(lm::local_model_dir(*models, row.id));
    lm::ModelDownloadRequest req;
    req.row = row;
    req.progress = [](LocalProgressState, std::uint64_t, std::optional<std::uint64_t>) {};
    const auto t = Clock::now();
    Status done = rt.block_on(lm::local_model_download(rt, models, std::move(req)));
    total += seconds_since(t);
    if (!done) state.SkipWithError(done.error().text().c_str());
  }
  // MiB per second over the passes together: 3 passes of 256 MiB in 6 s give 128.
  state.counters["download_flow_mb_s"] = double(mib) * double(state.iterations()) / total;
}
BENCHMARK(BM_DownloadFlow)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Catalog(benchmark::State& state) {
  testing::TempFolder dir("bench-catalog");
  auto store = FileSecretStore::open(dir.path / "secrets");
  AppStateOpenOptions options;
  options.secret_store = std::move(store).value();
  auto opened = app_state_open(dir.path / "data", options);
  if (!opened.ok()) {
    state.SkipWithError(opened.error().message.c_str());
    return;
  }
  std::shared_ptr<AppState> app = std::move(opened).value();
  auto models = lm::local_models_runtime(local_models_context(*app));
  for (int i = 0; i < 50; ++i) {
    lm::Marker m;
    m.id = "import-whisper-bench-" + std::to_string(i);
    m.engine = "whisper";
    m.name = m.id;
    m.imported = true;
    m.size_bytes = 1000;
    (void)lm::ready_marker_write(*models, m);
    // An ofstream creates no folders, so this has to come after the marker call. The 1,000 bytes
    // match the marker's size_bytes.
    std::ofstream(lm::local_model_dir(*models, m.id) / "model.bin") << std::string(1000, 'x');
  }
  double total = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    const auto t = Clock::now();
    auto listed = local_catalog_build(*app);
    total += seconds_since(t);
    // A failed listing leaves 0 here, which the check after the loop turns into an error.
    rows = listed ? listed->models.size() : 0;
  }
  // 22 rows are expected besides the 50 imports, 72 in all; the 22 has to follow when the
  // catalog's own rows change. Only the last pass is checked.
  if (rows != 22 + 50) state.SkipWithError("not every model listed");
  state.counters["catalog_ms"] = 1000.0 * total / double(state.iterations());
}
BENCHMARK(BM_Catalog)->Unit(benchmark::kMillisecond);

void BM_PullLines(benchmark::State& state) {
  std::string answer;
  const int lines = 100000;
  for (int i = 0; i < lines; ++i) {
    // The ull suffix makes the product 64-bit: the last line reports 99,999 * 46,612 =
    // 4,661,153,388, too large for 32 bits and just under the total.
    answer += R"({"status":"pulling 6a0746a1ec1a","digest":"sha256:6a0746a1ec1a","total":4661211808,"completed":)" +
              std::to_string(i * 46612ull) + "}\n";
  }
  double total = 0;
  for (auto _ : state) {
    // The reader gets the same time point here and with each feed, so no time passes from its
    // point of view. Pieces of 16,384 bytes also end in mid-line, so it meets split lines.
    lm::OllamaPullReader reader(runtime::TimePoint{});
    std::uint64_t reports = 0;
    auto count = [&](LocalProgressState, std::uint64_t, std::optional<std::uint64_t>) { ++reports; };
    const auto t = Clock::now();
    // In pieces of the size a socket read hands back.
    for (std::size_t off = 0; off < answer.size(); off += 16384) {
      (void)reader.feed(std::string_view(answer).substr(off, 16384), runtime::TimePoint{}, count);
    }
    total += seconds_since(t);
    benchmark::DoNotOptimize(reports);
  }
  state.counters["pull_lines_per_s"] = double(lines) * double(state.iterations()) / total;
}
BENCHMARK(BM_PullLines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::bench
