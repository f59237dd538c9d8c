#pragma once
// A private session bus and, on demand, a gnome-keyring daemon on it whose
// login keyring is created and unlocked with a password piped on stdin; HOME
// and the XDG folders point into a temporary folder. Must be set up before
// anything in the process touches the session bus.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::testing_keyring {

class KeyringEnv {
 public:
  KeyringEnv() = default;
  ~KeyringEnv();
  KeyringEnv(const KeyringEnv&) = delete;
  KeyringEnv& operator=(const KeyringEnv&) = delete;

  // Starts the bus; with `keyring`, the daemon too, and waits until it owns
  // the Secret Service name. Empty on success, else what went wrong.
  std::string start(bool keyring, bool unlock = true);

  // Runs a program with the test environment; its standard output.
  struct Run {
    int status = -1;
    std::string out;
  };
  Run run(const std::vector<std::string>& argv) const;

  const std::string& bus_address() const { return bus_address_; }

 private:
  std::filesystem::path root_;
  std::string bus_address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

// A Secret Service that takes every call and never answers, as a keyring
// stuck behind a prompt nobody sees. Runs on a thread of its own.
class StalledSecretService {
 public:
  explicit StalledSecretService(const std::string& bus_address);
  ~StalledSecretService();
  bool ready() const { return ready_; }

 private:
  struct Impl;
  Impl* impl_;
  bool ready_ = false;
};

// Under CI the keyring must start; elsewhere a missing keyring skips.
bool keyring_required();

}  // namespace corvane::testing_keyring
