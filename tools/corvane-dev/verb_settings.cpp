// corvane-dev db settings PATH: loads the settings record from an existing
// database file (read only, nothing migrated or written) and prints it as
// JSON with its fields in order.
#include <cstdio>

#include "db/settings.hpp"
#include "dev_verbs.hpp"

namespace corvane::dev {

int db_settings_verb(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: corvane-dev db settings PATH\n");
    return 2;
  }
  auto conn = db::Connection::open(args[0], SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().text().c_str());
    return 1;
  }
  auto settings = db::settings_load(*conn);
  if (!settings) {
    std::fprintf(stderr, "%s\n", settings.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", json::to_text(*settings).c_str());
  return 0;
}

}  // namespace corvane::dev
