// Call deletion and retention on real files: deleting the whole history of
// 20,000 calls with a 64 KiB recording each and 50 MB of logs, scrubbing
// 50 MB of logs of 1,000 ids, sweeping 20,000 orphan files, a retention pass
// that finds nothing, and measuring ten safety copies of 5,000 files.
//
// Targets: deletion of everything < 15 s with the database lock never held
// more than 2 s at once (`lock_max_s`, the longest wait of a probe that
// takes the lock every millisecond meanwhile), scrub >= 100 MB/s
// (`bytes_per_second`), sweep < 2 s, an idle pass < 50 ms, measure < 200 ms.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/calls/delete.hpp"
#include "db/calls_seed.hpp"
#include "db/open.hpp"
#include "db/row_query.hpp"
#include "app/app_state_open.hpp"
#include "base/data_dirs.hpp"
#include "platform/secret_store_memory.hpp"
#include "retention/backups.hpp"
#include "retention/files.hpp"
#include "retention/pass.hpp"

namespace {

using namespace corvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 50 × 1,048,576 = 52,428,800 bytes. write_logs checks this before each line, so a file ends less
// than one line beyond it.
constexpr std::size_t kLogBytes = 50u << 20;

// The path is the same on each run, so whatever an interrupted run left is removed first. Each
// benchmark passes a name of its own and so never clears another's files.
fs::path bench_root(const char* name) {
  fs::path dir = fs::temp_directory_path() / fmt::format("corvane_bench_retention_{}", name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Seeding uses a connection of its own, which goes out of scope before app_state_open opens the
// same directory. With `calls` at 0 that step is skipped and no rows are seeded. A failure aborts
// the process, as there is no benchmark state here to report it to.
std::shared_ptr<AppState> open_state(const fs::path& dir, std::uint64_t calls) {
  if (calls > 0) {
    auto conn = db::db_open_file(data_dirs_prepare(dir).db_file.string());
    if (!conn) std::abort();
    db::CallSeedOptions o;
    o.calls = calls;
    if (!db::calls_seed(*conn, o)) std::abort();
  }
  AppStateOpenOptions options;
  options.secret_store = std::make_shared<MemorySecretStore>();
  auto state = app_state_open(dir, options);
  if (!state) std::abort();
  // The benchmarks write straight into these two directories, and std::ofstream creates no parent
  // directories. A directory that already exists is no error.
  fs::create_directories((*state)->dirs.recordings);
  fs::create_directories((*state)->dirs.logs);
  return std::move(state).value();
}

std::vector<std::string> call_ids(AppState& state) {
  std::vector<std::string> ids;
  auto r = db::with_db(*state.db, [&](db::Connection& c) {
    return db::for_each_row(c, "SELECT id FROM calls", {}, [&](const db::Row& row) -> Status {
      CV_TRY(id, row.text(0));
      ids.push_back(std::move(id));
      return {};
    });
  });
  if (!r) std::abort();
  return ids;
}

// Writes in blocks of 65,536 bytes, the last one cut to what remains: a size of 100,000 becomes
// 65,536 and then 34,464. A size of 0 leaves an empty file.
void write_file(const fs::path& path, std::size_t size) {
  static const std::string block(64u << 10, 'r');
  std::ofstream out(path, std::ios::binary);
  for (std::size_t done = 0; done < size; done += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
}

// Log lines of about 100 bytes, one in `every` naming one of the ids.
void write_logs(const fs::path& file, const std::vector<std::string>& ids, std::size_t every) {
  // Opening truncates, so a second call on the same path replaces the log and does not add to it.
  std::ofstream out(file, std::ios::binary);
  std::size_t written = 0;
  for (std::size_t i = 0; written < kLogBytes; ++i) {
    const std::string line =
        i % every == 0 && !ids.empty()
            ? fmt::format("[2026-12-19 07:00:00.000 UTC] [info] [corvane_lib::engine] apel {} încheiat ({} ms)\n",
                          ids[i / every % ids.size()], i)
            : fmt::format("[2026-12-19 07:00:00.000 UTC] [info] [corvane_lib::server] cerere GET /health {}\n", i);
    out << line;
    written += line.size();
  }
}

// The longest wait for the lock while it runs.
class LockProbe {
 public:
  // The thread keeps references to the lock and to this object, so both must stay in place until
  // stop() has joined it.
  explicit LockProbe(db::DbLock& lock) : thread_([this, &lock] {
      while (!stop_) {
        const auto at = Clock::now();
        { auto g = db::db_lock(lock); }
        // The guard sits in its own block, so the measured time covers taking and releasing the
        // lock but not the sleep. Only this thread writes max_, so a separate load and store lose
        // no update.
        max_ = std::max(max_.load(), Clock::now() - at);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }) {}
  // Must be called exactly once: destroying a std::thread that is still joinable ends the program,
  // and a second join throws. A wait in progress finishes before join returns, so it still counts.
  double stop() {
    stop_ = true;
    thread_.join();
    return std::chrono::duration<double>(max_.load()).count();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<Clock::duration> max_{Clock::duration::zero()};
  // Declared last because members are initialised in this order: stop_ and max_ must be ready
  // before the thread starts to read them.
  std::thread thread_;
};

void BM_DeleteWhereAll(benchmark::State& state) {
  double lock_max = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = bench_root("delete");
    auto st = open_state(dir, 20'000);
    const auto ids = call_ids(*st);
    // 20,000 files of 65,536 bytes are 1,310,720,000 bytes, all written while the timer is paused.
    for (const auto& id : ids) write_file(st->dirs.recordings / (id + ".wav"), 64u << 10);
    write_logs(st->dirs.logs / "Corvane.log", ids, 10);
    state.ResumeTiming();
    LockProbe probe(*st->db);
    auto r = commands::call_history_purge(*st, CallSelection{CallSelectionFilter{}},
                                          [](std::uint64_t, std::uint64_t) {});
    // The probe is stopped before the result is checked, so leaving the loop on a failure leaves
    // no thread running.
    lock_max = std::max(lock_max, probe.stop());
    // Live calls are skipped by the purge, so they are added to the deleted ones before comparing
    // with the ids read earlier.
    if (!r || r->deleted + r->live_skipped != ids.size()) {
      state.SkipWithError("the deletion failed");
      break;
    }
    state.counters["deleted"] = static_cast<double>(r->deleted);
    state.counters["bytes_freed"] = static_cast<double>(r->bytes_freed);
    state.PauseTiming();
    // The state is released before the directory that holds its database is removed.
    st.reset();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["lock_max_s"] = lock_max;
}
BENCHMARK(BM_DeleteWhereAll)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ScrubLogs(benchmark::State& state) {
  const fs::path dir = bench_root("scrub");
  std::vector<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.push_back(fmt::format("id{:06d}", i));
  for (auto _ : state) {
    state.PauseTiming();
    // The log is written anew for each iteration, since a scrubbed one would no longer hold the
    // ids. One line in 50 names an id.
    write_logs(dir / "Corvane.log", ids, 50);
    state.ResumeTiming();
    benchmark::DoNotOptimize(retention::retention_scrub_logs(dir, ids));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLogBytes));
  fs::remove_all(dir);
}
BENCHMARK(BM_ScrubLogs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SweepOrphans(benchmark::State& state) {
  const fs::path dir = bench_root("sweep");
  // No calls are seeded, so no call row refers to the recordings made below and each of them is an
  // orphan.
  auto st = open_state(dir, 0);
  for (auto _ : state) {
    state.PauseTiming();
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int i = 0; i < 20'000; ++i) {
      const fs::path p = st->dirs.recordings / fmt::format("o{:07d}.wav", i);
      std::ofstream(p) << "x";
      // The stream is a temporary, closed at the end of the line above. Setting the time must come
      // after that, because a later write would make the file new again.
      fs::last_write_time(p, old);
    }
    state.ResumeTiming();
    const auto r = retention::recordings_sweep_orphans(*st);
    if (r.files != 20'000) state.SkipWithError("the sweep left files");
  }
  st.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_SweepOrphans)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RetentionPassNothing(benchmark::State& state) {
  const fs::path dir = bench_root("pass");
  auto st = open_state(dir, 20'000);
  // The seeded calls end before this: a pass at their time finds nothing.
  const std::int64_t now = db::CallSeedOptions{}.end_ms - 86'400'000;
  Settings s = app_state_settings(*st);
  s.retention_days = 3650;
  // The pass receives only the state and a time, so the retention period has to reach it through
  // the saved settings.
  if (!app_state_save_settings(*st, s)) std::abort();
  for (auto _ : state) {
    // A pass that deletes nothing leaves the same calls for the next iteration, so there is no
    // setup to repeat and no pause in the timing.
    auto r = retention::retention_pass(*st, now);
    if (!r || *r != 0) state.SkipWithError("the pass deleted calls");
  }
  st.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_RetentionPassNothing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BackupsMeasure(benchmark::State& state) {
  const fs::path dir = bench_root("backups");
  for (int b = 0; b < 10; ++b)
    for (int i = 0; i < 5000; ++i) {
      const fs::path sub = dir / fmt::format("backup-{}", b) / fmt::format("d{}", i / 500);
      // The first of each 500 files creates their directory: files 0 to 499 go to d0, 500 to 999
      // to d1, up to d9.
      if (i % 500 == 0) fs::create_directories(sub);
      std::ofstream(sub / fmt::format("f{}", i)) << "0123456789";
    }
  for (auto _ : state) {
    const auto [bytes, count] = retention::backups_measure(dir);
    // The count is of copies, not files. The bytes are 10 copies × 5,000 files × 10 bytes =
    // 500,000.
    if (count != 10 || bytes != 500'000) state.SkipWithError("wrong measure");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_BackupsMeasure)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
