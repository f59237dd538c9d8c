// corvane-dev transfer import [--lang L] [--password-file F] [--mode replace|merge] [--take-calls]
//   [--crash-after POINT] FILE DIR
// inspects the bundle FILE and imports it into the data folder DIR in one
// process (the vault on CORVANE_SECRET_STORE, the keyring when unset) and
// prints the ImportResult. With --crash-after the process ends with status
// 137 right after that step of the apply (backup, marker, vault, tables:
// after the last row inside the open table transaction, commit, files,
// aside, reminders): the state a crash leaves.
// corvane-dev transfer recover DIR finishes or undoes such an import and
// prints {"recovered":"none"|"rolled_back"|"completed"}.
// A failure prints the error record (exit 1).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "db/agents_secrets.hpp"
#include "dev_lang.hpp"
#include "dev_verbs.hpp"
#include "json/record.hpp"
#include "app/app_state_open.hpp"
#include "local_models/catalog.hpp"
#include "platform/secret_store.hpp"
#include "providers/defaults.hpp"
#include "transfer/apply.hpp"
#include "transfer/bundle/plan.hpp"
#include "transfer/import_recovery.hpp"
#include "transfer/staged_import.hpp"

namespace corvane::dev {

namespace {

// Matches the whole name, case included. import_verb asks this while it reads the options, before
// the data folder is opened, so a misspelt step gives the usage text instead of an import that
// never stops at it.
bool crash_point_known(std::string_view point) {
  for (auto known : {"backup", "marker", "vault", "tables", "commit", "files", "aside", "reminders"}) {
    if (point == known) return true;
  }
  return false;
}

int usage() {
  std::fprintf(stderr,
               "usage: corvane-dev transfer import %s [--password-file F] [--mode replace|merge] [--take-calls] "
               "[--crash-after backup|marker|vault|tables|commit|files|aside|reminders] FILE DIR\n"
               "       corvane-dev transfer recover DIR\n",
               kLangUsage);
  return 2;
}

// Shared by both verbs. The secret store and the local catalogue hooks are in place before
// app_state_open runs.
Result<std::shared_ptr<AppState>> open_state(const std::string& dir) {
  AppStateOpenOptions options;
  options.agent_entry_names = db::agent_secret_entry_names;
  CV_TRY(store, secret_store_from_env());
  options.secret_store = std::move(store);
  local_catalogue_hooks_install(local_models::local_catalogue_hooks_make());
  return app_state_open(dir, options);
}

// Options and the two plain words may come in any order. Once they are read, the steps depend on
// each other: open the folder, settle an earlier import, empty the staging root, read the bundle
// into it, plan, apply. A failing step prints its error record and ends the verb, so nothing is
// applied unless the plan succeeded.
int import_verb(const std::vector<std::string>& args) {
  std::optional<std::string> password;
  transfer::ImportOptions options;
  std::string crash_after;
  std::vector<std::string> plain;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option that needs a value but stands last fails its own branch and falls through to the
    // test for a leading "--", so a closing "--mode" gives the usage text.
    const bool has_value = i + 1 < args.size();
    if (a == "--lang" && has_value) {
      if (!lang_option_set(args[++i])) return usage();
    } else if (a == "--password-file" && has_value) {
      std::ifstream in(args[++i], std::ios::binary);
      if (!in) return usage();
      std::stringstream s;
      s << in.rdbuf();
      // The bytes are taken as they are: a line end at the close of the file counts as part of the
      // password.
      password = s.str();
    } else if (a == "--mode" && has_value) {
      const std::string& m = args[++i];
      if (m != "replace" && m != "merge") return usage();
      options.mode = m == "replace" ? ImportMode::replace : ImportMode::merge;
    } else if (a == "--take-calls") {
      options.take_calls = true;
    } else if (a == "--crash-after" && has_value) {
      crash_after = args[++i];
      if (!crash_point_known(crash_after)) return usage();
    } else if (a.rfind("--", 0) == 0) {
      return usage();
    } else {
      plain.push_back(a);
    }
  }
  if (plain.size() != 2) return usage();
  auto state = open_state(plain[1]);
  if (!state) return print_error_record(state.error());
  AppState& st = **state;
  // An import cut short earlier is settled first, before its staging root is emptied below and new
  // changes are made.
  if (auto recovered = transfer::import_recover(st); !recovered) return print_error_record(recovered.error());
  const std::string token = transfer::import_token_new();
  const auto root = transfer::import_staging_root(st.dirs);
  {
    // With the error_code overload a failed removal doesn't throw, and the import goes on.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  // This is a view into password, which has to outlive the read. It stays empty without
  // --password-file, so no password differs from an empty one.
  std::optional<std::string_view> pw;
  if (password) pw = *password;
  // The token names this import's folder under the staging root, and the same token goes to the
  // apply below.
  auto read = transfer::bundle_read_verify(plain[0], pw, root / token);
  if (!read) return print_error_record(read.error());
  transfer::StagedImport staged(std::move(read).value());
  auto plan = transfer::bundle_import_plan(*st.db, st.vault, st.dirs, staged.staged());
  if (!plan) return print_error_record(plan.error());
  // Passed to the apply, which calls it with step names. _Exit runs no destructors or exit
  // handlers, so staged and the state get no chance to tidy up, as in a real kill; output is
  // flushed first because _Exit need not do it. 137 is 128 + 9, the status a shell reports after
  // SIGKILL.
  auto crash = [&](std::string_view point) {
    if (point == crash_after) {
      std::fflush(nullptr);
      std::_Exit(137);
    }
  };
  auto applied = transfer::bundle_import_apply(st, staged.staged(), options, token, crash);
  // Comes before the result is checked, so it holds for a failed apply too. The returns above,
  // such as a failed plan, leave without it.
  staged.keep_folder();
  if (!applied) return print_error_record(applied.error());
  std::printf("%s\n", json::to_text(applied->result).c_str());
  return 0;
}

int recover_verb(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage();
  auto state = open_state(args[0]);
  if (!state) return print_error_record(state.error());
  auto recovered = transfer::import_recover(**state);
  if (!recovered) return print_error_record(recovered.error());
  // Printed by length, so the name needs no closing zero byte.
  std::printf("{\"recovered\":\"%.*s\"}\n", int(transfer::recovered_name(*recovered).size()),
              transfer::recovered_name(*recovered).data());
  return 0;
}

int transfer_verb(const std::vector<std::string>& all) {
  if (all.empty()) return usage();
  // Drops the verb's own word; begin() + 1 is valid only because an empty list has returned above.
  const std::vector<std::string> rest(all.begin() + 1, all.end());
  if (all[0] == "import") return import_verb(rest);
  if (all[0] == "recover") return recover_verb(rest);
  return usage();
}

const DevVerb reg{"transfer",
                  "import [--lang L] [--password-file F] [--mode replace|merge] [--take-calls] "
                  "[--crash-after STEP] FILE DIR | recover DIR: an import in one process, and the "
                  "recovery of one cut short",
                  transfer_verb};

}  // namespace

}  // namespace corvane::dev
