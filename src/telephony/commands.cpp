/*
 * Turns tunnel commands, settings changes and program exit into work on the tunnel and the SIP
 * accounts. The commands hand their blocking store work to the runtime's blocking pool; the
 * settings reaction compares old and new settings, acts on the tunnel at once and leaves the SIP
 * accounts to a detached task. The paths meet in the tunnel runtime kept by the AppState and in
 * the stored tunnel flag, which records that the user wants a tunnel even while none may run.
 * Commands, reaction and exit step are registered during static initialization.
 */
#include "telephony/commands.hpp"

#include <thread>

#include "app/settings_change.hpp"
#include "db/access.hpp"
#include "db/module_keys.hpp"
#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/events.hpp"
#include "app/language_reactions.hpp"
#include "base/log.hpp"
#include "app/sip_control.hpp"
#include "runtime/runtime.hpp"
#include "startup/startup_hooks.hpp"
#include "telephony/availability/monitor.hpp"
#include "telephony/public_url.hpp"
#include "telephony/sip/mod/registry.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/sip/ua/shared.hpp"
#include "telephony/tunnel/runtime.hpp"

namespace corvane::telephony {

namespace texts {
// clang-format off
CORVANE_TEXT(kTunnelManualAddress, "telephony.tunnel.manual_address",
             "Folosești un URL public manual. Șterge-l ca să pornești tunelul.",
             "You're using a manual public URL. Clear it to start the tunnel.",
             "Stai usando un URL pubblico manuale. Cancellalo per avviare il tunnel.",
             "Estás usando una URL pública manual. Bórrala para iniciar el túnel.");
CORVANE_TEXT(kTunnelTakeCallsOff, "telephony.tunnel.take_calls_off",
             "„Preia apeluri” e oprit pe acest calculator. Pornește-l din indicatorul de stare (dreapta jos), apoi tunelul.",
             "“Take calls” is off on this computer. Turn it on from the status indicator (bottom right), then start the tunnel.",
             "«Ricevi chiamate» è spento su questo computer. Attivalo dall'indicatore di stato (in basso a destra), poi avvia il tunnel.",
             "«Recibir llamadas» está desactivado en este ordenador. Actívalo desde el indicador de estado (abajo a la derecha) y luego inicia el túnel.");
// clang-format on
}  // namespace texts

namespace {

template <class T>
using Async = boost::asio::awaitable<T>;
using commands::AsyncCommandRegistration;

constexpr auto kExitLook = std::chrono::milliseconds(50);
// Compared with truncated whole seconds: at 2950 ms the count is still 2 and the wait goes on, at
// 3000 ms it is 3 and the wait ends.
constexpr std::int64_t kExitGiveUpWholeSeconds = 2;

// The resulting state is dropped because the settings reaction has no caller to hand it to.
void launch(const App& app, const TelephonyOps& ops) {
  (void)tunnel_launch(tunnel_runtime_of(*app.state), ops.tunnel_host(app));
}

void kill(const App& app, const TelephonyOps& ops) {
  (void)tunnel_kill(tunnel_runtime_of(*app.state), ops.tunnel_host(app));
}

// The task is detached, so it owns copies of the app and the ops; the runtime is held by reference
// and has to outlive it.
void spawn_take_calls(const App& app, bool on, const TelephonyOps& ops) {
  // By now the tunnel part of the reaction is done; without a runtime just the SIP part is
  // skipped.
  if (!app.runtime) {
    log::warn("telephony", "telefonie: nu există un runtime pentru conturile SIP");
    return;
  }
  app.runtime->spawn(take_calls_sip_task(app, *app.runtime, on, ops)).detach();
}

Async<Result<TunnelState>> tunnel_start_command(App app, runtime::Runtime& rt) {
  // The app is copied into the closure because the work runs on another thread.
  auto op = rt.spawn_blocking([app] { return tunnel_start(app, telephony_ops()); });
  co_return co_await std::move(op);
}

Async<Result<TunnelState>> tunnel_stop_command(App app, runtime::Runtime& rt) {
  auto op = rt.spawn_blocking([app] { return tunnel_stop(app, telephony_ops()); });
  co_return Result<TunnelState>(co_await std::move(op));
}

Async<Result<services::PublicUrlStatus>> public_url_set(App app, runtime::Runtime& rt, std::optional<std::string> url) {
  // A patch tells "set" and "clear" apart from a field that isn't mentioned, so a missing url has
  // to be marked as clear explicitly.
  SettingsPatch patch;
  if (url) {
    patch.public_url.state = json::Patch<std::string>::State::set;
    patch.public_url.value = std::move(*url);
  } else {
    patch.public_url.state = json::Patch<std::string>::State::clear;
  }
  auto apply = rt.spawn_blocking([app, patch] { return settings_apply(app, patch); });
  auto applied = co_await std::move(apply);
  // A failed save ends the command here, before a sync is tried.
  if (!applied) co_return std::move(applied).error();
  co_return co_await public_url_sync(app, false);
}

// Answered directly from a snapshot, without the trip to the blocking pool that start and stop
// make.
const commands::CommandRegistration reg_status{
    "tunnel_status", [](const App& app) -> Result<TunnelState> { return tunnel_snapshot(*tunnel_runtime_of(*app.state)); }};
const AsyncCommandRegistration reg_start{"tunnel_start", tunnel_start_command};
const AsyncCommandRegistration reg_stop{"tunnel_stop", tunnel_stop_command};
const AsyncCommandRegistration reg_public_url{"public_url_set", public_url_set};

// The tunnel's state, every connection's registration and the availability
// report, sent again in the language just chosen.
void statuses_resend(const App& app) {
  if (!app.state) return;
  events_emit_tunnel_status(app, tunnel_snapshot(*tunnel_runtime_of(*app.state)));
  if (app.state->sip_uas) {
    auto& registry = sip::sip_registry(*app.state);
    for (const std::string& id : registry.ua_ids()) {
      // An agent may go away between the listing of the ids and this lookup; an empty answer is
      // skipped.
      if (auto ua = registry.ua_get(id)) sip::sip_status_publish(*ua, sip::sip_status_snapshot(*ua));
    }
  }
  availability_wake(*app.state);
}

// The programs' reaction to a saved settings change and their exit step.
const bool installed = [] {
  // The ops are built anew at each call, so the stored reaction captures nothing.
  settings_reactions_edit([](SettingsReactions& r) {
    r.tunnel_apply_setting = [](const App& app, const Settings& old_settings, const Settings& new_settings) {
      telephony_settings_changed(app, old_settings, new_settings, telephony_ops());
    };
  });
  language_reaction_set("telephony", statuses_resend);
  // The result serves to initialize the constant, which is what makes this lambda run at startup.
  return startup::startup_hooks_edit([](startup::StartupHooks& h) {
    h.telephony_shutdown = [](const App& app) { telephony_shutdown(app, telephony_ops()); };
  });
}();

}  // namespace

// The closures capture nothing and take the app at each call, so a copy of the ops may outlive the
// caller that built it.
TelephonyOps telephony_ops() {
  TelephonyOps ops;
  ops.tunnel_host = [](const App& app) { return tunnel_host_new(app); };
  ops.public_url_sync_task = [](const App& app, bool force) { public_url_sync_task(app, force); };
  ops.sip_account_apply = [](App app, std::string id) -> Async<void> {
    if (!app.runtime) co_return;
    auto applied = sip_control_start(app, *app.runtime, std::move(id));
    (void)co_await std::move(applied);  // its failures reach the account's status
  };
  ops.sip_stop_all = [](const App& app) { sip::sip_registry(*app.state).ua_pause_all(); };
  ops.sip_shutdown = [](const App& app) {
    // Goes through a startup hook and does nothing when none is installed, whereas switching "Take
    // calls" off pauses the agents through the registry.
    if (auto stop = startup::startup_hooks().sip_stop_all) stop(app);
  };
  ops.availability_wake = [](const App& app) { availability_wake(*app.state); };
  return ops;
}

// Both refusals come before the flag is stored, so a refused start leaves the earlier wish as it
// was.
Result<TunnelState> tunnel_start(const App& app, const TelephonyOps& ops) {
  const Settings settings = app_state_settings(*app.state);
  if (settings.public_url) return app_error_invalid_input(i18n::tr(texts::kTunnelManualAddress));
  if (!settings.auto_answer) return app_error_invalid_input(i18n::tr(texts::kTunnelTakeCallsOff));
  // Stored before the launch and left alone by the reaction's own kills: with "Take calls"
  // switched off and on again, the flag is still true and the tunnel comes back.
  setting_set_bool(*app.state->db, db::keys::kTwilioTunnelEnabled, true);
  return tunnel_launch(tunnel_runtime_of(*app.state), ops.tunnel_host(app));
}

TunnelState tunnel_stop(const App& app, const TelephonyOps& ops) {
  // Without this the next switch to "Take calls" would launch the tunnel again.
  setting_set_bool(*app.state->db, db::keys::kTwilioTunnelEnabled, false);
  return tunnel_kill(tunnel_runtime_of(*app.state), ops.tunnel_host(app));
}

void telephony_settings_changed(const App& app, const Settings& old_settings, const Settings& new_settings,
                                const TelephonyOps& ops) {
  AppState& state = *app.state;
  const auto tunnel = tunnel_runtime_of(state);
  // The switch itself didn't move: only the address and the port matter, and with calls off
  // neither does.
  if (old_settings.auto_answer == new_settings.auto_answer) {
    if (!new_settings.auto_answer) return;
    const auto& was = old_settings.public_url;
    const auto& now = new_settings.public_url;
    // With the flag set, going from no address to A kills a running tunnel and syncs, A to B syncs
    // again, and B to none launches the tunnel.
    if (was && !now) {
      if (setting_get_bool(*state.db, db::keys::kTwilioTunnelEnabled)) launch(app, ops);
    } else if (now && was != now) {
      if (tunnel_is_running(*tunnel)) kill(app, ops);
      ops.public_url_sync_task(app, false);
    }
    // The tunnel task restarts its program on the new port; the state stays.
    if (old_settings.server_port != new_settings.server_port && tunnel_is_running(*tunnel)) {
      tunnel->kill_signal.increment();
    }
    // Returning here keeps the SIP accounts untouched by a mere address or port change.
    return;
  }
  if (new_settings.auto_answer) {
    if (!new_settings.public_url) {
      if (setting_get_bool(*state.db, db::keys::kTwilioTunnelEnabled)) launch(app, ops);
    } else {
      // The address may be the same as before the save; unlike an address change, this sync is
      // asked for with force.
      ops.public_url_sync_task(app, true);
    }
  } else if (tunnel_is_running(*tunnel)) {
    // A kill and not tunnel_stop, so the stored flag survives.
    kill(app, ops);
  }
  spawn_take_calls(app, new_settings.auto_answer, ops);
}

Async<void> take_calls_sip_task(App app, runtime::Runtime& rt, bool on, TelephonyOps ops) {
  if (on) {
    const std::shared_ptr<AppState> state = app.state;
    auto list = rt.spawn_blocking([state] { return sip::db_sip_accounts_list(*state->db); });
    auto accounts = co_await std::move(list);
    // When the list can't be read no account is applied, but the monitor is still woken below.
    if (accounts) {
      for (const auto& account : accounts.value()) {
        if (!account.enabled) continue;
        auto applied = ops.sip_account_apply(app, account.id);
        // Waiting for each account before the next keeps them strictly one after another.
        co_await std::move(applied);
      }
    }
  } else {
    ops.sip_stop_all(app);
  }
  ops.availability_wake(app);
}

void telephony_shutdown(const App& app, const TelephonyOps& ops, ExitWait wait) {
  if (!app.state) return;
  AppState& state = *app.state;
  ops.sip_shutdown(app);
  const auto tunnel = tunnel_runtime_of(state);
  if (tunnel_is_running(*tunnel)) {
    // The stored flag isn't touched, so the wish for a tunnel outlasts the exit.
    kill(app, ops);
    runtime::Clock& clock = wait.clock ? *wait.clock : runtime::system_clock();
    const auto started = clock.now();
    // This loop only looks at the flag; it is cleared elsewhere once the program has ended.
    while (tunnel->child_running.load()) {
      const auto whole = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - started).count();
      if (whole > kExitGiveUpWholeSeconds) {
        log::warn("telephony", "tunel: programul nu s-a oprit la ieșire");
        // Leaves the loop and not the function, so the stored tunnel address is still deleted.
        break;
      }
      if (wait.pause) {
        wait.pause(kExitLook);
      } else {
        std::this_thread::sleep_for(kExitLook);
      }
    }
  }
  (void)db::db_twilio_tunnel_url_clear(*state.db);
}

}  // namespace corvane::telephony
