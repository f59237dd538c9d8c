/*
 * Passes start and stop requests for a SIP connection on to callbacks held behind a mutex. Each
 * request copies the callbacks out first, so the lock is never held across a suspension.
 */
#include "app/sip_control.hpp"

#include "app/app_state.hpp"
#include "base/log.hpp"

namespace corvane {

void SipControlSlots::install(SipControl control) {
  std::lock_guard lock(mu_);
  control_ = std::move(control);
}

SipControl SipControlSlots::get() const {
  std::lock_guard lock(mu_);
  return control_;
}

boost::asio::awaitable<Status> sip_control_start(App app, runtime::Runtime& rt, std::string id) {
  const SipControl control = app.state->sip_control.get();
  if (!control.start) {
    log::info("telephony/sip", "sip[{}]: agentul SIP nu e pornit: programul acesta nu rulează agenți SIP", id);
    co_return Status{};
  }
  // The copy lives in the coroutine frame, so a later install can't destroy the callable being
  // awaited.
  co_return co_await control.start(std::move(app), rt, std::move(id));
}

boost::asio::awaitable<void> sip_control_stop(App app, runtime::Runtime& rt, std::string id) {
  const SipControl control = app.state->sip_control.get();
  if (!control.stop) co_return;
  co_await control.stop(std::move(app), rt, std::move(id));
}

}  // namespace corvane
