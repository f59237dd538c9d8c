#pragma once
// How carrier commands start and stop one SIP connection's user agent. The
// program that runs user agents (corvane) fills the slots at start-up; a
// program without them (corvane-cmd) leaves them empty, and a start is then
// one log line and no user agent.
#include <functional>
#include <mutex>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_state_handle.hpp"
#include "base/result.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane {

struct SipControl {
  // Brings the connection's user agent in line with what is stored; its
  // error is the caller's to report.
  std::function<boost::asio::awaitable<Status>(App app, runtime::Runtime& rt, std::string id)> start;
  // Stops the connection's user agent and waits for it to end.
  std::function<boost::asio::awaitable<void>(App app, runtime::Runtime& rt, std::string id)> stop;
};

// The slots behind their lock.
class SipControlSlots {
 public:
  void install(SipControl control);
  SipControl get() const;

 private:
  mutable std::mutex mu_;
  SipControl control_;
};

// Starts the connection through the start slot: the slot's outcome, or
// success with one log line when nothing is installed.
boost::asio::awaitable<Status> sip_control_start(App app, runtime::Runtime& rt, std::string id);
// Stops the connection through the stop slot; nothing when none is installed.
boost::asio::awaitable<void> sip_control_stop(App app, runtime::Runtime& rt, std::string id);

}  // namespace corvane
