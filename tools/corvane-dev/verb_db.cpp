// corvane-dev db open PATH: opens (creating and migrating) a database file the
// way start-up does and prints its schema version. The file is taken as the
// database of the data folder holding it: the local models installed in that
// folder's models/ are read first, as start-up reads them, so the migration
// of older multilingual agents keeps the languages of an installed engine.
// corvane-dev db settings PATH: see verb_settings.cpp.
// corvane-dev db exec PATH SQL: runs SQL (one or more statements) on the
// opened file with the application's SQL functions, which the schema's
// triggers call, so test folders can be filled with rows the sqlite3 shell
// could not write.
#include <cstdio>

#include <filesystem>

#include "db/lock.hpp"
#include "db/open.hpp"
#include "dev_verbs.hpp"
#include "engine/languages/language_support.hpp"
#include "base/data_dirs.hpp"

namespace corvane::dev {
int db_settings_verb(const std::vector<std::string>& args);
}  // namespace corvane::dev

namespace {

int db_verb(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "settings") {
    return corvane::dev::db_settings_verb(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  const bool exec = args.size() == 3 && args[0] == "exec";
  if (!exec && (args.size() != 2 || args[0] != "open")) {
    std::fprintf(stderr, "usage: corvane-dev db open PATH | db settings PATH | db exec PATH SQL\n");
    return 2;
  }
  const auto folder = std::filesystem::absolute(std::filesystem::path(args[1])).parent_path();
  corvane::engine::language_support_read(corvane::data_dirs_prepare(folder).models);
  auto conn = corvane::db::db_open_file(args[1]);
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().text().c_str());
    return 1;
  }
  corvane::db::DbLock lock(std::move(conn).value());
  if (exec) {
    auto g = lock.lock();
    auto done = g ? g->conn().execute_batch(args[2]) : corvane::Status(g.error());
    if (!done) {
      std::fprintf(stderr, "%s\n", done.error().text().c_str());
      return 1;
    }
    return 0;
  }
  auto version = corvane::db::schema_version(lock);
  if (!version) {
    std::fprintf(stderr, "%s\n", version.error().text().c_str());
    return 1;
  }
  std::printf("%s: schema v%d\n", args[1].c_str(), version.value());
  return 0;
}

const corvane::dev::DevVerb reg{"db", "db open PATH: open, create and migrate a database file; db settings PATH: print the settings; db exec PATH SQL: run SQL with the application's functions", db_verb};

}  // namespace
