// The ChatGPT account's interface commands (`chatgpt_status`,
// `chatgpt_login_start`, `chatgpt_login_cancel`, `chatgpt_logout`) and the status listener
// that start-up installs: every change the interface must see ends in
// `chatgpt:status` with the status, then `data:changed` for the providers.
#include "commands/providers/chatgpt_commands.hpp"

#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/contexts/providers_context.hpp"
#include "app/events.hpp"
#include "platform/shell/opener.hpp"
#include "platform/shell/shell_host.hpp"
#include "providers/chatgpt/signin.hpp"
#include "providers/chatgpt/signout.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "startup/startup_hooks.hpp"

namespace corvane::chatgpt {
namespace {

// Needs a handle whose state is set; the status listener checks that before it calls this.
std::shared_ptr<ChatGptAuthState> account_of(const App& app) { return app.state->providers->account(); }

// Built from the current settings on each call, so a changed setting counts from the next command
// on.
ChatGptAuthConfig config_of(const App& app) { return chatgpt_auth_config(app_settings_snapshot(*app.state)); }

// The shell's opener in the program; the system's in the tools.
Status open_in_browser(const App& app, std::string_view url) {
  if (app.shell) return app.shell->open_url(url);
  return shell::opener_open_url(url);
}

const commands::CommandRegistration reg_status{"chatgpt_status", [](const App& app) -> Result<ChatGptStatus> {
  return chatgpt_status_snapshot(*account_of(app), config_of(app).vault);
}};

const commands::CommandRegistration reg_cancel{"chatgpt_login_cancel", [](const App& app) -> Result<ChatGptStatus> {
  return chatgpt_login_cancel(*account_of(app), config_of(app).vault);
}};

Async<Result<ChatGptStatus>> login_start(App app, runtime::Runtime& rt, ChatGptLoginMode mode) {
  // The handle's own runtime is preferred, with the command's as the fallback. `SigninHost` gets
  // bare addresses of its context and clock, so that runtime must outlive the host's use.
  runtime::Runtime* on = app.runtime ? app.runtime : &rt;
  SigninHost host{&on->io(), &on->clock(), [app](std::string_view url) { return open_in_browser(app, url); }};
  // Everything is captured by value, and the settings are read inside the blocking job too.
  co_return co_await rt.spawn_blocking(
      [app, mode, host] { return chatgpt_login_start(account_of(app), config_of(app), mode, host); });
}

const commands::AsyncCommandRegistration reg_start{"chatgpt_login_start", login_start};

Async<Result<ChatGptStatus>> logout(App app, runtime::Runtime& rt) {
  // Only the reading of the configuration goes to the blocking pool; the sign-out itself is
  // awaited here.
  auto config = co_await rt.spawn_blocking([app] { return config_of(app); });
  co_return co_await chatgpt_logout(std::move(config), account_of(app));
}

const commands::AsyncCommandRegistration reg_logout{"chatgpt_logout", logout};

// Runs when the program's static objects are set up, so the hook is in place before start-up calls
// it.
const bool kListenerHook = startup::startup_hooks_edit([](startup::StartupHooks& h) {
  h.chatgpt_status_listener_install = [](const startup::StartupContext& ctx) { chatgpt_status_listener_install(ctx.app); };
});

}  // namespace

void chatgpt_status_listener_install(const App& app) {
  // Without a runtime in the handle, the account keeps whatever it had.
  if (app.runtime) account_of(app)->blocking.store(app.runtime);
  // The state holds the listener: the listener holds the state weakly.
  std::weak_ptr<AppState> weak = app.state;
  // A full handle would close a ring: the state owns the providers, they hold the account, the
  // account the listener, and the listener the state, which would then never be freed.
  App handle = app;
  handle.state.reset();
  chatgpt_listener_set(*account_of(app), [handle, weak] {
    App current = handle;
    // Holds the state for the length of this call. Once the state is gone, a late change is
    // dropped without an event.
    current.state = weak.lock();
    if (!current.state) return;
    const ChatGptStatus status = chatgpt_status_snapshot(*account_of(current), config_of(current).vault);
    events_emit_chatgpt_status(current, status);
    events_emit_data_changed(current, DataEntity::providers, std::string("chatgpt"));
  });
}

}  // namespace corvane::chatgpt
