// corvane-dev seed-calls DIR N: a data folder with N generated calls.
#include <cstdio>
#include <filesystem>
#include <string>

#include "db/calls_seed.hpp"
#include "db/open.hpp"
#include "dev_verbs.hpp"

namespace {

const corvane::dev::DevVerb reg{
    "seed-calls", "seed-calls DIR N: fill DIR/corvane.sqlite with N generated calls and their turns",
    [](const std::vector<std::string>& args) -> int {
      if (args.size() != 2) {
        std::fprintf(stderr, "usage: corvane-dev seed-calls DIR N\n");
        return 2;
      }
      std::uint64_t n = 0;
      try {
        n = std::stoull(args[1]);
      } catch (...) {
        std::fprintf(stderr, "N must be a number\n");
        return 2;
      }
      std::error_code ec;
      std::filesystem::create_directories(args[0], ec);
      const std::string path = (std::filesystem::path(args[0]) / "corvane.sqlite").string();
      auto conn = corvane::db::db_open_file(path);
      if (!conn) {
        std::fprintf(stderr, "%s\n", conn.error().text().c_str());
        return 1;
      }
      corvane::db::CallSeedOptions o;
      o.calls = n;
      auto counts = corvane::db::calls_seed(*conn, o);
      if (!counts) {
        std::fprintf(stderr, "%s\n", counts.error().text().c_str());
        return 1;
      }
      std::printf("%s: %llu agents, %llu numbers, %llu calls, %llu turns\n", path.c_str(),
                  static_cast<unsigned long long>(counts->agents), static_cast<unsigned long long>(counts->numbers),
                  static_cast<unsigned long long>(counts->calls), static_cast<unsigned long long>(counts->turns));
      return 0;
    }};

}  // namespace
