#pragma once
// The snapshot the availability report is computed from, and the SIP
// source through which the SIP user-agent registry tells the report (and
// the retry command) what its connections are doing. The registry installs
// the source when it is built in; until then every connection reads as not
// running and nothing is restarted.
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_state_handle.hpp"
#include "base/result.hpp"
#include "models/sip/sip_status.hpp"
#include "runtime/clock.hpp"
#include "telephony/availability/report.hpp"

namespace corvane::telephony {

struct AvailabilitySipSource {
  // The account's registration status (`sip_status_get`), none without one.
  std::function<std::optional<sip::SipRegStatus>(AppState&, const std::string& id)> status_get;
  // The account's recorded start failure, none without one.
  std::function<std::optional<SipStartFailureView>(AppState&, const std::string& id)> start_failure_get;
  // Sets or clears the in-progress mark of an existing start failure.
  std::function<void(AppState&, const std::string& id, bool retrying)> retry_mark;
  // `sip_retry_possible`: false when a restart cannot help (vault failure).
  std::function<bool(AppState&, const std::string& id)> retry_possible;
  // `sip_account_apply`: restarts the account's user agent.
  std::function<boost::asio::awaitable<Status>(App, std::string id)> account_apply;
};

// Installs (replaces) the process's source; a copy of it.
void availability_sip_source_install(AvailabilitySipSource source);
AvailabilitySipSource availability_sip_source();

// Reads every input in turn, each under its own lock. Unreadable lists
// count as empty. Blocking (database reads).
AvailabilityInputs availability_inputs_collect(AppState& state, runtime::Clock& clock);

}  // namespace corvane::telephony
