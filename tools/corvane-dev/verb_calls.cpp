// corvane-dev calls recover DIR: the start-up recovery of calls left live.
#include <cstdio>
#include <filesystem>
#include <string>

#include "db/calls.hpp"
#include "db/open.hpp"
#include "dev_verbs.hpp"

namespace {

// Opens corvane.sqlite in the given folder, closes its live calls through a lock on that
// connection and prints how many were closed. A failed open or recovery puts its reason on
// standard error and returns 1, leaving standard output empty.
const corvane::dev::DevVerb reg{
    "calls", "calls recover DIR: close the calls of DIR/corvane.sqlite left live by a crash",
    [](const std::vector<std::string>& args) -> int {
      if (args.size() != 2 || args[0] != "recover") {
        std::fprintf(stderr, "usage: corvane-dev calls recover DIR\n");
        return 2;
      }
      const std::string path = (std::filesystem::path(args[1]) / "corvane.sqlite").string();
      auto conn = corvane::db::db_open_file(path);
      if (!conn) {
        std::fprintf(stderr, "%s\n", conn.error().text().c_str());
        return 1;
      }
      // The lock takes over the connection, so conn must not be used from here on.
      corvane::db::DbLock lock(std::move(*conn));
      auto n = corvane::db::db_calls_recover_live(lock, args[1]);
      if (!n) {
        std::fprintf(stderr, "%s\n", n.error().text().c_str());
        return 1;
      }
      std::printf("%lld\n", static_cast<long long>(n->closed));
      return 0;
    }};

}  // namespace
