#pragma once
// What an upgraded socket holds of its listener's places. From the upgrade
// until keep() it is being handled (the listener does not close it; the
// handler does nothing there that waits on the peer). keep(): its stream
// has a place, and the socket is never closed for room; the listener keeps
// a share of its places for requests that are not upgrades, so keep() can
// be refused. end(): the socket is on its way out and its place is given
// up: the listener may close it at once, with the close given to
// on_room_close (run on the socket's executor).
//
// A handle the handler gets by value; used from the socket's executor.
// Past the connection's end every call is a no-op (keep() true).
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include "runtime/listener_room.hpp"

namespace corvane::server {

// The places a listener lets upgraded sockets keep.
struct UpgradeShare {
  explicit UpgradeShare(std::size_t max) : max(max) {}
  const std::size_t max;
  std::atomic<std::size_t> kept{0};
};

class UpgradeSeat {
 public:
  struct State {
    runtime::ConnectionProgress* progress = nullptr;  // none once the connection ended
    std::shared_ptr<UpgradeShare> share;               // none: no share is kept
    std::function<void()> room_close;
    bool counted = false;
  };

  UpgradeSeat() = default;
  explicit UpgradeSeat(std::shared_ptr<State> state) : st_(std::move(state)) {}

  // False (nothing kept) when the share is taken; `proven` (a socket that
  // proved itself) is kept past it.
  bool keep(bool proven = false);
  void end();
  void on_room_close(std::function<void()> close);

  // The connection's side: runs the close when the listener took it for room.
  static void room_close(State& state);
  // The connection ended: lets the place go; later calls do nothing.
  static void release(State& state);

 private:
  std::shared_ptr<State> st_;
};

}  // namespace corvane::server
