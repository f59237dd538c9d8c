// The three Twilio SIP commands. Each holds the provisioning lock for its
// whole run, keeps the report it returns as the last Twilio SIP report and
// announces a change of the numbers. What they add to `twilio_sip_status`
// (whether the deployed function is out of date, the last report) is
// installed here, so every program that carries the commands shows it.
#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/events.hpp"
#include "app/sip_control.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "telephony/helpers.hpp"
#include "telephony/sip/mod/registry.hpp"
#include "telephony/sip/provision/connect.hpp"
#include "telephony/sip/provision/disconnect.hpp"
#include "telephony/sip/provision/function.hpp"
#include "telephony/sip/provision/helpers.hpp"

namespace corvane::telephony::provision {

namespace texts {
CORVANE_TEXT(kRegisterStarted, "provision.register.started",
             "pornită la {}", "started with {}", "avviata su {}", "iniciado en {}");
}  // namespace texts

namespace {

using sip::ProvisionReport;
using twilio::Async;

// Loading runs as a blocking job, because it uses the database and the vault. The captured shared
// pointer keeps the state alive until the job ends.
Async<Result<twilio::TwilioServerlessClient>> client_load(runtime::Runtime& rt, std::shared_ptr<AppState> state) {
  auto load = rt.spawn_blocking([state] {
    return twilio::twilio_serverless_client_load(state->db, state->vault, state->providers->http());
  });
  co_return co_await std::move(load);
}

// `ok` is worked out again from all the steps, so one added after the main run counts as well. The
// report is stored before the event goes out, so a listener that then asks for the status gets
// this report and not the previous one.
ProvisionReport report_kept(const App& app, ProvisionReport report) {
  report.ok = provision_steps_all_ok(report.steps);
  app.state->twilio_sip_last_report.set(report);
  events_emit_data_changed(app, DataEntity::numbers, std::nullopt);
  return report;
}

Async<Result<ProvisionReport>> twilio_sip_connect(App app, runtime::Runtime& rt, sip::TwilioSipRequest request) {
  // Held until the coroutine returns, so a function update cannot run between the provisioning and
  // the start of the user agent.
  auto guard = co_await app.state->provision_lock.lock();
  auto load = client_load(rt, app.state);
  auto client = co_await std::move(load);
  // Without a client nothing was attempted, so the command fails outright and the previous report
  // stays in place.
  if (!client) co_return std::move(client).error();
  auto run = twilio_sip_connect_run(rt, std::move(client).value(), std::move(request));
  TwilioSipConnectResult result = co_await std::move(run);
  ProvisionReport report = std::move(result.report);
  // Without a user agent to start (corvane-cmd) the registration is left to
  // the program's start-up.
  if (report.ok && result.account && app.state->sip_control.get().start) {
    // A start that fails becomes a step of the report, not an error of the command, because the
    // provisioning before it has already been done.
    auto start = sip_control_start(app, rt, result.account->id);
    Status started = co_await std::move(start);
    // Sent whether or not the start succeeded, since the provisioning run has finished either way.
    app.state->carrier_change_notify.notify_one();
    const auto label = i18n::pick(texts::kLabelRegistration);
    if (started) {
      provision_step_ok(report.steps, "register", label,
                        i18n::tr(texts::kRegisterStarted, result.account->config.server));
    } else {
      // `report.ok` was true on entering this branch; `report_kept` evaluates it again with this
      // step included.
      provision_step_push(report.steps, "register", label, started.error());
    }
  }
  co_return report_kept(app, std::move(report));
}

// Once the client is loaded, each outcome becomes a single "function" step: an unreadable account,
// no Twilio connection, or the result of the deploy. The caller therefore gets a report even when
// the update did not work.
Async<Result<ProvisionReport>> twilio_sip_update_function(App app, runtime::Runtime& rt) {
  auto guard = co_await app.state->provision_lock.lock();
  auto load = client_load(rt, app.state);
  auto client = co_await std::move(load);
  if (!client) co_return std::move(client).error();
  ProvisionReport report;
  const auto label = i18n::pick(texts::kLabelFunctionStep);
  // The job captures its own copy of the database pointer, so it does not depend on `client`,
  // which is moved into the deploy later.
  auto read = rt.spawn_blocking([db = client->db] { return sip::db_sip_account_twilio(*db); });
  // There are two layers to test: the result says whether the read worked, and the optional inside
  // it whether a Twilio connection is stored.
  auto found = co_await std::move(read);
  if (!found) {
    provision_step_push(report.steps, "function", label, found.error());
  } else if (!found.value()) {
    provision_step_push(report.steps, "function", label,
                        app_error_with_message(codes::invalid_input, i18n::tr(texts::kNotConnectedOverSip)));
  } else {
    // The account is a named local, so it lives in the coroutine frame until the deploy has been
    // awaited.
    sip::SipAccount account = std::move(*found.value());
    auto deploy = twilio_function_deploy(rt, std::move(client).value(), account);
    auto detail = co_await std::move(deploy);
    if (detail) {
      provision_step_ok(report.steps, "function", label, std::move(detail).value());
    } else {
      provision_step_push(report.steps, "function", label, detail.error());
    }
  }
  co_return report_kept(app, std::move(report));
}

// This is a plain function that returns the awaitable of the run directly, so the lock and the
// report are not handled here as they are in the two commands above.
Async<Result<ProvisionReport>> twilio_sip_disconnect(App app, runtime::Runtime& rt) {
  return twilio_sip_disconnect_run(std::move(app), rt);
}

const commands::AsyncCommandRegistration reg_connect{"twilio_sip_connect", twilio_sip_connect};
const commands::AsyncCommandRegistration reg_update{"twilio_sip_update_function", twilio_sip_update_function};
const commands::AsyncCommandRegistration reg_disconnect{"twilio_sip_disconnect", twilio_sip_disconnect};

// The variable exists only so that its initialiser installs the hooks; its value carries no
// information.
const bool status_hooks = sip::twilio_sip_status_hooks_edit([](sip::TwilioSipStatusHooks& h) {
  h.function_outdated = twilio_function_outdated;
  // Reads the same slot that `report_kept` fills, so the status shows the result of the latest
  // kept run.
  h.last_report = [](const AppState& state) { return state.twilio_sip_last_report.get(); };
});

}  // namespace
}  // namespace corvane::telephony::provision
