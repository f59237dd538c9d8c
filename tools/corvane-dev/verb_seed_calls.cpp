// corvane-dev seed-calls DIR N: a data folder with N generated calls.
#include <chrono>
#include <cstdio>
#include <string>

#include "db/calls_seed.hpp"
#include "dev_verbs.hpp"
#include "base/data_dirs.hpp"
#include "store_verbs.hpp"

namespace {

// Fills a data folder's database with generated calls and reports how many rows of each kind were
// made. The count is read before the folder is opened, so a bad number leaves the folder
// untouched. The opened database is then lent to the generator for a single call, and its totals
// are printed with the path of the file.
const corvane::dev::DevVerb reg{
    "seed-calls", "seed-calls DIR N: fill DIR/corvane.sqlite with N generated calls, their turns and after-call runs, over "
    "the two years up to now",
    [](const std::vector<std::string>& args) -> int {
      if (args.size() != 2) {
        std::fprintf(stderr, "usage: corvane-dev seed-calls DIR N\n");
        return 2;
      }
      std::uint64_t n = 0;
      // stoull throws both for text that doesn't start with a number and for one too large; either
      // way the answer is the same message.
      try {
        n = std::stoull(args[1]);
      } catch (...) {
        std::fprintf(stderr, "N must be a number\n");
        return 2;
      }
      auto lock = corvane::dev::open_data_folder_db(args[0]);
      if (!lock) return 1;
      corvane::db::CallSeedOptions o;
      o.calls = n;
      // The calls end now, so that the newest of them lie within the
      // retention period of the folder's first start.
      o.end_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
      // The generator's error comes back through with_db, so one test of counts covers the whole
      // run.
      auto counts =
          corvane::db::with_db(*lock, [&](corvane::db::Connection& c) { return corvane::db::calls_seed(c, o); });
      if (!counts) {
        std::fprintf(stderr, "%s\n", counts.error().text().c_str());
        return 1;
      }
      // The casts match %llu whatever integer types the counts have.
      std::printf("%s: %llu agents, %llu numbers, %llu calls, %llu turns, %llu after-call runs\n",
                  corvane::data_dirs_prepare(args[0]).db_file.c_str(),
                  static_cast<unsigned long long>(counts->agents), static_cast<unsigned long long>(counts->numbers),
                  static_cast<unsigned long long>(counts->calls), static_cast<unsigned long long>(counts->turns),
                  static_cast<unsigned long long>(counts->after_call_runs));
      return 0;
    }};

}  // namespace
