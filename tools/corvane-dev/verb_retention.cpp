// corvane-dev retention pass DIR: one retention pass on the data folder DIR
// at the present time; prints {"deleted":N}, or the error record (exit 1).
#include <cstdio>

#include "db/agents_secrets.hpp"
#include "dev_verbs.hpp"
#include "base/app_error.hpp"
#include "app/app_state_open.hpp"
#include "platform/secret_store_memory.hpp"
#include "retention/pass.hpp"

namespace corvane::dev {

namespace {

int usage() {
  std::fprintf(stderr, "usage: corvane-dev retention pass DIR\n");
  return 2;
}

int retention_verb(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0] != "pass") return usage();
  AppStateOpenOptions options;
  options.agent_entry_names = db::agent_secret_entry_names;
  // A pass reads no secret: the vault stays in memory.
  options.secret_store = std::make_shared<MemorySecretStore>();
  auto state = app_state_open(args[1], options);
  if (!state) return print_error_record(state.error());
  auto deleted = retention::retention_pass(**state);
  if (!deleted) return print_error_record(deleted.error());
  std::printf("{\"deleted\":%llu}\n", static_cast<unsigned long long>(*deleted));
  return 0;
}

const DevVerb reg{"retention", "pass DIR: one retention pass on a data folder, {\"deleted\":N}", retention_verb};

}  // namespace

}  // namespace corvane::dev
