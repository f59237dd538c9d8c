// What the programs get of the SIP user agents at start-up: the stored
// connections for the telephony task, their apply (waited for), the retry
// task, the stop of every user agent at exit, the start and stop slots the
// carrier commands use, and the SIP side of the
// availability report (statuses, start failures, retries, apply).
#include "app/app_state.hpp"
#include "runtime/runtime.hpp"
#include "startup/startup_hooks.hpp"
#include "telephony/availability/collect.hpp"
#include "telephony/sip/mod/apply.hpp"
#include "telephony/sip/mod/registry.hpp"
#include "telephony/sip/store.hpp"

namespace corvane::sip {
namespace {

const bool registered = startup::startup_hooks_edit([](startup::StartupHooks& h) {
  h.sip_accounts_list = [](const startup::StartupContext& ctx) -> Result<std::vector<startup::SipAccountRef>> {
    if (!ctx.db) return std::vector<startup::SipAccountRef>{};
    CV_TRY(accounts, db_sip_accounts_list(*ctx.db));
    std::vector<startup::SipAccountRef> refs;
    for (const auto& a : accounts) refs.push_back({a.id, a.enabled});
    return refs;
  };
  h.sip_account_apply = [](const startup::StartupContext& ctx, const startup::SipAccountRef& account) {
    (void)sip_account_apply_blocking(ctx.app, account.id);
  };
  h.sip_account_retry = [](const startup::StartupContext& ctx) {
    if (!ctx.app.runtime) return;
    ctx.app.runtime->spawn(sip_account_retry_task(ctx.app, *ctx.app.runtime)).detach();
  };
  h.sip_stop_all = [](const App& app) { sip_ua_stop_all_exit(app); };
  h.sip_control_install = [](const App& app) {
    SipControl control;
    control.start = [](App a, runtime::Runtime& rt, std::string id) { return sip_account_apply(a, rt, std::move(id)); };
    control.stop = [](App a, runtime::Runtime& rt, std::string id) {
      sip_registry(*a.state).failure_clear(id);
      return sip_ua_stop_wait(a, rt, std::move(id));
    };
    app.state->sip_control.install(std::move(control));
  };
});

const bool availability_source = [] {
  telephony::AvailabilitySipSource source;
  source.status_get = [](AppState& state, const std::string& id) { return sip_registry(state).status_get(id); };
  source.start_failure_get = [](AppState& state,
                                const std::string& id) -> std::optional<telephony::SipStartFailureView> {
    auto f = sip_registry(state).failure_get(id);
    if (!f) return std::nullopt;
    return telephony::SipStartFailureView{f->message, f->vault_error, f->retrying, f->next_retry_at.has_value()};
  };
  source.retry_mark = [](AppState& state, const std::string& id, bool retrying) {
    sip_registry(state).failure_edit(id, [retrying](SipStartFailure& f) { f.retrying = retrying; });
  };
  source.retry_possible = [](AppState& state, const std::string& id) {
    return sip_retry_possible(sip_registry(state), state.vault, id);
  };
  source.account_apply = [](App app, std::string id) -> boost::asio::awaitable<Status> {
    if (!app.runtime) co_return app_error_new(codes::internal, "no runtime");
    co_return co_await sip_account_apply(app, *app.runtime, std::move(id));
  };
  telephony::availability_sip_source_install(std::move(source));
  return true;
}();

}  // namespace
}  // namespace corvane::sip
