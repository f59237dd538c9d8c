#pragma once
// Telephony operations that record what the reaction, the tunnel commands
// and the exit step ask for, in order: tunnel states ("status:starting"),
// address changes ("url:none"), number synchronisations ("sync",
// "sync:forced"), SIP applies ("apply:ID"), "sip_stop_all", "sip_shutdown"
// and "wake". The tunnel's task is a stand-in that ends at once and leaves
// the runtime owned, as a running tunnel does.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "provider_commands/world.hpp"
#include "telephony/commands.hpp"

namespace corvane::telephony_commands_test {

using provider_commands_test::World;

class Recorder {
 public:
  void add(std::string what) {
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(what));
    cv_.notify_all();
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    seen_.clear();
  }
  // Waits (bounded, real time) until `what` has been recorded.
  bool wait_for(const std::string& what, std::chrono::seconds limit = std::chrono::seconds(30)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return std::find(seen_.begin(), seen_.end(), what) != seen_.end(); });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> seen_;
};

inline std::string phase_of(const telephony::TunnelState& s) {
  return nlohmann::json::parse(json::to_text(s))["state"].get<std::string>();
}

// The recording coroutines take the recorder as a parameter: a coroutine
// lambda's captures die with the lambda, before the task runs.
inline boost::asio::awaitable<void> record_task(Recorder* r, std::string what) {
  r->add(std::move(what));
  co_return;
}

inline telephony::TelephonyOps recording_ops(World& w, Recorder& r) {
  telephony::TelephonyOps ops;
  ops.tunnel_host = [&w, &r](const App&) {
    telephony::TunnelHost h;
    h.status_changed = [&r](const telephony::TunnelState& s) { r.add("status:" + phase_of(s)); };
    h.public_url_changed = [&r](std::optional<std::string> url) { return record_task(&r, "url:" + url.value_or("none")); };
    h.server_port = [] { return std::uint16_t(8787); };
    h.rt = &w.rt;
    h.task = [&r](std::shared_ptr<telephony::TunnelRuntime>, telephony::TunnelHost, std::uint64_t) {
      return record_task(&r, "task");
    };
    return h;
  };
  ops.public_url_sync_task = [&r](const App&, bool force) { r.add(force ? "sync:forced" : "sync"); };
  ops.sip_account_apply = [&r](App, std::string id) { return record_task(&r, "apply:" + id); };
  ops.sip_stop_all = [&r](const App&) { r.add("sip_stop_all"); };
  ops.sip_shutdown = [&r](const App&) { r.add("sip_shutdown"); };
  ops.availability_wake = [&r](const App&) { r.add("wake"); };
  return ops;
}

}  // namespace corvane::telephony_commands_test
