// corvane-dev sip-accounts [--lang ro|en|it|es] …: SIP connections.
//   validate KIND LABEL < config.json        the normalised configuration
//   DIR put [--kind KIND] [ID] < input.json  insert or update; a new password goes to the vault
//   DIR list | DIR get ID | DIR delete ID
// The vault is the one of CORVANE_SECRET_STORE. A password is never printed:
// summaries carry only its masked form. A failure prints the error's message
// and exits 1.
#include <cstdio>

#include "db/agents_secrets.hpp"
#include "dev_lang.hpp"
#include "dev_verbs.hpp"
#include "platform/secret_store.hpp"
#include "secrets/index_store_db.hpp"
#include "secrets/vault.hpp"
#include "store_verbs.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/sip/validate.hpp"

namespace corvane::dev {
namespace {

using sip::SipAccount;
using sip::SipAccountInput;
using sip::SipConfig;
using sip::SipRegStatus;

// Manages stored SIP connections from the command line, with the rows in the folder's database and
// the passwords in a vault. Validation needs neither and is answered first. The other actions open
// the database, then the vault that keeps its index there, and work on both through one shared
// structure. Accounts that are written or read are shown through the same summary printer.
// Failures come back as status 1 and wrong calls as status 2.
int usage() {
  std::fprintf(stderr,
               "usage: corvane-dev sip-accounts %s (validate KIND LABEL < config.json | DIR put [--kind KIND] [ID] "
               "< input.json | DIR list | DIR get ID | DIR delete ID)\n",
               kLangUsage);
  return 2;
}

int fail(const AppError& e) {
  std::fprintf(stderr, "%s\n", e.message.c_str());
  return 1;
}

// The order of the members matters: they are destroyed from last to first, so the vault, whose
// index store is built on the lock, goes before the lock does.
struct Folder {
  std::unique_ptr<db::DbLock> lock;
  SecretVault vault;
};

// Needs an open database, because the vault's index is kept there. CV_TRY hands a failure to get
// the secret store straight back to the caller.
Result<SecretVault> open_vault(db::DbLock& lock) {
  CV_TRY(store, secret_store_from_env());
  SecretVault vault = secret_vault_with_store(store);
  secret_vault_attach_index(vault, std::make_shared<DbVaultIndexStore>(lock, db::agent_secret_entry_names));
  return vault;
}

// The registration status passed in is an empty default, as this tool registers no account and has
// no live state to show.
int print_summary(Folder& f, const SipAccount& account) {
  auto summary = sip::db_sip_account_with_password(*f.lock, f.vault, account, SipRegStatus{});
  if (!summary) return fail(summary.error());
  std::printf("%s\n", json::to_text(*summary).c_str());
  return 0;
}

// Without an ID a new account is inserted; with one the stored account is updated. The
// configuration is validated before anything is written, so refused input changes neither the
// database nor the vault.
int put(Folder& f, std::vector<std::string> args) {
  std::optional<SipAccountKind> kind;
  // The option is recognised only in front of the ID. It is removed once read, so that at most the
  // ID is left.
  if (args.size() >= 2 && args[0] == "--kind") {
    auto k = json::enum_parse<SipAccountKind>(args[1]);
    if (!k) return fail(k.error());
    kind = *k;
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() > 1) return usage();
  auto input = json::read_text<SipAccountInput>(read_stdin());
  if (!input) return fail(input.error());
  std::optional<SipAccount> stored;
  if (!args.empty()) {
    auto got = sip::db_sip_account_get(*f.lock, args[0]);
    if (!got) return fail(got.error());
    stored = std::move(got).value();
    // A kind given by hand comes first, then that of the stored account; a new account with
    // neither is treated as generic.
    if (!kind) kind = stored->kind;
  }
  auto config = sip::sip_account_input_validate(kind.value_or(SipAccountKind::generic), input->label, input->config);
  if (!config) return fail(config.error());
  auto saved = stored ? sip::db_sip_account_update(*f.lock, stored->id, input->label, input->enabled, *config)
                      : db::with_db(*f.lock, [&](db::Connection& c) {
                          return sip::sip_account_insert(c, kind.value_or(SipAccountKind::generic), input->label,
                                                         input->enabled, *config);
                        });
  if (!saved) return fail(saved.error());
  // The row has to be saved first, because the password's key is made from the account's ID, and a
  // new account has none before the insert. Input without a new password skips this step and
  // leaves the vault entry as it was.
  if (auto password = sip::sip_input_new_password(*input)) {
    // The returned mask is only tested for an error; the summary below fetches what it prints by
    // itself.
    auto mask = secret_set(f.vault, sip::sip_password_key(saved->id), *password);
    if (!mask) return fail(mask.error());
  }
  return print_summary(f, *saved);
}

int run(std::vector<std::string> args) {
  if (!lang_option_take(args) || args.empty()) return usage();
  // Comes before any folder is opened, so a configuration can be checked without a database or a
  // vault.
  if (args[0] == "validate") {
    if (args.size() != 3) return usage();
    auto kind = json::enum_parse<SipAccountKind>(args[1]);
    if (!kind) return fail(kind.error());
    auto config = json::read_text<SipConfig>(read_stdin());
    if (!config) return fail(config.error());
    auto normal = sip::sip_account_input_validate(*kind, args[2], std::move(config).value());
    if (!normal) return fail(normal.error());
    std::printf("%s\n", json::to_text(*normal).c_str());
    return 0;
  }
  if (args.size() < 2) return usage();
  Folder f;
  // The lock is stored in the structure before the vault is opened, since the vault's index store
  // is given a reference to that same lock object.
  f.lock = open_data_folder_db(args[0]);
  if (!f.lock) return 1;
  auto vault = open_vault(*f.lock);
  if (!vault) return fail(vault.error());
  f.vault = *vault;
  const std::string& what = args[1];
  if (what == "put") return put(f, std::vector<std::string>(args.begin() + 2, args.end()));
  if (what == "list" && args.size() == 2) {
    auto list = sip::db_sip_accounts_list(*f.lock);
    if (!list) return fail(list.error());
    for (const auto& account : *list) {
      // The list stops at the first account whose summary fails; the lines printed before it
      // remain.
      if (int rc = print_summary(f, account); rc != 0) return rc;
    }
    return 0;
  }
  if (what == "get" && args.size() == 3) {
    auto account = sip::db_sip_account_get(*f.lock, args[2]);
    if (!account) return fail(account.error());
    return print_summary(f, *account);
  }
  if (what == "delete" && args.size() == 3) {
    Status st = sip::db_sip_account_delete(*f.lock, args[2]);
    if (!st) return fail(st.error());
    // The row is gone; a vault that can't be reached only leaves its entry behind.
    if (Status gone = secret_delete(f.vault, sip::sip_password_key(args[2])); !gone) {
      std::fprintf(stderr, "%s\n", gone.error().message.c_str());
    }
    // Printed even when the vault entry could not be deleted: success here means that the row is
    // gone.
    std::printf("ok\n");
    return 0;
  }
  // Reached by an unknown action and also by a known one with the wrong number of arguments, such
  // as "get" without an ID.
  return usage();
}

const DevVerb reg{"sip-accounts",
                  "sip-accounts [--lang L] validate KIND LABEL | DIR put|list|get|delete: SIP connections", run};

}  // namespace
}  // namespace corvane::dev
