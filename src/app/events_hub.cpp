/*
 * Checks an event's name, picks the matching listeners under the lock, then calls them and lastly
 * the shell with the lock released. One mutex guards the shell pointer, the id counter and the
 * listener table.
 */
#include "app/events_hub.hpp"

#include <vector>

#include "platform/shell/shell_host.hpp"

namespace corvane {

bool is_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void EventHub::set_shell(shell::ShellHost* shell) {
  std::lock_guard lock(mu_);
  shell_ = shell;
}

EventHub::ListenerId EventHub::listen(std::string name, Listener listener) {
  std::lock_guard lock(mu_);
  const ListenerId id = next_++;
  // Shared, so a listener removed while an emit is under way stays valid until that emit ends; it
  // may still be called that one time.
  listeners_.emplace(id, Entry{std::move(name), std::make_shared<Listener>(std::move(listener))});
  return id;
}

// The empty name is the mark for every event; it can't clash with a real one, since emit refuses
// empty names.
EventHub::ListenerId EventHub::listen_all(Listener listener) { return listen(std::string(), std::move(listener)); }

void EventHub::unlisten(ListenerId id) {
  std::lock_guard lock(mu_);
  listeners_.erase(id);
}

Status EventHub::emit(std::string_view name, const std::string& payload_json) {
  if (!is_event_name(name)) {
    return app_error_new(codes::internal, "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  shell::ShellHost* shell = nullptr;
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard lock(mu_);
    shell = shell_;
    for (const auto& [id, e] : listeners_) {
      if (e.name.empty() || e.name == name) targets.push_back(e.fn);
    }
  }
  // Listeners run without the hub's lock: they may emit in turn.
  for (const auto& fn : targets) (*fn)(name, payload_json);
  if (shell) return shell->emit_event(name, payload_json);
  return {};
}

}  // namespace corvane
