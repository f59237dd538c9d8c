#include "runtime/async_mutex.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::runtime {

namespace asio = boost::asio;

// The lock is the one slot of a channel: taking it is a send (waiting
// senders queue in order and a cancelled one leaves the queue), releasing it
// is a receive, which lets the next waiter in.
struct AsyncMutex::Impl {
  asio::experimental::concurrent_channel<void(boost::system::error_code)> slot{asio::system_executor(), 1};
};

AsyncMutex::AsyncMutex() : impl_(std::make_unique<Impl>()) {}
AsyncMutex::~AsyncMutex() = default;

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto [ec] = co_await impl_->slot.async_send(boost::system::error_code{}, asio::as_tuple(asio::use_awaitable));
  // A cancelled wait comes back as channel_cancelled; report it the way
  // every other cancelled operation is reported.
  if (ec) throw boost::system::system_error(asio::error::operation_aborted);
  co_return Guard(this);
}

AsyncMutex::Guard AsyncMutex::try_lock() {
  if (impl_->slot.try_send(boost::system::error_code{})) return Guard(this);
  return Guard();
}

void AsyncMutex::unlock() { impl_->slot.try_receive([](boost::system::error_code) {}); }

}  // namespace corvane::runtime
