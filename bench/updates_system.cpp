// The system meter's figures, the package signature check and the zone list:
// BM_SystemStats with a models folder of 2,000 files, BM_MinisignVerify on a
// 100 MB package signed by the minisign tool (prehashed and legacy), and
// BM_TimeZoneList (the list built afresh each time).
//
// Targets: < 20 ms per system_stats call, >= 300 MB/s verified
// (`bytes_per_second`), < 5 ms per zone list.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/file_bytes.hpp"
#include "common/temp_dir.hpp"
#include "platform/system_figures.hpp"
#include "timezone/timezone.hpp"
#include "updates/minisign.hpp"

namespace {

namespace fs = std::filesystem;
using corvane::testing::TempFolder;

void BM_SystemStats(benchmark::State& state) {
  TempFolder dir("bench-sysstats");
  const fs::path models = dir.path / "models";
  for (int m = 0; m < 20; ++m) {
    const fs::path folder = models / ("model-" + std::to_string(m));
    fs::create_directories(folder);
    // The stream is a temporary, so each file is flushed and closed at the end of its statement.
    // The 2,000 files of 512 bytes add up to 1,024,000 bytes.
    for (int f = 0; f < 100; ++f) std::ofstream(folder / ("part-" + std::to_string(f) + ".bin")) << std::string(512, 'w');
  }
  for (auto _ : state) {
    auto stats = corvane::system_info().snapshot(models);
    if (!stats) state.SkipWithError("the sampler refused");
    benchmark::DoNotOptimize(stats);
  }
}
BENCHMARK(BM_SystemStats)->Unit(benchmark::kMillisecond);

void BM_MinisignVerify(benchmark::State& state) {
  const bool legacy = state.range(0) == 1;
  TempFolder dir("bench-minisign");
  const fs::path file = dir.path / "corvane.deb";
  {
    std::string chunk(1 << 20, '\0');
    // The multiplier is odd, so the pattern runs through all 256 byte values before repeating; it
    // starts 7, 138, 13. The content is the same on every run.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 131 + 7);
    std::ofstream out(file, std::ios::binary);
    // 100 chunks of 1 MiB make 104,857,600 bytes. The enclosing block closes the stream, so the
    // file is complete before minisign signs it.
    for (int i = 0; i < 100; ++i) out << chunk;
  }
  const std::string d = dir.path.string();
  // -W makes a key without a password, so neither step stops to ask for one. The && signs only
  // after the key pair was written, and -l selects the legacy signature, which covers the file
  // itself rather than its hash.
  const std::string cmd = "minisign -G -W -p " + d + "/k.pub -s " + d + "/k.key >/dev/null 2>&1 && minisign -S -W " +
                          (legacy ? "-l " : "") + "-s " + d + "/k.key -m " + file.string() + " -x " + d +
                          "/p.minisig -t 'version:2.0.0' >/dev/null 2>&1";
  // A nonzero status from either step ends the benchmark here, before the files it should have
  // written are read.
  if (std::system(cmd.c_str()) != 0) {
    state.SkipWithError("minisign is not installed");
    return;
  }
  // The package is read into memory beforehand, so the throughput is that of the check and not of
  // the disk.
  const std::string package = corvane::testing::file_bytes(file);
  const std::string signature = corvane::testing::file_bytes(d + "/p.minisig");
  const auto key = corvane::updates::minisign_key_parse(corvane::testing::file_bytes(d + "/k.pub"));
  for (auto _ : state) {
    auto out = corvane::updates::minisign_verify(*key, signature, package);
    if (!out.verified) state.SkipWithError(out.error.c_str());
  }
  // Counts the package alone, not the signature or the key, towards the bytes per second.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(package.size()));
  state.SetLabel(legacy ? "legacy" : "prehashed");
}
BENCHMARK(BM_MinisignVerify)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TimeZoneList(benchmark::State& state) {
  for (auto _ : state) {
    auto names = corvane::timezone_names_build();
    benchmark::DoNotOptimize(names);
  }
}
BENCHMARK(BM_TimeZoneList)->Unit(benchmark::kMillisecond);

}  // namespace
