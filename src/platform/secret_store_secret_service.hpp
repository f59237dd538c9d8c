#pragma once
// The desktop keyring through the Secret Service (libsecret). Items carry the
// attributes service = the application identifier and user = the entry name,
// and the label "<entry>.<application identifier>".
//
// Every call has a deadline: a locked keyring that waits for a prompt, or a
// bus where nothing answers, fails the call with the `secrets` error instead
// of holding the calling task.
#include <chrono>
#include <optional>
#include <string>

#include "platform/secret_store.hpp"

namespace corvane {

class SecretServiceStore : public SecretStore {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

  explicit SecretServiceStore(std::chrono::milliseconds timeout = kDefaultTimeout) : timeout_(timeout) {}

  Result<std::optional<std::string>> credential_get(std::string_view name) override;
  Status credential_set(std::string_view name, std::string_view text) override;
  Status credential_delete(std::string_view name) override;

 private:
  std::chrono::milliseconds timeout_;
};

// Why no Secret Service can be reached at all: no session bus (none named in
// DBUS_SESSION_BUS_ADDRESS or at $XDG_RUNTIME_DIR/bus; a bus is never
// started), or nothing on it owns or can start `org.freedesktop.secrets`.
// Nothing when one can be reached or when the bus does not say within
// `timeout` (the keyring is then used and its own calls report the fault).
std::optional<std::string> secret_service_absence(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

}  // namespace corvane
