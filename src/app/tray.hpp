#pragma once
// The main window's close rule, the tray icon that follows `keep_in_tray`,
// its two-entry menu in the interface language, and bringing the window
// back (tray, second launch). Works on any shell back-end.
#include <string>
#include <string_view>
#include <vector>

#include "i18n/text.hpp"
#include "base/result.hpp"
#include "platform/shell/shell_host.hpp"

namespace corvane {

extern const i18n::Text kTrayShowLabel;
extern const i18n::Text kTrayQuitLabel;
extern const i18n::Text kShellInternalError;

inline constexpr std::string_view kTrayId = "corvane";
inline constexpr std::string_view kTrayTooltip = "Corvane";
inline constexpr std::string_view kTrayItemShow = "show";
inline constexpr std::string_view kTrayItemQuit = "quit";

// "show", a separator, "quit", labelled in the current interface language.
shell::TrayMenu tray_menu_build();

// A failure of the shell's window, menu or tray services as the error
// record: code internal, "Internal error: {shell text}" in the current
// language.
AppError app_error_from_shell(std::string_view shell_text);

// The close rule of the main window: true (close cancelled, window hidden)
// when `keep_in_tray` is on; false lets the close happen.
bool tray_on_window_event(shell::ShellHost& shell, shell::WindowEvent event, bool keep_in_tray);

// Show, restore and focus the main window; failures are ignored.
void tray_show_main_window(shell::ShellHost& shell);

// A second launch: brings the window forward unless one argument is exactly
// "--autostart". The folder is not used.
bool single_instance_should_show(const std::vector<std::string>& args);
void single_instance_activated(shell::ShellHost& shell, const std::vector<std::string>& args,
                               std::string_view working_folder);

// Makes the tray icon follow `wanted` (run at once on the window thread,
// else posted). Fails only when the job can't be handed over.
Status tray_sync(shell::ShellHost& shell, bool wanted);
// Rebuilds the menu in the current language (after a language change).
void tray_menu_refresh(shell::ShellHost& shell);

// The tray's handlers (installed by tray_sync when it creates the icon).
void tray_menu_event(shell::ShellHost& shell, std::string_view item_id);
void tray_icon_event(shell::ShellHost& shell, shell::TrayEvent event);

}  // namespace corvane
