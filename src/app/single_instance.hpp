#pragma once
// One running instance per data folder: the first launch takes an exclusive
// `flock` on "corvane.lock" in the data folder and listens on a Unix socket;
// a later launch with the same data folder finds the lock taken, hands its
// arguments and working folder to the running instance over the socket and
// ends. Instances with different data folders never meet.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "base/result.hpp"

namespace corvane {

// What a second launch sends: {"args":[…],"cwd":"…"} (one message a
// connection, answered with "ok").
struct SingleInstanceHandOver {
  std::vector<std::string> args;
  std::string cwd;
  friend bool operator==(const SingleInstanceHandOver&, const SingleInstanceHandOver&) = default;
};
CORVANE_JSON_RECORD(SingleInstanceHandOver);

inline constexpr std::string_view kSingleInstanceLockFile = "corvane.lock";
inline constexpr std::string_view kSingleInstanceSocketFile = "corvane.sock";

// The socket of a data folder: "corvane.sock" inside it when the path fits
// a socket address, else "corvane-<hash of the folder>.sock" in
// $XDG_RUNTIME_DIR; an error when neither is possible.
Result<std::filesystem::path> single_instance_socket_path(const std::filesystem::path& data_folder);

class SingleInstance {
 public:
  using Handler = std::function<void(SingleInstanceHandOver)>;

  // Takes the lock of the data folder (created when missing). When another
  // process holds it, hands `request` over and returns null: this launch
  // should end. Errors: the folder or lock file can't be made, or the
  // running instance didn't take the hand-over.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& data_folder,
                                                         const SingleInstanceHandOver& request);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Receives every hand-over, on the listener's thread; those that arrived
  // before a handler was set are delivered to it at once, in order.
  void set_handler(Handler handler);

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane
