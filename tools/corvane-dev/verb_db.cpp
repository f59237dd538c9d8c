// corvane-dev db open PATH: opens (creating and migrating) a database file the
// way start-up does and prints its schema version.
#include <cstdio>

#include "db/lock.hpp"
#include "db/open.hpp"
#include "dev_verbs.hpp"

namespace {

int db_verb(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0] != "open") {
    std::fprintf(stderr, "usage: corvane-dev db open PATH\n");
    return 2;
  }
  auto conn = corvane::db::db_open_file(args[1]);
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().text().c_str());
    return 1;
  }
  corvane::db::DbLock lock(std::move(conn).value());
  auto version = corvane::db::schema_version(lock);
  if (!version) {
    std::fprintf(stderr, "%s\n", version.error().text().c_str());
    return 1;
  }
  std::printf("%s: schema v%d\n", args[1].c_str(), version.value());
  return 0;
}

const corvane::dev::DevVerb reg{"db", "db open PATH: open, create and migrate a database file", db_verb};

}  // namespace
