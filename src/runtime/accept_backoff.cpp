#include "runtime/accept_backoff.hpp"

#include <cerrno>

#include "base/log.hpp"

namespace corvane::runtime {

bool accept_error_is_exhaustion(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  const int e = ec.value();
  return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

AcceptBackoff::AcceptBackoff(std::string module, std::string listener, Clock& clock)
    : module_(std::move(module)), listener_(std::move(listener)), clock_(clock), lines_(kAcceptLogPeriod, clock) {}

asio::awaitable<void> AcceptBackoff::failed(boost::system::error_code ec) {
  if (!accept_error_is_exhaustion(ec)) co_return;
  if (++failures_ == 1) lines_.reset();
  if (auto held = lines_.pass()) {
    if (failures_ == 1) {
      log::error(module_, "{}: conexiunile noi nu pot fi acceptate: {}; se reîncearcă la fiecare {} ms", listener_,
                 ec.message(), kAcceptPause.count());
    } else {
      log::error(module_, "{}: conexiunile noi tot nu pot fi acceptate: {} (încă {} încercări eșuate)", listener_,
                 ec.message(), *held);
    }
  }
  co_await sleep_for(clock_, kAcceptPause);
}

void AcceptBackoff::accepted() {
  if (failures_ == 0) return;
  log::info(module_, "{}: conexiunile se acceptă din nou, după {} încercări eșuate", listener_, failures_);
  failures_ = 0;
}

}  // namespace corvane::runtime
