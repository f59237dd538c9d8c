/*
 * Lets the call engine reach the application without keeping it alive. The host holds an
 * application handle stripped of its state plus a weak reference, and a method that needs the
 * state locks it for that one call. `engine_install` creates the host, hands it over inside the
 * session environment, then installs the model chain builder and the program hooks.
 */
#include "commands/engine_host.hpp"

#include "app/settings_change.hpp"
#include "engine/hooks/program_hooks.hpp"
#include "engine/session/chain.hpp"
#include "engine/session_start.hpp"
#include "app/app_state.hpp"
#include "app/contexts/engine_context.hpp"
#include "app/events.hpp"
#include "base/log.hpp"
#include "startup/process_folders.hpp"

namespace corvane {

namespace {

NotificationKind notification_kind(engine::NotifyKind kind) {
  switch (kind) {
    case engine::NotifyKind::transfer:
      return NotificationKind::transfer;
    case engine::NotifyKind::new_call:
      return NotificationKind::new_call;
    case engine::NotifyKind::error:
    case engine::NotifyKind::failure:
      return NotificationKind::error;
  }
  return NotificationKind::error;
}

}  // namespace

AppEngineHost::AppEngineHost(const App& app, VadModelLocate vad_locate)
    : app_(app), state_(app.state), vad_locate_(std::move(vad_locate)) {
  // `state_` was taken from the argument, so clearing this copy loses nothing and leaves the
  // caller's handle as it was.
  app_.state.reset();
}

void AppEngineHost::emit(std::string_view name, json::Value payload) { events_emit(app_, name, payload); }

void AppEngineHost::notify(engine::NotifyKind kind, std::string_view title, std::string_view body) {
  notify_words(kind, notice_words_from(title, body));
}

// The locked state goes back into a local handle, which keeps it alive until the notification call
// returns; once the state is gone, the notice is dropped silently.
void AppEngineHost::notify_words(engine::NotifyKind kind, NoticeWords words) {
  App app = app_;
  app.state = state_.lock();
  if (!app.state) return;
  auto shown = notification_show(app, notification_kind(kind), std::move(words));
  if (!shown) log::warn("engine/hooks", "notificare: {}", shown.error().message);
}

Settings AppEngineHost::settings() const {
  auto state = state_.lock();
  return state ? app_state_settings(*state) : Settings{};
}

std::shared_ptr<engine::EngineContext> AppEngineHost::context() const { return engine_context(state_.lock()); }

std::optional<std::filesystem::path> AppEngineHost::vad_model_path() const {
  return vad_locate_ ? vad_locate_() : std::nullopt;
}

// `app.state` must be set, as it is dereferenced here, and `rt` must outlive the environment,
// which keeps its address.
void engine_install(const App& app, runtime::Runtime& rt, VadModelLocate vad_locate) {
  engine::EngineEnv env;
  env.rt = &rt;
  if (!vad_locate) vad_locate = startup::vad_model_find;
  env.host = std::make_shared<AppEngineHost>(app, std::move(vad_locate));
  engine_services_install(*app.state, std::move(env));
  engine::llm_chain_builder_install(engine::fallback_llm_chain_builder(rt, app.state->providers));
  engine::engine_program_hooks_install();
}

}  // namespace corvane
