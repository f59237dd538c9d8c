/*
 * Runs the start-up work as seven jobs, each calling the hooks of one area in a fixed order and
 * passing over the empty ones. startup_tasks_spawn gives each job its own copy of the context and
 * the hooks, and a shared counter finds the last one to finish. With a spawner, order holds only
 * inside a job, so steps that depend on each other must stay in the same one.
 */
#include "startup/startup_tasks.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "db/access.hpp"
#include "db/module_keys.hpp"
#include "base/log.hpp"

namespace corvane::startup {

namespace {

// Runs a job as its own task, or here when the application has no spawner.
void spawn(const App& app, std::function<void()> job) {
  if (app.spawn) {
    app.spawn(std::move(job));
  } else {
    job();
  }
}

// The telephony start proper; an error stops it before the tunnel and the
// SIP accounts.
Status telephony_start(const StartupContext& ctx, const StartupHooks& hooks) {
  // Comes before the first step that can fail, so the monitor starts even when there is no
  // database.
  if (hooks.availability_monitor_start) hooks.availability_monitor_start(ctx);
  if (!ctx.db) return app_error_new(codes::internal, "no database");
  // Must stay ahead of tunnel_launch; run later, it could wipe the address a new tunnel had
  // stored.
  CV_CHECK(db::db_twilio_tunnel_url_clear(*ctx.db));
  Settings settings = ctx.settings ? ctx.settings() : settings_default();
  if (settings.auto_answer) {
    // A public URL wins: the tunnel isn't launched then, even if its own setting is on.
    if (settings.public_url) {
      if (hooks.webhooks_repoint) {
        // The job may outlive this call, so it owns its context. The copied `db` is still a bare
        // pointer: the lock it points to must outlive the job.
        StartupContext copy = ctx;
        spawn(ctx.app, [copy, fn = hooks.webhooks_repoint] { fn(copy); });
      }
    } else {
      auto enabled = db::db_setting_get_bool(*ctx.db, db::keys::kTwilioTunnelEnabled);
      // A failed read and a setting never stored both count as off.
      bool tunnel = enabled && enabled.value().value_or(false);
      if (tunnel && hooks.tunnel_launch) hooks.tunnel_launch(ctx);
    }
  } else {
    log::info("telephony", "telefonie: „Preia apeluri” e oprit pe acest calculator");
  }
  std::vector<SipAccountRef> accounts;
  if (hooks.sip_accounts_list) {
    auto listed = hooks.sip_accounts_list(ctx);
    if (listed) accounts = std::move(listed).value();
  }
  // Not tied to auto_answer: enabled accounts are applied either way. A failed listing leaves
  // nothing to apply, but the retry below still starts.
  for (const auto& account : accounts) {
    if (account.enabled && hooks.sip_account_apply) hooks.sip_account_apply(ctx, account);
  }
  if (hooks.sip_account_retry) {
    StartupContext copy = ctx;
    spawn(ctx.app, [copy, fn = hooks.sip_account_retry] { fn(copy); });
  }
  return {};
}

}  // namespace

std::vector<std::string> whisper_preload_models(const std::vector<AgentSttChoice>& agents) {
  std::vector<std::string> names;
  for (const auto& a : agents) {
    if (a.active && a.provider == "local_whisper") names.push_back(a.model);
  }
  // Sorting first matters, as std::unique drops only adjacent repeats. For small, base, base, tiny
  // the steps give base, base, small, tiny, then base, small, tiny, then base, small. Cutting to
  // two before removing repeats would leave just base.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.size() > 2) names.resize(2);
  return names;
}

void startup_task_engine(const StartupContext& ctx, const StartupHooks& hooks) {
  auto dir = resource_dir_resolve();
  if (dir) {
    resource_dir_set(dir.value());
  } else {
    log::warn("engine", "directorul de resurse: {}", dir.error().message);
  }
  std::optional<std::filesystem::path> vad;
  if (hooks.vad_model_locate) vad = hooks.vad_model_locate();
  if (vad) {
    log::info("engine", "detectorul de vorbire: {}", vad->string());
  } else {
    log::warn("engine", "detectorul de vorbire: {} lipsește, apelurile folosesc detectorul pe energie",
              kVadModelFile);
  }
  if (hooks.zone_database_load) hooks.zone_database_load();
  if (hooks.after_call_resume_interrupted) hooks.after_call_resume_interrupted(ctx);
  if (hooks.chatgpt_status_listener_install) hooks.chatgpt_status_listener_install(ctx);
}

void startup_task_server(const StartupContext& ctx, const StartupHooks& hooks) {
  // The port is read once, here; a later settings change doesn't reach this call.
  Settings settings = ctx.settings ? ctx.settings() : settings_default();
  if (hooks.server_run) hooks.server_run(ctx, settings.server_port);
}

void startup_task_telephony(const StartupContext& ctx, const StartupHooks& hooks) {
  Status started = telephony_start(ctx, hooks);
  if (!started) log::error("", "telephony: pornire eșuată: {}", started.error().text());
}

void startup_task_local_models(const StartupContext& ctx, const StartupHooks& hooks) {
  static std::once_flag whisper_log_once;
  // The flag is used up only when a hook exists, and a hook that throws leaves it unset for the
  // next call.
  if (hooks.whisper_log_hook_install) std::call_once(whisper_log_once, hooks.whisper_log_hook_install);
  // Must precede resolving and preloading: those hooks read the runtime stored here, and find no
  // model without it.
  if (hooks.local_engines_register) hooks.local_engines_register(ctx);
  if (hooks.local_models_installed) {
    auto [count, folder] = hooks.local_models_installed(ctx);
    log::info("local_models", "modele locale: {} pregătite în {}", count, folder.string());
  }
  std::vector<AgentSttChoice> agents;
  if (hooks.agents_stt_list) {
    auto listed = hooks.agents_stt_list(ctx);
    if (listed) agents = std::move(listed).value();
  }
  for (const auto& name : whisper_preload_models(agents)) {
    if (!hooks.whisper_model_resolve) break;
    auto model = hooks.whisper_model_resolve(name);
    if (model && hooks.whisper_preload_spawn) hooks.whisper_preload_spawn(*model);
  }
}

void startup_task_knowledge(const StartupContext& ctx, const StartupHooks& hooks) {
  if (hooks.knowledge_service_install) hooks.knowledge_service_install(ctx);
  if (hooks.knowledge_trash_purge_expired) {
    Status purged = hooks.knowledge_trash_purge_expired(ctx);
    if (!purged) log::warn("knowledge", "cunoștințe: golirea Coșului: {}", purged.error().text());
  }
  if (hooks.knowledge_index_pending) hooks.knowledge_index_pending(ctx);
}

void startup_task_mcp(const StartupContext& ctx, const StartupHooks& hooks) {
  if (hooks.mcp_status_listener_install) hooks.mcp_status_listener_install(ctx);
}

void startup_task_alerts(const StartupContext& ctx, const StartupHooks& hooks) {
  if (hooks.alerts_health_watch) {
    StartupContext copy = ctx;
    spawn(ctx.app, [copy, fn = hooks.alerts_health_watch] { fn(copy); });
  }
}

void startup_tasks_spawn(const StartupContext& ctx, const StartupHooks& hooks) {
  using Task = void (*)(const StartupContext&, const StartupHooks&);
  // Same order as kStartupTaskNames; change both together.
  static constexpr std::array<Task, 7> kTasks = {
      startup_task_engine,     startup_task_server, startup_task_telephony, startup_task_local_models,
      startup_task_knowledge, startup_task_mcp,    startup_task_alerts};
  // The last task to return says so: the program's own start-up work (its
  // files, threads and first lines) is done, and what it holds from then on
  // is what it holds when idle.
  auto left = std::make_shared<std::atomic<std::size_t>>(kTasks.size());
  for (Task task : kTasks) {
    // Each task holds its own copies; the caller's may go away at once.
    spawn(ctx.app, [task, ctx, hooks, left] {
      task(ctx, hooks);
      // fetch_sub returns the value before subtracting: 7 for the first task to end, 1 for the
      // last, so one task logs. The shared pointer keeps the counter alive after this function has
      // returned.
      if (left->fetch_sub(1) == 1) log::info("", "pornire: sarcinile de pornire s-au încheiat");
    });
  }
}

}  // namespace corvane::startup
