/*
 * Turns the results of an accept loop into pauses and sparse log lines. Each exhaustion adds to
 * failures_ and asks lines_ whether a line may be written; told_ then picks the wording. A success
 * resets the run but not the throttle.
 */
#include "runtime/accept_backoff.hpp"

#include <cerrno>

#include "base/log.hpp"

namespace corvane::runtime {

bool accept_error_is_exhaustion(const boost::system::error_code& ec) {
  // Error numbers mean errno values only in the system category; another category may reuse the
  // same number.
  if (ec.category() != boost::system::system_category()) return false;
  const int e = ec.value();
  return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

AcceptBackoff::AcceptBackoff(std::string module, std::string listener, Clock& clock)
    : module_(std::move(module)), listener_(std::move(listener)), clock_(clock), lines_(kAcceptLogPeriod, clock) {}

void AcceptBackoff::counted(const boost::system::error_code& ec) {
  if (!accept_error_is_exhaustion(ec)) return;
  ++failures_;
  // One throttle for every run: accepts that fail and succeed in turn
  // write no more than a line a period.
  if (auto held = lines_.pass()) {
    // If a line was logged, an accept succeeded and five failures were then held back, the next
    // line allowed starts a new run and reports those 5.
    if (!told_ && *held == 0) {
      log::error(module_, "{}: conexiunile noi nu pot fi acceptate: {}; se reîncearcă la fiecare {} ms", listener_,
                 ec.message(), kAcceptPause.count());
    } else if (!told_) {
      // Runs held back before this one are counted with it.
      log::error(module_, "{}: conexiunile noi nu pot fi acceptate: {}; se reîncearcă la fiecare {} ms (încă {} "
                 "încercări eșuate înainte)", listener_, ec.message(), kAcceptPause.count(), *held);
    } else {
      log::error(module_, "{}: conexiunile noi tot nu pot fi acceptate: {} (încă {} încercări eșuate)", listener_,
                 ec.message(), *held);
    }
    told_ = true;
  }
}

asio::awaitable<void> AcceptBackoff::failed(boost::system::error_code ec) {
  if (!accept_error_is_exhaustion(ec)) co_return;
  counted(ec);
  co_await sleep_for(clock_, kAcceptPause);
}

void AcceptBackoff::accepted() {
  if (failures_ == 0) return;
  // A run that was never logged ends silently too, so no recovery appears without its failure.
  if (told_) log::info(module_, "{}: conexiunile se acceptă din nou, după {} încercări eșuate", listener_, failures_);
  failures_ = 0;
  told_ = false;
}

}  // namespace corvane::runtime
