#pragma once
// The registry of running SIP user agents, one per connection, with the
// connections whose start failed (and when to try them again). It lives in
// the application state from start to exit; every start, stop, retry and
// status read of a connection goes through it.
//
// Locks: the user-agent table and the failure table each have their own,
// held for one lookup, insertion, removal or copy, never across a wait and
// never both at once. Applies are serialised by `apply_lock`.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/app_error.hpp"
#include "models/sip/sip_status.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/clock.hpp"
#include "runtime/notify.hpp"
#include "runtime/poison_mutex.hpp"
#include "secrets/vault.hpp"
#include "telephony/sip/ua/shared.hpp"

namespace corvane::sip {

inline constexpr std::string_view kSipModule = "telephony/sip";

// A connection whose last start failed before a user agent could run.
struct SipStartFailure {
  std::optional<std::int64_t> next_retry_at;  // ms since 1970; none: no automatic retry
  std::string message;
  std::uint32_t attempts = 1;
  bool vault_error = false;  // the password could not be read from the keyring
  bool retrying = false;     // a retry of this connection runs now
  friend bool operator==(const SipStartFailure&, const SipStartFailure&) = default;
};

// The delay after `attempts` failed starts: 10 s doubling, at most 300 s.
std::chrono::seconds sip_retry_delay(std::uint32_t attempts);

class SipUaRegistry {
 public:
  explicit SipUaRegistry(runtime::Clock& clock = runtime::system_clock()) : clock_(&clock) {}

  // --- user agents ---
  // The running user agent (its task not ended), or none.
  std::shared_ptr<SipUaShared> ua_get(const std::string& id);
  // The status of the user agent in the table, ended or not; none without one.
  std::optional<SipRegStatus> status_get(const std::string& id);
  std::vector<std::string> ua_ids();
  // Removes the handle, cancels its user agent and returns its task.
  std::optional<runtime::JoinHandle<void>> ua_stop(const std::string& id);
  // Replaces any handle of the id (without cancelling it: apply stopped it).
  void ua_insert(const std::string& id, SipUaHandle handle);
  // Calls switched off: every running user agent paused, its failure cleared.
  void ua_pause_all();
  // Empties the table, cancels every user agent and waits (blocking the
  // thread, looking every 50 ms) until their tasks end or `limit` passed;
  // true when all ended.
  bool ua_stop_all(std::chrono::milliseconds limit);

  // --- start failures ---
  SipStartFailure failure_record(const std::string& id, const AppError& error);
  void failure_clear(const std::string& id);
  std::optional<SipStartFailure> failure_get(const std::string& id);
  // The ids due at `now_ms` and the earliest future retry time.
  std::pair<std::vector<std::string>, std::optional<std::int64_t>> failures_due(std::int64_t now_ms);
  // Changes the failure's record in place (when there is one); false without.
  bool failure_edit(const std::string& id, const std::function<void(SipStartFailure&)>& edit);
  // Raised when a failure is recorded or removed; kept for the next waiter.
  runtime::Notify& failures_changed() { return failures_changed_; }

  // The status to show for a connection: its user agent's, else its
  // failure's, else `disabled` since 0.
  SipRegStatus status_build(const std::string& id);

  runtime::AsyncMutex& apply_lock() { return apply_lock_; }
  runtime::Clock& clock() { return *clock_; }

 private:
  runtime::Clock* clock_;
  PoisonMutex uas_mu_;
  std::map<std::string, SipUaHandle> uas_;
  PoisonMutex failures_mu_;
  std::map<std::string, SipStartFailure> failures_;
  runtime::Notify failures_changed_;
  runtime::AsyncMutex apply_lock_;
};

// False when the failure came from the vault, or while reading the password
// would need the keyring; true once the vault is in memory.
bool sip_retry_possible(SipUaRegistry& registry, const SecretVault& vault, const std::string& id);

// What the Twilio SIP provisioning adds to `twilio_sip_status` once it is
// built in: whether the deployed routing function is outdated (false
// without it) and the report of its last run (none without it).
struct TwilioSipStatusHooks {
  std::function<bool(const TwilioSipResources&)> function_outdated;
  std::function<std::optional<ProvisionReport>(const AppState&)> last_report;
};
bool twilio_sip_status_hooks_edit(const std::function<void(TwilioSipStatusHooks&)>& edit);
TwilioSipStatusHooks twilio_sip_status_hooks();

// The registry of the application (made with the state).
SipUaRegistry& sip_registry(const AppState& state);

}  // namespace corvane::sip
