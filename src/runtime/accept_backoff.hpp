#pragma once
// What an accept loop does after a failed accept. When the process or the
// system is out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM)
// the connection stays in the listen queue, so an accept made again at once
// fails again at once: the loop would spin a core and log every failure.
// Such a failure waits kAcceptPause on the clock before the next accept
// (unless the loop freed a descriptor itself), and is logged at most once
// per kAcceptLogPeriod, with the count of failures since the line before,
// however often accepts fail and succeed in turn; the first accept that
// succeeds after a failure that was logged logs the end. Any other failure
// (a peer gone before it was accepted) is retried at once.
//
// One per accept loop, used by that loop alone.
#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/clock.hpp"
#include "runtime/log_throttle.hpp"

namespace corvane::runtime {

inline constexpr auto kAcceptPause = std::chrono::milliseconds(250);
inline constexpr auto kAcceptLogPeriod = std::chrono::seconds(60);

// True for the failures that wait: the system out of descriptors or memory.
bool accept_error_is_exhaustion(const boost::system::error_code& ec);

class AcceptBackoff {
 public:
  // `module`: the log module; `listener`: the name the lines start with
  // ("server", "interfața"); `clock`: where the pause is waited.
  AcceptBackoff(std::string module, std::string listener, Clock& clock);

  // After a failed accept: waits kAcceptPause when the failure is an
  // exhaustion (logging as above), else returns at once. Throws
  // operation_aborted when the task is cancelled while it waits.
  asio::awaitable<void> failed(boost::system::error_code ec);
  // An exhaustion the loop made room for itself: logged as above, no pause.
  void counted(const boost::system::error_code& ec);
  // After an accept that succeeded.
  void accepted();

 private:
  std::string module_;
  std::string listener_;
  Clock& clock_;
  LogThrottle lines_;
  std::uint64_t failures_ = 0;  // since the last success
  bool told_ = false;           // a line of this run of failures was logged
};

}  // namespace corvane::runtime
