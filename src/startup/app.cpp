#include "startup/app.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include <boost/asio/signal_set.hpp>
#include <gcrypt.h>
#include <glib.h>
#include <boost/system/system_error.hpp>

#include "commands/providers/chatgpt_test.hpp"
#include "app/settings_change.hpp"
#include "db/access.hpp"
#include "db/agents_secrets.hpp"
#include "i18n/language.hpp"
#include "base/app_id.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "app/contexts/mcp_context.hpp"
#include "app/commands/command_table.hpp"
#include "commands/engine_host.hpp"
#include "app/commands/runtime_spawner.hpp"
#include "app/contexts/local_models_context.hpp"
#include "base/log.hpp"
#include "app/packaged_config.hpp"
#include "app/single_instance.hpp"
#include "app/tray.hpp"
#include "local_models/catalog.hpp"
#include "local_models/listing.hpp"
#include "local_models/ollama.hpp"
#include "mcp/service.hpp"
#include "platform/autostart.hpp"
#include "platform/browser/browser_shell.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/notifications.hpp"
#include "platform/system_figures.hpp"
#include "platform/shell/ui_assets.hpp"
#include "secrets/store_choice.hpp"
#include "runtime/memory_round.hpp"
#include "runtime/runtime.hpp"
#include "server/page_origin.hpp"
#include "engine/typing_sound/clip.hpp"
#include "startup/process_folders.hpp"
#include "util/locale_language.hpp"
#include "startup/startup_tasks.hpp"
#include "transfer/staged_import.hpp"
#include "models/results/updater_status.hpp"
#include "util/app_folders.hpp"

namespace corvane::startup {

namespace texts {
CORVANE_TEXT(kOpenAddress, "startup.open_address",
             "Deschide Corvane în browser la adresa de mai jos. Ea se schimbă la fiecare pornire; --ui-port N îi păstrează portul.",
             "Open Corvane in your browser at the address below. It changes at each start; --ui-port N keeps its port.",
             "Apri Corvane nel browser all'indirizzo qui sotto. Cambia a ogni avvio; --ui-port N ne mantiene la porta.",
             "Abre Corvane en el navegador en la dirección de abajo. Cambia en cada inicio; --ui-port N mantiene su puerto.");
}  // namespace texts

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Builds the context on a thread of its own with an 8 MiB stack and waits
// for it. None: the thread could not be made.
std::optional<Result<AppContext>> packaged_context_on_big_stack() {
  struct Job {
    std::optional<Result<AppContext>> out;
  } job;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::nullopt;
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int made = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->out = app_context_build(shell::ui_assets());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (made != 0) return std::nullopt;
  pthread_join(thread, nullptr);
  return std::move(job.out);
}

// The main window's sizes from the packaged window record.
MainWindowConfig main_window_of(const PackagedConfig& config) {
  MainWindowConfig w = kMainWindow;
  if (const auto* rec = config.window("main")) {
    w.width = rec->value("width", w.width);
    w.height = rec->value("height", w.height);
    w.min_width = rec->value("minWidth", w.min_width);
    w.min_height = rec->value("minHeight", w.min_height);
  }
  return w;
}

std::string working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

StartupContext startup_context(const App& app) {
  StartupContext ctx;
  ctx.app = app;
  std::shared_ptr<AppState> state = app.state;
  ctx.settings = [state] { return app_state_settings(*state); };
  ctx.db = state->db.get();
  return ctx;
}

// Ends the process without waiting for background work (the servers and
// tasks end with it), with every output written.
[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

// Start-up ends with `what`, and with why when it ran out of descriptors:
// each step that needs one fails its own way (a database that does not
// open, an event loop that cannot be made).
// `out_of_descriptors`: what failed said so itself (the descriptors it
// held may be closed by now).
[[noreturn]] void fatal(std::string_view what, bool out_of_descriptors = false) {
  std::fprintf(stderr, "%.*s\n", int(what.size()), what.data());
  std::optional<std::uint64_t> limit = descriptor_limit_nearly_reached();
  if (rlimit now{}; !limit && out_of_descriptors && ::getrlimit(RLIMIT_NOFILE, &now) == 0) limit = now.rlim_cur;
  if (limit) {
    std::fprintf(stderr,
                 "corvane: limita de descriptori deschiși (%llu) e prea mică pentru pornire: ridic-o (ulimit -n) "
                 "și pornește din nou\n",
                 static_cast<unsigned long long>(*limit));
  }
  end_process(kFatalExitStatus);
}

// Whether an error's code says the process or the system has no descriptor left.
bool no_descriptor_left(int code) { return code == EMFILE || code == ENFILE; }

}  // namespace

Result<LaunchOptions> launch_options_parse(const std::vector<std::string>& args) {
  LaunchOptions o;
  o.args = args;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--version") {
      o.version = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--ui-port" || a.starts_with("--ui-port=")) {
      std::string value;
      if (a == "--ui-port") {
        if (i + 1 >= args.size()) return app_error_invalid_input("--ui-port needs a port number");
        value = args[++i];
      } else {
        value = a.substr(10);
      }
      unsigned port = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size() || port > 65535) {
        return app_error_invalid_input("--ui-port needs a port number from 0 to 65535, not " + value);
      }
      o.ui_port = static_cast<std::uint16_t>(port);
    }
  }
  return o;
}

bool launched_by_autostart(const std::vector<std::string>& args) { return !single_instance_should_show(args); }

bool start_hidden(bool by_autostart, bool keep_in_tray, bool restarted_by_update) {
  return by_autostart && keep_in_tray && !restarted_by_update;
}

bool on_window_event(const App& app, shell::WindowEvent event) {
  if (!app.shell || !app.state) return false;
  if (event != shell::WindowEvent::close_requested) return false;
  return tray_on_window_event(*app.shell, event, app_state_settings(*app.state).keep_in_tray);
}

Status app_setup(App& app, const SetupInput& input, const StartupHooks& hooks) {
  if (!input.data_folder) return app_error_from_io("the application's data folder is unknown (no HOME)");
  const std::filesystem::path& folder = *input.data_folder;

  AppStateOpenOptions open;
  open.logs = app_log_folder(folder);
  open.agent_entry_names = db::agent_secret_entry_names;
  // The secret store as corvane-cmd picks it: CORVANE_SECRET_STORE, else the
  // system keyring, or the data folder's key files where no keyring answers.
  CV_TRY(store, secret_store_for_data_folder(folder));
  open.secret_store = std::move(store);
  open.on_database_open = [&hooks, &folder](db::Connection& conn) -> Status {
    if (!hooks.recover_live_calls) return {};
    CV_TRY(closed, hooks.recover_live_calls(conn, folder));
    if (closed > 0) log::warn("", "db: {} apeluri rămase „live” au fost închise ca eroare", closed);
    return {};
  };
  CV_TRY(state, app_state_open(folder, open));
  models_folder_set(state->dirs.models);
  for (const auto& name : startup_data_hooks_missing(hooks))
    log::error("", "pornire: operația „{}” nu e instalată; datele pe care le privește nu sunt tratate", name);
  app.state = state;
  if (hooks.import_recover) hooks.import_recover(app);
  if (hooks.sip_control_install) hooks.sip_control_install(app);
  if (hooks.numbers_watch_install) hooks.numbers_watch_install(app);
  const Settings settings = app_state_settings(*state);

  if (app.shell) CV_CHECK(tray_sync(*app.shell, settings.keep_in_tray));
  autostart_sync(app, settings.autostart);
  // Start-up stops when the warm-up thread cannot be made ("failed to spawn
  // thread: " and the system's error).
  try {
    gpu_probe_warmup_spawn();
  } catch (const std::system_error& e) {
    return app_error_new(codes::internal, e.what());
  }
  if (hooks.retention_start) hooks.retention_start(app);
  const bool restarted = hooks.update_restart_marker_take && hooks.update_restart_marker_take(folder);
  const bool hidden = start_hidden(launched_by_autostart(input.args), settings.keep_in_tray, restarted);

  if (app.shell && app.shell->has_main_window() && input.window_geometry) {
    Status fitted = main_window_fit(*app.shell, input.window);
    if (!fitted) log::warn("", "fereastra principală nu a putut fi potrivită pe ecran: {}", fitted.error().message);
    CV_TRY(inner, app.shell->window_inner_size());
    log::info("", "fereastra principală creată ({}×{} px fizici)", inner.width, inner.height);
  }
  if (app.shell && app.shell->has_main_window() && hidden) CV_CHECK(app.shell->window_hide());

  startup_tasks_spawn(startup_context(app), hooks);
  if (hooks.updates_configure) hooks.updates_configure(app);
  return {};
}

namespace {

// Set once start-up is done and the shell runs: what throws from then on is
// no longer start-up's.
std::atomic<bool> g_started{false};

// GLib ends the process on an error of its own (a main context whose wakeup
// cannot be made, out of descriptors, as the keyring is asked): during
// start-up with our words and status, its other lines as it writes them.
GLogWriterOutput startup_glib_writer(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  if ((level & G_LOG_LEVEL_ERROR) != 0 && !g_started.load()) {
    std::string text = "corvane: pornirea a eșuat:";
    for (gsize i = 0; i < count; ++i) {
      const std::string_view key = fields[i].key;
      if (key != "GLIB_DOMAIN" && key != "MESSAGE") continue;
      const auto* value = static_cast<const char*>(fields[i].value);
      text += ' ';
      text.append(value, fields[i].length < 0 ? std::strlen(value) : std::size_t(fields[i].length));
    }
    fatal(text);
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

// libgcrypt ends the process on an error it can't go on from; its only one
// at start is a descriptor short as it reads its FIPS switch: our words and
// status, and why. It must not return.
void startup_gcrypt_fatal(void*, int, const char* text) {
  const bool out_of_descriptors = no_descriptor_left(errno);
  fatal(std::string("corvane: pornirea a eșuat: ") + (text ? text : ""), out_of_descriptors);
}

[[noreturn]] void app_run_steps(int argc, char** argv, const DesktopBackend& desktop) {
  // Before any thread: what a flood freed goes back to the system.
  runtime::memory_round_configure();
  auto parsed = launch_options_parse(std::vector<std::string>(argv, argv + argc));
  if (!parsed) {
    std::fprintf(stderr, "corvane: %s\n", parsed.error().message.c_str());
    end_process(2);
  }
  const LaunchOptions opts = std::move(parsed).value();
  if (opts.version) {
    std::printf("%.*s %.*s\n", int(kAppName.size()), kAppName.data(), int(kAppVersion.size()), kAppVersion.data());
    end_process(0);
  }
  if (opts.help) {
    std::printf(
        "usage: corvane [--headless] [--ui-port N] [--autostart] [--version]\n"
        "\n"
        "environment:\n"
        "  CORVANE_DATA_DIR      the data folder (default $XDG_DATA_HOME/ro.corvane.app)\n"
        "  CORVANE_SECRET_STORE  where keys are kept: keyring, file:FOLDER (unencrypted files) or memory;\n"
        "                        unset: the system keyring, or the data folder's secrets/ files when no\n"
        "                        keyring answers (no session bus, nothing owns org.freedesktop.secrets)\n"
        "                        and from the first key saved there on\n");
    end_process(0);
  }

  // Before anything opens a descriptor; logged once the log is set up.
  const std::optional<DescriptorLimit> descriptors = descriptor_limit_raise();
  g_log_set_writer_func(startup_glib_writer, nullptr, nullptr);
  // The keyring's crypto library reads its FIPS switch once, when first
  // used, and aborts if it can't: the keyring may first be asked once
  // start-up holds nearly every descriptor, so it is read now. The keyring
  // still finishes the library's set-up its own way.
  gcry_set_fatalerror_handler(startup_gcrypt_fatal, nullptr);
  gcry_check_version(nullptr);

  // 1. One instance per data folder, before anything else.
  const std::optional<std::filesystem::path> data_folder = app_data_folder();
  std::unique_ptr<SingleInstance> instance;
  if (data_folder) {
    auto acquired = SingleInstance::acquire(*data_folder, {opts.args, working_folder()});
    if (!acquired) {
      // Another instance may hold the folder: never run a second one on it.
      std::fprintf(stderr, "corvane: %s\n", acquired.error().text().c_str());
      end_process(1);
    }
    if (!acquired.value()) end_process(0);  // handed over to the running instance
    instance = std::move(acquired).value();
  }

  // 2. The packaged context, on a thread with an 8 MiB stack.
  auto context = packaged_context_on_big_stack();
  if (!context) fatal("unable to create thread with 8MiB stack");
  if (!*context) fatal("corvane: crearea contextului a eșuat: " + context->error().text());
  const AppContext packaged = std::move(*context).value();

  // 3-4. The log facility: standard output and the log folder.
  log::init(log::standard_config(data_folder, log::sip_debug_switch_from_environment()));
  descriptor_limit_log(descriptors);

  // 5-7. The desktop services and the shell.
  App app;
  app.updates = std::make_shared<updates::Updates>();
  app.autostart = XdgAutostart::for_user();
  app.notifications = std::make_shared<DbusNotifications>();
  const DataDirs dirs = data_folder ? data_dirs_prepare(*data_folder) : DataDirs{};
  const std::filesystem::path recordings = dirs.recordings;
  std::unique_ptr<shell::ShellHost> shell;
  shell::BrowserShell* browser = nullptr;
  if (!opts.headless && desktop.display_available && desktop.make && desktop.display_available()) {
    std::string_view icon = packaged.icon ? packaged.icon->png : std::string_view();
    auto made = desktop.make(main_window_of(packaged.config), packaged.assets, recordings, icon);
    if (!made) fatal("Corvane nu a putut porni: " + made.error().message);
    shell = std::move(made).value();
  } else {
    shell::BrowserShellOptions o;
    o.port = opts.ui_port;
    o.assets = packaged.assets;
    o.recordings_dir = recordings;
    // Browser mode's file dialogs stage their files here (emptied at start).
    if (data_folder) o.files_dir = *data_folder / "browser-files";
    if (const char* script = std::getenv("CORVANE_DIALOG_SCRIPT"); script && *script) o.dialog_script = script;
    auto made = shell::BrowserShell::start(std::move(o));
    if (!made) fatal("Corvane nu a putut porni: " + made.error().message);
    browser = made.value().get();
    shell = std::move(made).value();
  }

  runtime::Runtime rt(runtime::runtime_options_for_calls());
  commands::app_runtime_attach(app, rt);
  app.shell = shell.get();
  server::server_page_origin_set(shell->page_origin());
  app.events->set_shell(shell.get());
  if (instance) {
    shell::ShellHost* host = shell.get();
    instance->set_handler([host](SingleInstanceHandOver h) {
      (void)host->post_to_window([host, h = std::move(h)] { single_instance_activated(*host, h.args, h.cwd); });
    });
  }

  // The set-up step, on the window thread before the event loop handles
  // anything.
  SetupInput input;
  input.data_folder = data_folder;
  input.args = opts.args;
  input.window = main_window_of(packaged.config);
  input.window_geometry = browser == nullptr;
  // The readiness checks see the local model catalogue and its installed
  // models; so does the opening of the database, whose migration of older
  // multilingual agents keeps the languages of an installed local engine.
  local_catalogue_hooks_install(local_models::local_catalogue_hooks_make());
  Status ready = app_setup(app, input, startup_hooks());
  if (!ready) fatal("corvane: pornirea a eșuat: " + ready.error().text());
  // Call sessions run on this runtime from now on.
  engine_install(app, rt);
  // The readiness checks ask the local language-model server what it is and
  // what it offers.
  local_models::local_llm_probe_install();
  // The ChatGPT account's provider test: its model list and e-mail.
  chatgpt_account_test_install();
  // The typing clip takes a moment to make: made now, before a call needs it.
  engine::typing_sound::typing_clip_warm(rt);
  // The handlers hold the application with its state: installed once it
  // exists, before the event loop hands them anything.
  shell->set_window_event_handler([app](shell::WindowEvent e) { return on_window_event(app, e); });
  shell->set_command_handler(commands::command_shell_handler(app));

  // A termination request (a service manager, Ctrl+C in a terminal) ends
  // the program as its quit item does, so the exit steps below still run.
  // Caught before the address is printed: whoever reads it may stop us at once.
  boost::asio::signal_set stop_signals(rt.io(), SIGTERM, SIGINT);
  stop_signals.async_wait([host = shell.get()](const boost::system::error_code& ec, int) {
    if (!ec) (void)host->post_to_window([host] { host->exit(0); });
  });
  // The address on a line of its own, set apart from the log by empty lines
  // and written in one piece, so no log line falls between them.
  if (browser) {
    // Until a language is chosen, the line is in the system's (else English),
    // as the page will be.
    std::uint8_t lang = ui_language_current();
    if (auto chosen = db::db_setting_exists_language(*app.state->db); chosen && !*chosen) {
      lang = ui_language_from_locales(system_locales());
    }
    const std::string line(i18n::pick(texts::kOpenAddress, lang));
    std::printf("\n%s\nCorvane: %s\n\n", line.c_str(), browser->address().c_str());
    std::fflush(stdout);
  }
  g_started.store(true);
  const int status = shell->run();
  // A bundle inspected but never imported: its secrets wiped, its folder gone.
  transfer::pending_import_clear(*app.state);
  if (auto stop = startup_hooks().telephony_shutdown) stop(app);
  local_models::local_models_shutdown(local_models_context(*app.state));
  mcp_shutdown_blocking(mcp_context(*app.state));
  if (auto stop = startup_hooks().server_stop) stop(app);
  end_process(status);
}

}  // namespace

void app_run(int argc, char** argv, const DesktopBackend& desktop) {
  // A step of start-up that throws (an event loop whose descriptors cannot
  // be had, say) ends it with its words and the fatal status, not with an
  // abort.
  try {
    app_run_steps(argc, argv, desktop);
  } catch (const boost::system::system_error& e) {
    if (g_started) throw;
    fatal(std::string("corvane: pornirea a eșuat: ") + e.what(),
          e.code().category() == boost::system::system_category() && no_descriptor_left(e.code().value()));
  } catch (const std::system_error& e) {
    if (g_started) throw;
    fatal(std::string("corvane: pornirea a eșuat: ") + e.what(),
          e.code().category() == std::system_category() && no_descriptor_left(e.code().value()));
  } catch (const std::exception& e) {
    if (g_started) throw;
    fatal(std::string("corvane: pornirea a eșuat: ") + e.what());
  } catch (...) {
    if (g_started) throw;
    fatal("corvane: pornirea a eșuat");
  }
}

}  // namespace corvane::startup
