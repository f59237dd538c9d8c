#pragma once
// The user's control over how the carrier reaches this computer: the tunnel
// commands and the manual public address, the telephony layer's reaction to
// a saved settings change ("Take calls", the manual address, the local
// server's port) and its exit step.
//
// The reaction never waits for what it starts: the re-pointing of the
// numbers and the SIP accounts run as tasks of their own. Every launch and
// kill of the tunnel gets a fresh host.
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "i18n/text.hpp"
#include "app/app_state_handle.hpp"
#include "base/result.hpp"
#include "models/services/service_status.hpp"
#include "models/settings.hpp"
#include "runtime/clock.hpp"
#include "telephony/tunnel/runtime.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::telephony {

namespace texts {
extern const i18n::Text kTunnelManualAddress;
extern const i18n::Text kTunnelTakeCallsOff;
}  // namespace texts

// What the reaction and the exit step reach of the rest of the
// application. telephony_ops() is the program's; tests record instead.
struct TelephonyOps {
  std::function<TunnelHost(const App&)> tunnel_host;
  std::function<void(const App&, bool force)> public_url_sync_task;
  // One SIP account brought in line with its row (failures are its own).
  std::function<boost::asio::awaitable<void>(App, std::string id)> sip_account_apply;
  // "Take calls" switched off: no SIP user agent takes calls any more.
  std::function<void(const App&)> sip_stop_all;
  // At exit: every SIP user agent stopped and waited for (bounded).
  std::function<void(const App&)> sip_shutdown;
  std::function<void(const App&)> availability_wake;
};
TelephonyOps telephony_ops();

// tunnel_start: refused with a manual address (checked first) or with
// "Take calls" off; else `twilio.tunnel_enabled` = true and the tunnel's
// state after the launch (the running one's when it already runs).
Result<TunnelState> tunnel_start(const App& app, const TelephonyOps& ops);
// `twilio.tunnel_enabled` = false and the tunnel killed; always stopped.
TunnelState tunnel_stop(const App& app, const TelephonyOps& ops);

// The reaction to a saved change from `old_settings` to `new_settings`.
// Blocking (reads `twilio.tunnel_enabled`); returns without waiting for the
// tasks it spawns.
void telephony_settings_changed(const App& app, const Settings& old_settings, const Settings& new_settings,
                                const TelephonyOps& ops);

// "Take calls" switched: on, every enabled SIP account applied, one after
// another, oldest first; off, every user agent stopped. Then the
// availability monitor is woken.
boost::asio::awaitable<void> take_calls_sip_task(App app, runtime::Runtime& rt, bool on, TelephonyOps ops);

// How the exit step waits for the tunnel program: looks every 50 ms and
// gives up once more than 2 whole seconds have passed (about 3 s at most).
struct ExitWait {
  runtime::Clock* clock = nullptr;                 // none: the system clock
  std::function<void(runtime::Duration)> pause;   // none: the thread sleeps
};

// The exit step, on the thread that ends the program: the SIP user agents
// stop, a running tunnel is killed and its program waited for, and
// `twilio.tunnel_url` is deleted whatever happened before.
void telephony_shutdown(const App& app, const TelephonyOps& ops, ExitWait wait = {});

}  // namespace corvane::telephony
