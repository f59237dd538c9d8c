// corvane-dev update-check [--lang L] [--ca PEM] [--version V] [--self-install]
//     [--install] --updater FILE DIR
// Takes the updater section (the JSON object of plugins.updater) from FILE,
// runs the start-up step on the data folder DIR, one check as the check
// button does (with --install the install request as soon as the check has
// offered a release) and the download and install it starts, to their end;
// prints the final status. --ca adds a trusted certificate (PEM file),
// --version stands for the running version, --self-install makes this build
// one that installs by itself. The updates folder is the user's cache
// (XDG_CACHE_HOME).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "db/agents_secrets.hpp"
#include "dev_verbs.hpp"
#include "i18n/language.hpp"
#include "base/app_error.hpp"
#include "app/app_state_open.hpp"
#include "platform/secret_store_memory.hpp"
#include "runtime/runtime.hpp"
#include "updates/mod.hpp"

namespace corvane::dev {
namespace {

int usage() {
  std::fprintf(stderr,
               "usage: corvane-dev update-check [--lang L] [--ca PEM] [--version V] [--self-install] [--install] "
               "--updater FILE DIR\n");
  return 2;
}

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool settled(updates::Updates& u) {
  using updates::UpdatePhase;
  const UpdatePhase p = updates::updates_status_snapshot(u).phase;
  return u.steps_queued == 0 && !u.download_running && !u.install_running && p != UpdatePhase::checking &&
         p != UpdatePhase::downloading;
}

int update_check_verb(const std::vector<std::string>& args) {
  std::optional<std::string> lang, ca, version, updater_file, dir;
  bool self_install = false, install = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    if (a == "--lang") { if (!value(lang)) return usage(); }
    else if (a == "--ca") { if (!value(ca)) return usage(); }
    else if (a == "--version") { if (!value(version)) return usage(); }
    else if (a == "--updater") { if (!value(updater_file)) return usage(); }
    else if (a == "--self-install") self_install = true;
    else if (a == "--install") install = true;
    else if (!a.starts_with("--") && !dir) dir = a;
    else return usage();
  }
  if (!updater_file || !dir) return usage();
  std::optional<std::uint8_t> language;
  if (lang) {
    language = ui_language_from_code(*lang);
    if (!language) return usage();
  }
  auto section_text = read_text(*updater_file);
  if (!section_text) return print_error_record(app_error_from_io("cannot read " + *updater_file));
  const auto section = nlohmann::ordered_json::parse(*section_text, nullptr, false);
  if (section.is_discarded()) return print_error_record(app_error_invalid_input(*updater_file + " is not JSON"));

  AppStateOpenOptions options;
  options.agent_entry_names = db::agent_secret_entry_names;
  options.secret_store = std::make_shared<MemorySecretStore>();
  auto state = app_state_open(*dir, options);
  if (!state) return print_error_record(state.error());
  if (language) ui_language_set(*language);  // over the data folder's setting
  runtime::Runtime rt;
  App app = app_for_tool(*state);
  app.runtime = &rt;

  updates::UpdatesOptions o;
  o.self_install = self_install;
  o.check_task = false;
  if (ca) {
    auto pem = read_text(*ca);
    if (!pem) return print_error_record(app_error_from_io("cannot read " + *ca));
    o.http.extra_ca_pem = *pem;
  }
  updates::updates_configure_with(app, &section, o);
  updates::Updates& u = *app.updates;
  if (version) {
    std::lock_guard lock(u.mu);
    u.status.current_version = *version;
  }
  if (u.enabled && updates::updates_begin_check(u)) rt.block_on(updates::update_check_once(app, true));
  if (install && updates::updates_status_snapshot(u).update) (void)updates::update_install_request(app);
  const auto limit = std::chrono::steady_clock::now() + updates::kDownloadLimit + std::chrono::minutes(1);
  while (!settled(u) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::printf("%s\n", updates::update_status_to_json_text(updates::updates_status_snapshot(u)).c_str());
  return 0;
}

const DevVerb reg{"update-check",
                  "[--lang L] [--ca PEM] [--version V] [--self-install] [--install] --updater FILE DIR: one update "
                  "check with its download and install, prints the final status",
                  update_check_verb};

}  // namespace
}  // namespace corvane::dev
