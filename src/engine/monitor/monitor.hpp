#pragma once
// Listening to a live telephone call: the call monitor keeps one fan-out
// hub per monitored call (carrier and SIP calls, never tests) and the
// one-time listen tokens that open the local monitor socket. The session
// feeds its hub through its tap: the caller on the left channel, the agent
// on the right, 16-bit little-endian stereo at 16000 Hz.
//
// Locks: `hubs`, `tickets` and each hub's own are held briefly and never
// two at a time. Broadcasting never waits: a listener whose queue is full
// misses the message, one whose socket has gone is dropped.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "models/enums.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"

namespace corvane::engine {

inline constexpr std::uint32_t kMonitorSampleRate = 16000;
inline constexpr std::uint16_t kMonitorChannels = 2;
// Messages a listener's queue holds before it starts missing some.
inline constexpr std::size_t kMonitorListenerQueue = 100;
// Agent audio waiting for caller audio: at most 120 s.
inline constexpr std::size_t kMonitorAgentQueueMax = 1920000;

struct MonitorMessage {
  struct StereoAudio {
    std::shared_ptr<const std::string> bytes;  // shared by every listener's copy
  };
  struct Ended {
    CallStatus status = CallStatus::hangup;
  };
  std::variant<StereoAudio, Ended> body;
};

// The fan-out point of one monitored call.
class MonitorHub {
 public:
  explicit MonitorHub(std::string call_id) : call_id_(std::move(call_id)) {}
  const std::string& call_id() const { return call_id_; }
  // Read without the lock: a hint, at most one frame stale.
  bool has_listeners() const { return has_listeners_.load(std::memory_order_relaxed); }
  // Messages that listeners missed because their queue was full.
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  std::size_t listener_count();

  void add_listener(runtime::Sender<MonitorMessage> tx);
  // Takes every listener out: their queues end after what they hold.
  void drop_listeners();

 private:
  friend void monitor_broadcast(MonitorHub& hub, MonitorMessage message);
  std::string call_id_;
  std::mutex mu_;
  std::vector<runtime::Sender<MonitorMessage>> listeners_;
  std::atomic<bool> has_listeners_{false};
  std::atomic<std::uint64_t> dropped_{0};
};

// Offers the message to every listener without waiting.
void monitor_broadcast(MonitorHub& hub, MonitorMessage message);

class CallMonitor;

// The session's end of a monitored call. The session task is its only
// user; dropping it closes the call's monitoring.
class MonitorTap {
 public:
  MonitorTap(std::shared_ptr<CallMonitor> monitor, std::shared_ptr<MonitorHub> hub, runtime::TimePoint now);
  MonitorTap(const MonitorTap&) = delete;
  MonitorTap& operator=(const MonitorTap&) = delete;
  ~MonitorTap();

  MonitorHub& hub() { return *hub_; }
  const std::deque<std::int16_t>& agent_audio() const { return agent_audio_; }
  runtime::TimePoint last_write() const { return last_write_; }
  bool ended() const { return ended_; }

 private:
  friend void monitor_pcm_to_bytes(MonitorTap&, std::optional<std::span<const std::int16_t>>, std::size_t);
  friend void monitor_caller_frame(MonitorTap&, std::span<const std::int16_t>, runtime::TimePoint);
  friend void monitor_agent_audio(MonitorTap&, std::span<const std::int16_t>);
  friend void monitor_silence_fill(MonitorTap&, runtime::TimePoint);
  friend void monitor_tap_end(MonitorTap&, CallStatus);

  std::shared_ptr<CallMonitor> monitor_;
  std::shared_ptr<MonitorHub> hub_;
  std::deque<std::int16_t> agent_audio_;
  runtime::TimePoint last_write_;
  bool ended_ = false;
};

// One frame of n stereo samples: the caller's (none: silence) on the left,
// the front of the queued agent audio (0 past its end) on the right;
// broadcast to the listeners.
void monitor_pcm_to_bytes(MonitorTap& tap, std::optional<std::span<const std::int16_t>> caller, std::size_t n);
// A caller frame arrived. With listeners: a frame of it and as much agent
// audio. Without: queued agent audio is let go.
void monitor_caller_frame(MonitorTap& tap, std::span<const std::int16_t> caller, runtime::TimePoint now);
// Agent samples that became due (typing sound, then speech), queued while
// someone listens, never beyond 120 s.
void monitor_agent_audio(MonitorTap& tap, std::span<const std::int16_t> samples);
// With listeners, agent audio queued and no write for 100 ms: a frame
// covering the time since the last write, with a silent caller side.
void monitor_silence_fill(MonitorTap& tap, runtime::TimePoint now);
// The call's end: its final status to the listeners (once).
void monitor_tap_end(MonitorTap& tap, CallStatus status);

struct MonitorRedeemed {
  std::string call_id;
  runtime::Receiver<MonitorMessage> messages;
  std::shared_ptr<MonitorHub> hub;
};

class CallMonitor : public std::enable_shared_from_this<CallMonitor> {
 public:
  // `clock` must outlive the monitor; `token` makes listen tokens (none:
  // `one_time_token`).
  explicit CallMonitor(runtime::Clock& clock, std::function<std::string()> token = {});

  runtime::Clock& clock() { return clock_; }

  // A new hub for the call (replacing any under the same id) and its tap.
  std::unique_ptr<MonitorTap> monitor_register(const std::string& call_id);
  // A one-time token to listen to the call; none when it has no hub.
  std::optional<std::string> monitor_listen_token(const std::string& call_id);
  // Consumes the token; a listener queue on the call's hub when the token
  // was issued less than 30 s ago and the call still runs.
  std::optional<MonitorRedeemed> monitor_redeem(const std::string& token);

  std::shared_ptr<MonitorHub> hub_find(const std::string& call_id);
  std::size_t pending_tickets();

 private:
  friend class MonitorTap;
  struct ListenTicket {
    std::string call_id;
    runtime::TimePoint issued_at;
  };
  void tap_closed(const std::shared_ptr<MonitorHub>& hub);

  runtime::Clock& clock_;
  std::function<std::string()> token_;
  std::mutex hubs_mu_;
  std::unordered_map<std::string, std::shared_ptr<MonitorHub>> hubs_;
  std::mutex tickets_mu_;
  std::unordered_map<std::string, ListenTicket> tickets_;
};

}  // namespace corvane::engine
