/*
 * Keeps live user agents and failed starts in two tables, each behind its own lock. A stop takes a
 * handle out and gives its task to the caller, an insert puts the next one in, and a failed start
 * leaves its attempt count and retry time in the other table. Recording or removing a failure
 * wakes the waiter on `failures_changed`; editing one in place does not. If a lock is refused, the
 * methods return an empty or neutral result instead of failing.
 */
#include "telephony/sip/mod/registry.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <thread>

#include "app/app_state.hpp"
#include "telephony/sip/account_texts.hpp"
#include "telephony/sip/store.hpp"

namespace corvane::sip {

namespace {

std::int64_t wall_ms(runtime::Clock& clock) { return sip_wall_ms(clock); }

}  // namespace

// Attempts 1, 2 and 5 give 10, 20 and 160 s; from 6 on the shift stays at 5, and 320 s is cut to
// 300. Limiting the shift also keeps a huge count from overflowing, and 0 is treated like 1.
std::chrono::seconds sip_retry_delay(std::uint32_t attempts) {
  const std::uint32_t shift = std::min<std::uint32_t>(attempts == 0 ? 0 : attempts - 1, 5);
  return std::chrono::seconds(std::min<std::uint32_t>(10u << shift, 300));
}

// An ended agent counts as absent here although its entry stays in the table, where `status_get`
// still reads it. The shared pointer remains valid if the entry is removed later.
std::shared_ptr<SipUaShared> SipUaRegistry::ua_get(const std::string& id) {
  auto lock = uas_mu_.lock();
  if (!lock) return nullptr;
  auto it = uas_.find(id);
  if (it == uas_.end() || it->second.task.is_finished()) return nullptr;
  return it->second.shared;
}

std::optional<SipRegStatus> SipUaRegistry::status_get(const std::string& id) {
  std::shared_ptr<SipUaShared> ua;
  {
    auto lock = uas_mu_.lock();
    if (!lock) return std::nullopt;
    auto it = uas_.find(id);
    if (it == uas_.end()) return std::nullopt;
    ua = it->second.shared;
  }
  // The snapshot is taken after the table lock is released; the shared pointer keeps the agent's
  // data alive.
  return sip_status_snapshot(*ua);
}

std::vector<std::string> SipUaRegistry::ua_ids() {
  std::vector<std::string> ids;
  auto lock = uas_mu_.lock();
  if (!lock) return ids;
  for (const auto& [id, h] : uas_) ids.push_back(id);
  return ids;
}

// The handle leaves the table under the lock, so of two concurrent stops only one gets the task.
// The caller then owns it and decides how long to wait.
std::optional<runtime::JoinHandle<void>> SipUaRegistry::ua_stop(const std::string& id) {
  std::optional<SipUaHandle> handle;
  {
    auto lock = uas_mu_.lock();
    if (!lock) return std::nullopt;
    auto it = uas_.find(id);
    if (it == uas_.end()) return std::nullopt;
    handle.emplace(std::move(it->second));
    uas_.erase(it);
  }
  handle->shared->cancel.cancel();
  return std::move(handle->task);
}

void SipUaRegistry::ua_insert(const std::string& id, SipUaHandle handle) {
  std::optional<SipUaHandle> replaced;
  {
    auto lock = uas_mu_.lock();
    if (!lock) {
      handle.task.detach();
      return;
    }
    auto it = uas_.find(id);
    // The old handle is moved out first, because the assignment below would otherwise overwrite it
    // while the lock is held.
    if (it != uas_.end()) replaced.emplace(std::move(it->second));
    uas_[id] = std::move(handle);
  }
  // A handle left behind is released, its task left to end on its own.
  if (replaced) replaced->task.detach();
}

void SipUaRegistry::ua_pause_all() {
  // The loop runs over a copy of the ids because `ua_get` takes the table lock itself. An agent
  // that ends or is removed meanwhile is skipped.
  for (const auto& id : ua_ids()) {
    failure_clear(id);
    if (auto ua = ua_get(id)) {
      ua->paused.store(true);
      ua->wake.notify_one();
    }
  }
}

bool SipUaRegistry::ua_stop_all(std::chrono::milliseconds limit) {
  std::map<std::string, SipUaHandle> all;
  {
    auto lock = uas_mu_.lock();
    if (!lock) return true;
    // Swapping empties the table in one step, so the polling below works on a private map without
    // the lock.
    all.swap(uas_);
    for (auto& [id, h] : all) h.shared->cancel.cancel();
  }
  const auto start = std::chrono::steady_clock::now();
  bool ended = false;
  for (;;) {
    // An empty map counts as ended, so exit does not wait when nothing runs. The tasks are checked
    // before the time, so even a zero limit gets one look.
    ended = std::all_of(all.begin(), all.end(), [](const auto& e) { return e.second.task.is_finished(); });
    if (ended || std::chrono::steady_clock::now() - start >= limit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (auto& [id, h] : all) h.task.detach();
  return ended;
}

// Builds a fresh record, so `retrying` starts false, and carries over only the attempt count. A
// first failure is due again in 10 s; a third in a row has `attempts` 3 and waits 40 s. A vault
// error gets no retry time.
SipStartFailure SipUaRegistry::failure_record(const std::string& id, const AppError& error) {
  SipStartFailure f;
  f.vault_error = error.code == codes::secrets;
  f.message = error.message;
  {
    auto lock = failures_mu_.lock();
    if (!lock) return f;
    auto it = failures_.find(id);
    // The count stops at its maximum instead of wrapping to 0, which would bring back the shortest
    // delay.
    if (it != failures_.end()) f.attempts = it->second.attempts == UINT32_MAX ? UINT32_MAX : it->second.attempts + 1;
    if (!f.vault_error) {
      f.next_retry_at = wall_ms(*clock_) + std::chrono::milliseconds(sip_retry_delay(f.attempts)).count();
    }
    failures_[id] = f;
  }
  // Notified after the lock is released, so the woken task can read the table at once.
  failures_changed_.notify_one();
  return f;
}

void SipUaRegistry::failure_clear(const std::string& id) {
  bool removed = false;
  {
    auto lock = failures_mu_.lock();
    if (lock) removed = failures_.erase(id) > 0;
  }
  // Applies also clear ids that have no record; those calls must not wake the retry task for
  // nothing.
  if (removed) failures_changed_.notify_one();
}

std::optional<SipStartFailure> SipUaRegistry::failure_get(const std::string& id) {
  auto lock = failures_mu_.lock();
  if (!lock) return std::nullopt;
  auto it = failures_.find(id);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

bool SipUaRegistry::failure_edit(const std::string& id, const std::function<void(SipStartFailure&)>& edit) {
  auto lock = failures_mu_.lock();
  if (!lock) return false;
  auto it = failures_.find(id);
  if (it == failures_.end()) return false;
  // The callback runs with the failure lock held, so it must not call another failure method of
  // this registry.
  edit(it->second);
  return true;
}

// At 1000, records due at 900, 1500 and 1200 give the first id as due and 1200 as the earliest.
// Due times never count towards the earliest, and records being retried or without a time are left
// out of both.
std::pair<std::vector<std::string>, std::optional<std::int64_t>> SipUaRegistry::failures_due(std::int64_t now_ms) {
  std::pair<std::vector<std::string>, std::optional<std::int64_t>> out;
  auto lock = failures_mu_.lock();
  if (!lock) return out;
  for (const auto& [id, f] : failures_) {
    if (f.retrying || !f.next_retry_at) continue;
    if (*f.next_retry_at <= now_ms) {
      out.first.push_back(id);
    } else if (!out.second || *f.next_retry_at < *out.second) {
      out.second = f.next_retry_at;
    }
  }
  return out;
}

SipRegStatus SipUaRegistry::status_build(const std::string& id) {
  if (auto s = status_get(id)) return *s;
  if (auto f = failure_get(id)) return sip_start_error_text(f->message, f->vault_error, f->retrying, *clock_);
  return SipRegStatus{};
}

namespace {
std::mutex& status_hooks_mu() {
  static std::mutex mu;
  return mu;
}
TwilioSipStatusHooks& status_hooks() {
  // Created on first use, so another source file can install hooks from its own static
  // initialiser, whatever the initialisation order.
  static TwilioSipStatusHooks hooks;
  return hooks;
}
}  // namespace

// The constant result lets a namespace-scope variable run the edit through its initialiser.
bool twilio_sip_status_hooks_edit(const std::function<void(TwilioSipStatusHooks&)>& edit) {
  std::lock_guard lock(status_hooks_mu());
  edit(status_hooks());
  return true;
}

TwilioSipStatusHooks twilio_sip_status_hooks() {
  std::lock_guard lock(status_hooks_mu());
  return status_hooks();
}

// The pointer is not checked, so the state must already hold its registry.
SipUaRegistry& sip_registry(const AppState& state) { return *state.sip_uas; }

bool sip_retry_possible(SipUaRegistry& registry, const SecretVault& vault, const std::string& id) {
  // An id without a failure record passes this test and depends on the vault alone.
  if (auto f = registry.failure_get(id); f && f->vault_error) return false;
  return !secret_read_needs_store(vault, sip_password_key(id));
}

}  // namespace corvane::sip
