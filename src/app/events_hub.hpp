#pragma once
// The broadcast behind every interface event: the shell's windows and the
// listeners registered inside the core each receive an event once, with the
// payload written as JSON text a single time.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvane {
namespace shell {
class ShellHost;
}

class EventHub {
 public:
  using Listener = std::function<void(std::string_view name, const std::string& payload_json)>;
  using ListenerId = std::uint64_t;

  // The shell that carries events to the windows; none in tools and tests
  // that run without windows.
  void set_shell(shell::ShellHost* shell);

  // A core listener for one event name.
  ListenerId listen(std::string name, Listener listener);
  // A core listener for every event, whatever its name.
  ListenerId listen_all(Listener listener);
  void unlisten(ListenerId id);

  // Delivers the event to the windows and to the listeners of that name.
  // Fails for a name that is not an event name or when the shell refuses;
  // the listeners are reached either way when the name is valid.
  Status emit(std::string_view name, const std::string& payload_json);

 private:
  struct Entry {
    std::string name;  // empty: every event
    std::shared_ptr<Listener> fn;
  };
  std::mutex mu_;
  shell::ShellHost* shell_ = nullptr;
  ListenerId next_ = 1;
  std::map<ListenerId, Entry> listeners_;
};

// Event names: ASCII letters, digits and '-', '/', ':', '_', not empty.
bool is_event_name(std::string_view name);

}  // namespace corvane
