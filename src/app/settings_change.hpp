#pragma once
// The one road by which a settings change is checked, saved and made
// effective: settings_apply, with the reactions the modules install. Also
// the desktop notification gate and the autostart entry sync that start-up
// uses. The commands that call them are in commands/settings.cpp.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "app/app_state_handle.hpp"
#include "models/notices/page_notice.hpp"
#include "models/settings.hpp"

namespace corvane {

enum class NotificationKind : std::uint8_t { transfer = 0, error = 1, new_call = 2, availability = 3, test = 4 };

// The reactions of the modules that own the local server, retention and the
// telephony layer to a saved change; each is optional and installed by its
// module at start-up. The tray follows the change through the shell.
struct SettingsReactions {
  // One retention pass; the number of items it removed.
  std::function<Result<std::uint64_t>(const App&)> retention_pass;
  // Stops the local server, pauses and starts it on the new port.
  std::function<void(const App&, std::uint16_t port)> server_restart;
  // The telephony layer's reaction to auto_answer, public_url, server_port.
  std::function<void(const App&, const Settings& old_settings, const Settings& new_settings)> tunnel_apply_setting;
};
void settings_reactions_install(SettingsReactions reactions);
// Changes the installed reactions in place (a module that installs only
// its own one leaves the others as they are).
void settings_reactions_edit(const std::function<void(SettingsReactions&)>& edit);

// True for "http://" or "https://" followed by at least one character, not
// a '/' first, and no white space anywhere after the prefix.
bool is_http_url(std::string_view text);

// The patch laid over `current` with the checks of every key, in the
// declaration order of Settings; the first failing rule's invalid_input.
Result<Settings> settings_merge_patch(const Settings& current, const SettingsPatch& patch);

// Checks, saves and makes the change effective. Runs are serialised per
// application state, so two overlapping changes can never leave the
// autostart entry or the tray out of step with the saved settings: the last
// one to run is what the table, the copy, the entry and the tray show.
Result<Settings> settings_apply(const App& app, const SettingsPatch& patch);

// First-run language from the system's preferred languages, only while the
// settings table has no `language` row.
Result<Settings> settings_init_language(const App& app, const std::vector<std::string>& system);

// True when handed to the system, false when the kind's switch is off.
// What the desktop can't show becomes a notice the pages keep (the caller's
// number masked when the settings mask numbers), worded in each page's
// language.
Result<bool> notification_show(const App& app, NotificationKind kind, NoticeWords words);
// The same for words worded already (a catalogue text without placeholders
// is still found and worded again in another language).
Result<bool> notification_show(const App& app, NotificationKind kind, std::string_view title, std::string_view body);

// Tells every page that the kept notice `id` is gone.
void notification_dismissed_emit(const App& app, std::uint64_t id);

Status autostart_set(const App& app, bool enabled);
// Makes the autostart entry match `wanted`; failures are only logged.
void autostart_sync(const App& app, bool wanted);

namespace texts {
extern const i18n::Text kTimezoneUnknown;
extern const i18n::Text kRetentionTooLong;
extern const i18n::Text kPortRange;
extern const i18n::Text kPublicUrlInvalid;
extern const i18n::Text kLocalLlmUrlInvalid;
extern const i18n::Text kRatesInvalid;
extern const i18n::Text kPhoneInvalid;
extern const i18n::Text kNotificationFailed;
extern const i18n::Text kAutostartFailed;
extern const i18n::Text kNotificationTestBody;
}  // namespace texts

}  // namespace corvane
