// Runs the desktop shell with a small stand-in for the command table, so the
// window, the bridge and the tray can be driven from a test. Control lines
// arrive on standard input; what happened is written to standard output,
// one line per fact.
//   lang N | hide | show | tray 0|1 | open_url URL | geometry
//   | place MINW MINH W H X Y | fetch URL [RANGE] | dialog | quit
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "i18n/language.hpp"
#include "base/log.hpp"
#include "app/tray.hpp"
#include "common/test_page.hpp"
#include "platform/desktop/desktop_shell.hpp"

using namespace corvane;

namespace {

// The built-in page's script plus one listener: on "bridge:fetch" the page
// fetches a local file through the asset scheme and reports what came back.
constexpr std::string_view kFetchScript = R"(
if (bridge) {
  bridge.listen('bridge:fetch', async ({ url, range }) => {
    try {
      const response = await fetch(url, { headers: range ? { Range: range } : {} });
      const body = await response.text();
      await bridge.invoke('bridge_check', { step: 'fetched', status: response.status, body,
        range: response.headers.get('Content-Range') });
    } catch (e) {
      await bridge.invoke('bridge_check', { step: 'fetched', error: String(e) });
    }
  });
}
)";

std::vector<shell::UiAsset> test_assets() {
  static std::string script;
  auto page = testing::test_page_assets();
  std::vector<shell::UiAsset> table(page.begin(), page.end());
  for (auto& a : table) {
    if (a.path == "/assets/test-page.js") {
      script = std::string(a.bytes) + std::string(kFetchScript);
      a.bytes = script;
    }
  }
  return table;
}

constexpr std::string_view kRealUiSettings = R"({"language":"en","timezone":"auto","theme":"dark",
"autostart":false,"keep_in_tray":true,"audio_input_device":null,"audio_output_device":null,"notify_transfer":true,
"notify_error":true,"notify_new_call":false,"record_calls":true,"mask_numbers":false,"retention_days":90,
"test_retention":"day","server_port":47800,"public_url":null,"pricing":[],"auto_answer":true,"monitor_calls":true,
"monitor_auto_listen":false,"alert_phone":null})";

std::mutex g_out;
void say(const std::string& line) {
  std::lock_guard lock(g_out);
  std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  bool keep_in_tray = true;
  bool real_ui = false;
  int lang = 1;
  desktop::DesktopShellOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("--keep-in-tray=")) keep_in_tray = a.substr(15) == "1";
    if (a.starts_with("--lang=")) lang = std::atoi(a.c_str() + 7);
    if (a.starts_with("--recordings=")) options.recordings_dir = a.substr(13);
    // The built interface instead of the test page: its commands are logged,
    // the settings answered (English, dark), everything else not built yet.
    if (a == "--real-ui") real_ui = true;
  }
  ui_language_set(static_cast<std::uint8_t>(lang));
  static const std::vector<shell::UiAsset> assets = test_assets();
  options.assets = real_ui ? shell::ui_assets() : std::span<const shell::UiAsset>(assets);
  log::LogConfig logs;
  logs.default_level = log::Level::debug;
  log::init(logs);  // on standard output, between the fact lines

  auto made = desktop::make_desktop_shell(options);
  if (!made) {
    say("FAILED " + made.error().text());
    return 2;
  }
  std::unique_ptr<shell::ShellHost> host = std::move(made).value();
  shell::ShellHost& shell = *host;

  shell.set_window_event_handler(
      [&shell, keep_in_tray](shell::WindowEvent e) { return tray_on_window_event(shell, e, keep_in_tray); });

  // Commands are answered from another thread, as the runtime does.
  if (real_ui) {
    shell.set_command_handler([](shell::CommandCall call) {
      std::thread([call = std::move(call)] {
        say("COMMAND " + call.name);
        if (call.name == "settings_init_language" || call.name == "settings_get") {
          call.reply(std::string(kRealUiSettings));
        } else {
          call.reply(app_error_new(codes::coming_soon, "not built yet: " + call.name));
        }
      }).detach();
    });
  } else shell.set_command_handler([&shell](shell::CommandCall call) {
    std::thread([&shell, call = std::move(call)] {
      if (call.name != "bridge_check") {
        call.reply(app_error_new(codes::not_found, "Command " + call.name + " not found"));
        return;
      }
      auto args = nlohmann::json::parse(call.args_json);
      std::string step = args.value("step", "");
      say("BRIDGE " + step + " " + call.args_json);
      if (step == "call") {
        call.reply(nlohmann::json{{"echo", args}}.dump());
        (void)shell.emit_event("bridge:check", R"({"n":1,"text":"ping"})");
      } else {
        call.reply(std::string("{}"));
      }
    }).detach();
  });

  Status synced = tray_sync(shell, keep_in_tray);
  say(std::string("TRAY ") + (synced.ok() && shell.tray_exists() ? "1" : "0"));

  std::thread([&shell] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::string cmd = line.substr(0, line.find(' '));
      std::string rest = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : "";
      if (cmd == "lang") {
        int n = std::atoi(rest.c_str());
        (void)shell.post_to_window([&shell, n] {
          ui_language_set(static_cast<std::uint8_t>(n));
          tray_menu_refresh(shell);
          say("OK lang");
        });
      } else if (cmd == "hide") {
        (void)shell.post_to_window([&shell] {
          (void)shell.window_hide();
          say("OK hide");
        });
      } else if (cmd == "show") {
        (void)shell.post_to_window([&shell] {
          tray_show_main_window(shell);
          say("OK show");
        });
      } else if (cmd == "tray") {
        (void)tray_sync(shell, rest == "1");
        (void)shell.post_to_window([] { say("OK tray"); });
      } else if (cmd == "geometry") {
        (void)shell.post_to_window([&shell] {
          auto mon = shell.window_current_monitor();
          auto primary = shell.primary_monitor();
          auto inner = shell.window_inner_size();
          auto outer = shell.window_outer_size();
          if (!mon || !primary || !inner || !outer || !mon->has_value()) {
            say("GEOMETRY error");
            return;
          }
          const auto& m = **mon;
          say("GEOMETRY monitor " + std::to_string(m.x) + " " + std::to_string(m.y) + " " + std::to_string(m.width) +
              " " + std::to_string(m.height) + " " + std::to_string(m.scale) + " primary " +
              std::to_string(primary->has_value()) + " inner " + std::to_string(inner->width) + " " +
              std::to_string(inner->height) + " outer " + std::to_string(outer->width) + " " +
              std::to_string(outer->height));
        });
      } else if (cmd == "place") {  // place MINW MINH W H X Y
        int v[6] = {};
        std::sscanf(rest.c_str(), "%d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        (void)shell.post_to_window([&shell, a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5]] {
          bool ok = shell.window_set_min_size({std::uint32_t(a), std::uint32_t(b)}).ok() &&
                    shell.window_set_size({std::uint32_t(c), std::uint32_t(d)}).ok() &&
                    shell.window_set_position(e, f).ok();
          say(ok ? "OK place" : "PLACE error");
        });
      } else if (cmd == "fetch") {  // fetch URL [RANGE]
        std::string url = rest.substr(0, rest.find(' '));
        std::string range = rest.size() > url.size() ? rest.substr(url.size() + 1) : "";
        (void)shell.emit_event("bridge:fetch", nlohmann::json{{"url", url}, {"range", range}}.dump());
      } else if (cmd == "dialog") {  // asked from this thread, shown on the window thread
        shell::FileDialogRequest request;
        request.title = "Alege înregistrarea";
        request.filters.push_back({"Audio", {"wav", "mp3"}});
        auto chosen = shell.file_dialog(request);
        say(chosen ? "DIALOG " + std::to_string(chosen->size()) : "DIALOG error " + chosen.error().message);
      } else if (cmd == "open_url") {
        Status s = shell.open_url(rest);
        say(s.ok() ? "OPEN_URL ok" : "OPEN_URL error " + s.error().code + " " + s.error().message);
      } else if (cmd == "quit") {
        shell.exit(0);
      }
    }
  }).detach();

  int status = shell.run();
  say("EXIT " + std::to_string(status));
  std::fflush(stdout);
  // The process ends with its event loop; nothing is torn down.
  std::_Exit(status);
}
