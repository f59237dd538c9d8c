/*
 * Keeps the tray icon and its menu in line with the setting and the language, and turns clicks,
 * menu choices and second launches into showing or ending the application. Requests to create,
 * remove or relabel are handed to the window thread as jobs, and each job looks at the tray as it
 * is when it runs. The event functions act on the shell directly.
 */
#include "app/tray.hpp"

#include "base/log.hpp"

namespace corvane {

CORVANE_TEXT(kTrayShowLabel, "tray.show",
             "Deschide Corvane", "Open Corvane", "Apri Corvane", "Abrir Corvane");
CORVANE_TEXT(kTrayQuitLabel, "tray.quit",
             "Ieșire din Corvane", "Quit Corvane", "Esci da Corvane", "Salir de Corvane");
CORVANE_TEXT(kShellInternalError, "tray.shell_error",
             "Eroare internă: {}", "Internal error: {}", "Errore interno: {}", "Error interno: {}");

namespace {

constexpr std::string_view kLogModule = "tray";

Status tray_build(shell::ShellHost& shell) {
  shell::TrayMenu menu = tray_menu_build();
  shell::ShellHost* host = &shell;
  // The handlers are set before the icon exists, so its first click already finds them. They hold
  // a raw pointer, so the shell must outlive them.
  shell.set_tray_handlers([host](std::string_view id) { tray_menu_event(*host, id); },
                          [host](shell::TrayEvent e) { tray_icon_event(*host, e); });
  Status made = shell.tray_create(menu, kTrayTooltip);
  if (!made) return app_error_from_shell(made.error().message);
  return {};
}

void tray_sync_job(shell::ShellHost& shell, bool wanted) {
  bool found = shell.tray_exists();
  // When the icon already matches the wish neither branch runs, so repeated requests change
  // nothing.
  if (found && !wanted) {
    (void)shell.tray_remove();
  } else if (!found && wanted) {
    Status built = tray_build(shell);
    // tray_sync reports only the hand-over, so a failed creation shows up in this log line and not
    // in its result.
    if (!built) log::warn(kLogModule, "tray: iconița nu a putut fi creată: {}", built.error().message);
  }
}

void tray_menu_refresh_job(shell::ShellHost& shell) {
  // Without an icon there is nothing to relabel: tray_build makes the menu afresh in the language
  // current then.
  if (!shell.tray_exists()) return;
  shell::TrayMenu menu = tray_menu_build();
  Status set = shell.tray_set_menu(menu);
  if (!set) log::warn(kLogModule, "tray: meniul nu a putut fi schimbat: {}", set.error().message);
}

}  // namespace

shell::TrayMenu tray_menu_build() {
  return {
      {std::string(kTrayItemShow), i18n::tr(kTrayShowLabel), false},
      {"", "", true},
      {std::string(kTrayItemQuit), i18n::tr(kTrayQuitLabel), false},
  };
}

AppError app_error_from_shell(std::string_view shell_text) {
  return app_error_with_message(codes::internal, i18n::tr(kShellInternalError, shell_text));
}

bool tray_on_window_event(shell::ShellHost& shell, shell::WindowEvent event, bool keep_in_tray) {
  if (event != shell::WindowEvent::close_requested) return false;
  if (!keep_in_tray) return false;
  (void)shell.window_hide();  // a failure leaves the close cancelled
  return true;
}

void tray_show_main_window(shell::ShellHost& shell) {
  if (!shell.has_main_window()) return;
  (void)shell.window_show();
  (void)shell.window_unminimize();
  (void)shell.window_set_focus();
}

bool single_instance_should_show(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    // The whole argument must match: "--autostart=1" still brings the window forward, as does an
    // empty list.
    if (a == "--autostart") return false;
  }
  return true;
}

void single_instance_activated(shell::ShellHost& shell, const std::vector<std::string>& args,
                               std::string_view working_folder) {
  if (single_instance_should_show(args)) tray_show_main_window(shell);
}

Status tray_sync(shell::ShellHost& shell, bool wanted) {
  shell::ShellHost* host = &shell;
  // The job holds its own copy of wanted, because this call may return before the job runs.
  Status handed = shell.post_to_window([host, wanted] { tray_sync_job(*host, wanted); });
  if (!handed) return app_error_from_shell(handed.error().message);
  return {};
}

void tray_menu_refresh(shell::ShellHost& shell) {
  shell::ShellHost* host = &shell;
  Status handed = shell.post_to_window([host] { tray_menu_refresh_job(*host); });
  if (!handed) log::warn(kLogModule, "tray: {}", app_error_from_shell(handed.error().message).message);
}

void tray_menu_event(shell::ShellHost& shell, std::string_view item_id) {
  if (item_id == kTrayItemShow) {
    tray_show_main_window(shell);
  } else if (item_id == kTrayItemQuit) {
    shell.exit(0);
  }
}

void tray_icon_event(shell::ShellHost& shell, shell::TrayEvent event) {
  if (event == shell::TrayEvent::left_click_released) tray_show_main_window(shell);
}

}  // namespace corvane
