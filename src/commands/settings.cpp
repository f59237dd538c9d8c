// The settings commands: reading the settings, a change through the one
// road (settings_apply), the first-run language, the notification test and
// the notices the pages keep until dismissed.
#include "app/settings_change.hpp"

#include "app/app_state.hpp"
#include "app/commands/command_table.hpp"
#include "app/events.hpp"
#include "base/app_id.hpp"

namespace corvane {
namespace {

AppError state_missing() { return app_error_new(codes::internal, "application state missing"); }

Result<Settings> cmd_settings_get(const App& app) {
  if (!app.state) return state_missing();
  return app_state_settings(*app.state);
}

Result<Settings> cmd_settings_update(const App& app, SettingsPatch patch) { return settings_apply(app, patch); }

Result<Settings> cmd_settings_init_language(const App& app, std::vector<std::string> system) {
  return settings_init_language(app, system);
}

Result<std::nullptr_t> cmd_notification_test(const App& app) {
  CV_TRY(shown, notification_show(app, NotificationKind::test, kAppName, i18n::tr(texts::kNotificationTestBody)));
  (void)shown;
  return nullptr;
}

// The notices the pages keep until dismissed, oldest first, worded in the
// current language and in each.
Result<std::vector<PageNoticeShown>> cmd_notification_pending(const App& app) {
  if (!app.state) return state_missing();
  std::vector<PageNoticeShown> shown;
  for (const PageNotice& n : app.state->page_notices.pending()) shown.push_back(page_notice_shown(n));
  return shown;
}

// Dismissed on one page, gone from every page; an id no longer kept is
// dismissed already.
Result<std::nullptr_t> cmd_notification_dismiss(const App& app, std::uint64_t id) {
  if (!app.state) return state_missing();
  if (app.state->page_notices.dismiss(id)) notification_dismissed_emit(app, id);
  return nullptr;
}

const commands::CommandRegistration reg_get{"settings_get", &cmd_settings_get};
const commands::CommandRegistration reg_update{"settings_update", &cmd_settings_update};
const commands::CommandRegistration reg_init{"settings_init_language", &cmd_settings_init_language};
const commands::CommandRegistration reg_notify{"notification_test", &cmd_notification_test};
const commands::CommandRegistration reg_pending{"notification_pending", &cmd_notification_pending};
const commands::CommandRegistration reg_dismiss{"notification_dismiss", &cmd_notification_dismiss};

}  // namespace
}  // namespace corvane
