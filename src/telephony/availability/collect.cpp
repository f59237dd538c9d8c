/*
 * Copies numbers, agents, SIP connections, server and tunnel state, settings and live calls into
 * one value, so the report can be computed without going back to the application state. The SIP
 * details come through a process-wide set of callbacks behind a mutex; a callback that isn't set
 * leaves its field empty.
 */
#include "telephony/availability/collect.hpp"

#include <mutex>

#include "db/agents.hpp"
#include "db/numbers.hpp"
#include "app/app_state.hpp"
#include "app/server_state.hpp"
#include "telephony/public_url.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/tunnel/runtime.hpp"

namespace corvane::telephony {

namespace {

std::mutex& source_mu() {
  // Function-local statics are built on first use, so an install made during static initialisation
  // finds the mutex and the slot ready.
  static std::mutex mu;
  return mu;
}
AvailabilitySipSource& source_slot() {
  static AvailabilitySipSource source;
  return source;
}

}  // namespace

void availability_sip_source_install(AvailabilitySipSource source) {
  std::lock_guard lock(source_mu());
  source_slot() = std::move(source);
}

// The copy is made under the lock but called outside it, so a callback may take its own locks, or
// reach this slot again, without a deadlock.
AvailabilitySipSource availability_sip_source() {
  std::lock_guard lock(source_mu());
  return source_slot();
}

AvailabilityInputs availability_inputs_collect(AppState& state, runtime::Clock& clock) {
  AvailabilityInputs in;
  if (auto numbers = db::db_numbers_list(*state.db)) in.numbers = std::move(numbers).value();
  if (auto agents = db::db_agents_list(*state.db)) {
    for (auto& a : *agents) in.agents.insert_or_assign(a.id, AgentBrief{a.input.name, a.input.status == AgentStatus::paused});
  }
  const AvailabilitySipSource source = availability_sip_source();
  if (auto accounts = sip::db_sip_accounts_list(*state.db)) {
    for (const auto& account : *accounts) {
      std::optional<sip::SipRegStatus> status;
      std::optional<SipStartFailureView> failure;
      if (source.status_get) status = source.status_get(state, account.id);
      if (source.start_failure_get) failure = source.start_failure_get(state, account.id);
      in.sip.insert_or_assign(account.id, sip_account_view_build(account, std::move(status), std::move(failure)));
    }
  }
  const services::ServerStatus server = server_status_build(state);
  in.server_running = server.running;
  in.server_error = server.error;
  in.url_source = public_base_url(state).source;
  const TunnelState tunnel = tunnel_snapshot(*tunnel_runtime_of(state));
  in.tunnel_phase = tunnel.state;
  in.tunnel_has_url = tunnel.url.has_value();
  in.tunnel_error = tunnel.error;
  in.takes_calls = app_state_settings(state).auto_answer;
  if (state.engine.sessions) {
    for (const auto& call : state.engine.sessions->live_calls_list()) {
      // Calls from other sources don't count as active phone calls in the report.
      if (call.source == CallSource::twilio || call.source == CallSource::sip) ++in.active_calls;
    }
  }
  in.now = clock.wall_now();
  in.zone = timezone_current();
  return in;
}

}  // namespace corvane::telephony
