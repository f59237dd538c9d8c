// What the programs get of the SIP user agents at start-up: the stored
// connections for the telephony task, their apply (waited for), the retry
// task, and the stop of every user agent at exit.
#include "lib/app_state.hpp"
#include "runtime/runtime.hpp"
#include "startup/startup_hooks.hpp"
#include "telephony/sip/mod/apply.hpp"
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
});

}  // namespace
}  // namespace corvane::sip
