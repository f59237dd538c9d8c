// corvane-dev agents DIR …: the agent store of a data folder (the database is
// opened, created and migrated the way start-up does).
//   list | get ID | put [ID] < AgentInput JSON | status ID active|paused | delete ID
//   | stats ID PERIOD (days7, days30, months2, months3, months12, all; application time zone)
// `put` without an id stores a new agent under a fresh UUID; the input's
// tools pass the agent tool checks first.
#include <cstdio>
#include <filesystem>

#include "db/agent_stats.hpp"
#include "db/agents.hpp"
#include "db/open.hpp"
#include "dev_verbs.hpp"
#include "store_verbs.hpp"
#include "base/data_dirs.hpp"
#include "base/private_files.hpp"
#include "models/agent/tool_checks.hpp"
#include "util/ids.hpp"

namespace corvane::dev {

std::unique_ptr<db::DbLock> open_data_folder_db(const std::string& dir) {
  DataDirs dirs = data_dirs_prepare(dir);
  (void)private_folders_create(dirs.root);  // a failure shows as the open's below
  auto conn = db::db_open_file(dirs.db_file.string());
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().text().c_str());
    return nullptr;
  }
  return std::make_unique<db::DbLock>(std::move(conn).value());
}

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: corvane-dev agents DIR list | get ID | put [ID] < agent.json | status ID active|paused | "
               "delete ID | stats ID PERIOD\n");
  return 2;
}

int agents_verb(const std::vector<std::string>& args) {
  if (args.size() < 2) return usage();
  auto lock = open_data_folder_db(args[0]);
  if (!lock) return 1;
  const std::string& what = args[1];
  if (what == "list" && args.size() == 2) {
    return print_list(db::db_agents_list(*lock));
  }
  if (what == "get" && args.size() == 3) return print_result(db::db_agent_get_locked(*lock, args[2]));
  if (what == "delete" && args.size() == 3) return print_result(db::db_agent_delete(*lock, args[2]));
  if (what == "status" && args.size() == 4) {
    auto status = json::enum_parse<AgentStatus>(args[3]);
    if (!status) return print_result(status);
    return print_result(db::db_agent_set_status(*lock, args[2], *status));
  }
  if (what == "stats" && args.size() == 4) {
    auto period = json::enum_parse<StatsPeriod>(args[3]);
    if (!period) return print_result(period);
    return print_result(db::db_agent_stats(*lock, args[2], *period, 0));
  }
  if (what == "put" && args.size() <= 3) {
    auto input = json::read_text<AgentInput>(read_stdin());
    if (!input) return print_result(input);
    if (Status checked = agent_tools_check(input->tools); !checked) return print_result(checked);
    if (args.size() == 3) return print_result(db::db_agent_update_locked(*lock, args[2], *input));
    return print_result(db::db_agent_insert_locked(*lock, uuid_v4_text(), *input));
  }
  return usage();
}

const DevVerb reg{"agents", "agents DIR list|get|put|status|delete|stats: the agent store of a data folder", agents_verb};

}  // namespace
}  // namespace corvane::dev
