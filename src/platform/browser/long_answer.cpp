/*
 * Polls a socket's send queue on a timer and resets the connection once its reader stalls or the
 * whole time runs out. start() sets both clocks, then look() arms itself again until stop(), an
 * error or a closed socket ends the chain.
 */
#include "platform/browser/long_answer.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>

namespace corvane::shell {

TakenWatch::TakenWatch(boost::asio::ip::tcp::socket& socket, std::chrono::steady_clock::duration write_time,
                       std::chrono::steady_clock::duration whole_time)
    : socket_(socket), write_time_(write_time), whole_time_(whole_time), timer_(socket.get_executor()) {}

void TakenWatch::start() {
  began_ = taken_ = std::chrono::steady_clock::now();
  look();
}

void TakenWatch::stop() {
  stopped_ = true;
  timer_.cancel();
}

void TakenWatch::look() {
  timer_.expires_after(std::min<std::chrono::steady_clock::duration>(kTakenLook, write_time_));
  timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    // A wait that had already completed when stop() cancelled still arrives with no error, so the
    // flag is tested too.
    if (ec || self->stopped_ || !self->socket_.is_open()) return;
    const auto now = std::chrono::steady_clock::now();
    int queued = -1;
    if (::ioctl(self->socket_.native_handle(), SIOCOUTQ, &queued) != 0) queued = -1;
    // A first look or a failed query leaves -1 on one side, which isn't progress; 5000 falling to
    // 4000 is.
    const bool took = self->wrote_ || (queued >= 0 && self->queued_ >= 0 && queued < self->queued_);
    self->wrote_ = false;
    self->queued_ = queued;
    if (took) self->taken_ = now;
    if (now - self->taken_ >= self->write_time_ || now - self->began_ >= self->whole_time_) {
      // A reset: nothing of the answer is kept for a peer that does not read.
      boost::system::error_code ignored;
      self->socket_.set_option(boost::asio::socket_base::linger(true, 0), ignored);
      self->socket_.close(ignored);
      return;
    }
    self->look();
  });
}

}  // namespace corvane::shell
