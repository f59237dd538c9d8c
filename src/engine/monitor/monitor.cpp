#include "engine/monitor/monitor.hpp"

#include <algorithm>
#include <chrono>

#include "util/ids.hpp"

namespace corvane::engine {

namespace {

using std::chrono::duration_cast;

// A ticket older than 29 whole seconds is spent.
bool ticket_expired(runtime::TimePoint issued_at, runtime::TimePoint now) {
  return duration_cast<std::chrono::seconds>(now - issued_at).count() > 29;
}

void put_le16(std::string& out, std::int16_t v) {
  const auto u = static_cast<std::uint16_t>(v);
  out.push_back(static_cast<char>(u & 0xFF));
  out.push_back(static_cast<char>(u >> 8));
}

}  // namespace

// ---- hub ----

std::size_t MonitorHub::listener_count() {
  std::lock_guard lock(mu_);
  return listeners_.size();
}

void MonitorHub::add_listener(runtime::Sender<MonitorMessage> tx) {
  std::lock_guard lock(mu_);
  listeners_.push_back(std::move(tx));
  has_listeners_.store(true, std::memory_order_relaxed);
}

void MonitorHub::drop_listeners() {
  std::vector<runtime::Sender<MonitorMessage>> gone;
  {
    std::lock_guard lock(mu_);
    gone.swap(listeners_);
    has_listeners_.store(false, std::memory_order_relaxed);
  }
  // The senders go here, outside the lock: each queue ends behind what it holds.
}

void monitor_broadcast(MonitorHub& hub, MonitorMessage message) {
  {
    std::lock_guard lock(hub.mu_);
    auto& list = hub.listeners_;
    for (auto it = list.begin(); it != list.end();) {
      if (it->try_send(message)) {
        ++it;
      } else if (it->receiver_closed()) {
        it = list.erase(it);  // its socket has gone
      } else {
        hub.dropped_.fetch_add(1, std::memory_order_relaxed);  // full: this one misses it
        ++it;
      }
    }
    hub.has_listeners_.store(!list.empty(), std::memory_order_relaxed);
  }
}

// ---- tap ----

MonitorTap::MonitorTap(std::shared_ptr<CallMonitor> monitor, std::shared_ptr<MonitorHub> hub, runtime::TimePoint now)
    : monitor_(std::move(monitor)), hub_(std::move(hub)), last_write_(now) {}

MonitorTap::~MonitorTap() {
  if (!hub_) return;
  if (!ended_) monitor_broadcast(*hub_, MonitorMessage{MonitorMessage::Ended{CallStatus::hangup}});
  if (monitor_) monitor_->tap_closed(hub_);
  hub_->drop_listeners();
}

void monitor_pcm_to_bytes(MonitorTap& tap, std::optional<std::span<const std::int16_t>> caller, std::size_t n) {
  auto bytes = std::make_shared<std::string>();
  bytes->reserve(4 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int16_t left = caller && i < caller->size() ? (*caller)[i] : 0;
    std::int16_t right = 0;
    if (!tap.agent_audio_.empty()) {
      right = tap.agent_audio_.front();
      tap.agent_audio_.pop_front();
    }
    put_le16(*bytes, left);
    put_le16(*bytes, right);
  }
  monitor_broadcast(*tap.hub_, MonitorMessage{MonitorMessage::StereoAudio{std::move(bytes)}});
}

void monitor_caller_frame(MonitorTap& tap, std::span<const std::int16_t> caller, runtime::TimePoint now) {
  if (tap.hub_->has_listeners()) {
    tap.last_write_ = now;
    monitor_pcm_to_bytes(tap, caller, caller.size());
  } else if (!tap.agent_audio_.empty()) {
    std::deque<std::int16_t>().swap(tap.agent_audio_);  // and its memory
  }
}

void monitor_agent_audio(MonitorTap& tap, std::span<const std::int16_t> samples) {
  if (!tap.hub_->has_listeners()) return;
  const std::size_t room = kMonitorAgentQueueMax - std::min(kMonitorAgentQueueMax, tap.agent_audio_.size());
  const std::size_t take = std::min(room, samples.size());
  tap.agent_audio_.insert(tap.agent_audio_.end(), samples.begin(), samples.begin() + std::ptrdiff_t(take));
}

void monitor_silence_fill(MonitorTap& tap, runtime::TimePoint now) {
  if (!tap.hub_->has_listeners() || tap.agent_audio_.empty()) return;
  const auto elapsed = duration_cast<std::chrono::microseconds>(now - tap.last_write_).count();
  if (elapsed < 100000) return;
  tap.last_write_ = now;
  monitor_pcm_to_bytes(tap, std::nullopt, std::size_t(std::uint64_t(elapsed) * kMonitorSampleRate / 1000000));
}

void monitor_tap_end(MonitorTap& tap, CallStatus status) {
  if (tap.ended_) return;
  tap.ended_ = true;
  monitor_broadcast(*tap.hub_, MonitorMessage{MonitorMessage::Ended{status}});
}

// ---- registry ----

CallMonitor::CallMonitor(runtime::Clock& clock, std::function<std::string()> token)
    : clock_(clock), token_(token ? std::move(token) : std::function<std::string()>(one_time_token)) {}

std::unique_ptr<MonitorTap> CallMonitor::monitor_register(const std::string& call_id) {
  auto hub = std::make_shared<MonitorHub>(call_id);
  std::shared_ptr<MonitorHub> replaced;
  {
    std::lock_guard lock(hubs_mu_);
    auto& slot = hubs_[call_id];
    replaced = std::exchange(slot, hub);
  }
  return std::make_unique<MonitorTap>(shared_from_this(), std::move(hub), clock_.now());
}

std::optional<std::string> CallMonitor::monitor_listen_token(const std::string& call_id) {
  {
    std::lock_guard lock(hubs_mu_);
    if (!hubs_.contains(call_id)) return std::nullopt;
  }
  std::string token = token_();
  const runtime::TimePoint now = clock_.now();
  std::lock_guard lock(tickets_mu_);
  std::erase_if(tickets_, [now](const auto& kv) { return ticket_expired(kv.second.issued_at, now); });
  tickets_[token] = ListenTicket{call_id, now};
  return token;
}

std::optional<MonitorRedeemed> CallMonitor::monitor_redeem(const std::string& token) {
  std::optional<ListenTicket> ticket;
  {
    std::lock_guard lock(tickets_mu_);
    auto it = tickets_.find(token);
    if (it != tickets_.end()) {
      ticket = std::move(it->second);
      tickets_.erase(it);
    }
  }
  if (!ticket || ticket_expired(ticket->issued_at, clock_.now())) return std::nullopt;
  std::shared_ptr<MonitorHub> hub = hub_find(ticket->call_id);
  if (!hub) return std::nullopt;
  auto [tx, rx] = runtime::bounded_channel<MonitorMessage>(kMonitorListenerQueue);
  hub->add_listener(std::move(tx));
  return MonitorRedeemed{ticket->call_id, std::move(rx), std::move(hub)};
}

std::shared_ptr<MonitorHub> CallMonitor::hub_find(const std::string& call_id) {
  std::lock_guard lock(hubs_mu_);
  auto it = hubs_.find(call_id);
  return it == hubs_.end() ? nullptr : it->second;
}

std::size_t CallMonitor::pending_tickets() {
  std::lock_guard lock(tickets_mu_);
  return tickets_.size();
}

void CallMonitor::tap_closed(const std::shared_ptr<MonitorHub>& hub) {
  {
    std::lock_guard lock(hubs_mu_);
    auto it = hubs_.find(hub->call_id());
    if (it != hubs_.end() && it->second == hub) hubs_.erase(it);  // a newer hub of the id stays
  }
  std::lock_guard lock(tickets_mu_);
  std::erase_if(tickets_, [&hub](const auto& kv) { return kv.second.call_id == hub->call_id(); });
}

}  // namespace corvane::engine
