#pragma once
// A secret store held in memory: every call is logged, and failures can be
// injected per operation and entry name, so tests can see exactly what the
// vault asked of its store.
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/secret_store.hpp"

namespace corvane {

class MemorySecretStore : public SecretStore {
 public:
  enum class Op { get, set, del };
  struct Call {
    Op op;
    std::string name;
    friend bool operator==(const Call&, const Call&) = default;
  };

  Result<std::optional<std::string>> credential_get(std::string_view name) override;
  Status credential_set(std::string_view name, std::string_view text) override;
  Status credential_delete(std::string_view name) override;

  // The next `times` calls of `op` on `name` (every name when empty) fail
  // with `error` (by default a store refusal); times < 0 means every call.
  void fail(Op op, std::string name, int times = 1, std::optional<AppError> error = std::nullopt);
  void clear_faults();

  // Entries as they stand; `put`/`erase` change them without logging a call.
  std::map<std::string, std::string> entries() const;
  std::optional<std::string> entry(std::string_view name) const;
  void put(std::string name, std::string text);
  void erase(const std::string& name);

  std::vector<Call> calls() const;
  // Calls of one kind only, in order.
  std::vector<std::string> calls_of(Op op) const;
  void clear_calls();

 private:
  struct Fault {
    Op op;
    std::string name;
    int times;
    AppError error;
  };
  std::optional<AppError> take_fault(Op op, std::string_view name);

  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::vector<Call> calls_;
  std::deque<Fault> faults_;
};

}  // namespace corvane
