// corvane-dev vault [--store keyring|file:DIR|memory] [--data-dir DIR] set NAME VALUE | known NAME | delete NAME | list
// Works on the secret vault of the chosen store. Values are never printed in
// clear: `set` and `known` print the masked form. With --data-dir the vault
// keeps its index in DIR's database, as the programs on DIR do, so that a
// name set here is seen by `corvane` and `corvane-cmd` on DIR.
#include <cstdio>

#include "db/agents_secrets.hpp"
#include "dev_verbs.hpp"
#include "platform/secret_store.hpp"
#include "secrets/index_store_db.hpp"
#include "secrets/vault.hpp"
#include "store_verbs.hpp"

namespace corvane::dev {
namespace {

int fail(const AppError& e) {
  std::fprintf(stderr, "%s\n", e.to_json().c_str());
  return 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: corvane-dev vault [--store keyring|file:DIR|memory] [--data-dir DIR] "
               "(set NAME VALUE | known NAME | delete NAME | list)\n");
  return 2;
}

int run(std::vector<std::string> args) {
  std::string spec;
  std::string data_dir;
  while (args.size() >= 2 && (args[0] == "--store" || args[0] == "--data-dir")) {
    (args[0] == "--store" ? spec : data_dir) = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage();
  auto store = spec.empty() ? secret_store_from_env() : secret_store_open(spec);
  if (!store) return fail(store.error());
  SecretVault vault = secret_vault_with_store(*store);
  std::unique_ptr<db::DbLock> db;
  if (!data_dir.empty()) {
    db = open_data_folder_db(data_dir);
    if (!db) return 1;
    secret_vault_attach_index(vault, std::make_shared<DbVaultIndexStore>(*db, db::agent_secret_entry_names));
  }
  const std::string& verb = args[0];
  if (verb == "set" && args.size() == 3) {
    auto mask = secret_set(vault, args[1], args[2]);
    if (!mask) return fail(mask.error());
    std::printf("%s\n", mask->c_str());
    return 0;
  }
  if (verb == "known" && args.size() == 2) {
    auto mask = secret_get_known(vault, args[1]);
    if (!mask) return fail(mask.error());
    if (*mask) std::printf("%s\n", (*mask)->c_str());
    return *mask ? 0 : 1;
  }
  if (verb == "delete" && args.size() == 2) {
    Status st = secret_delete(vault, args[1]);
    return st ? 0 : fail(st.error());
  }
  if (verb == "list" && args.size() == 1) {
    // Without the settings index the names are known only after a load.
    auto loaded = secret_get_known(vault, "");
    if (!loaded) return fail(loaded.error());
    for (const auto& name : secret_keys_list(vault).value_or(std::vector<std::string>{})) {
      std::printf("%s\n", name.c_str());
    }
    return 0;
  }
  return usage();
}

const DevVerb reg{"vault", "secret vault: set/known/delete/list on a chosen store", run};

}  // namespace
}  // namespace corvane::dev
