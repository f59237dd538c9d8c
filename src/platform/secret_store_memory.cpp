/*
 * Keeps secrets in a map and lets callers script failures. Get, set and delete take the same path
 * under one mutex: log the call, look for a matching fault, and only then touch the entries. The
 * other methods set up faults or read and change the state directly, and accessors return copies,
 * so results stay valid after the lock is released.
 */
#include "platform/secret_store_memory.hpp"

namespace corvane {

// The caller must already hold `mu_`. The first matching fault in insertion order wins, so an
// earlier one hides later ones. With times = 2, two matching calls fail (2 to 1, then 1 to 0 and
// erased) and the third goes through; a negative count is never lowered.
std::optional<AppError> MemorySecretStore::take_fault(Op op, std::string_view name) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->op != op || (!it->name.empty() && it->name != name)) continue;
    // Copied first, because the erase below destroys the fault that holds it.
    AppError e = it->error;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return e;
  }
  return std::nullopt;
}

Result<std::optional<std::string>> MemorySecretStore::credential_get(std::string_view name) {
  std::lock_guard lk(mu_);
  calls_.push_back({Op::get, std::string(name)});
  if (auto e = take_fault(Op::get, name)) return *e;
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemorySecretStore::credential_set(std::string_view name, std::string_view text) {
  std::lock_guard lk(mu_);
  calls_.push_back({Op::set, std::string(name)});
  // Checked before the write, so a failed set leaves the old value in place.
  if (auto e = take_fault(Op::set, name)) return *e;
  entries_.insert_or_assign(std::string(name), std::string(text));
  return {};
}

Status MemorySecretStore::credential_delete(std::string_view name) {
  std::lock_guard lk(mu_);
  calls_.push_back({Op::del, std::string(name)});
  if (auto e = take_fault(Op::del, name)) return *e;
  auto it = entries_.find(name);
  // Deleting a missing entry succeeds.
  if (it != entries_.end()) entries_.erase(it);
  return {};
}

void MemorySecretStore::fail(Op op, std::string name, int times, std::optional<AppError> error) {
  std::lock_guard lk(mu_);
  if (times == 0) return;
  faults_.push_back({op, std::move(name), times,
                     error ? *error : secret_store_refused("injected failure")});
}

void MemorySecretStore::clear_faults() {
  std::lock_guard lk(mu_);
  faults_.clear();
}

std::map<std::string, std::string> MemorySecretStore::entries() const {
  std::lock_guard lk(mu_);
  return {entries_.begin(), entries_.end()};
}

std::optional<std::string> MemorySecretStore::entry(std::string_view name) const {
  std::lock_guard lk(mu_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

// Neither consumes a fault nor is stopped by one.
void MemorySecretStore::put(std::string name, std::string text) {
  std::lock_guard lk(mu_);
  entries_.insert_or_assign(std::move(name), std::move(text));
}

void MemorySecretStore::erase(const std::string& name) {
  std::lock_guard lk(mu_);
  entries_.erase(name);
}

std::vector<MemorySecretStore::Call> MemorySecretStore::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

std::vector<std::string> MemorySecretStore::calls_of(Op op) const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& c : calls_) {
    if (c.op == op) out.push_back(c.name);
  }
  return out;
}

void MemorySecretStore::clear_calls() {
  std::lock_guard lk(mu_);
  calls_.clear();
}

}  // namespace corvane
