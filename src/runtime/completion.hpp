#pragma once
// Completing a stored handler from another thread.
#include <tuple>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/post.hpp>

namespace corvane::runtime::detail {

// Posts `h(args...)` to `ex`, clearing the handler's cancellation slot there
// first: the slot's owner emits it on that same executor, so it is never
// touched from the completing thread.
template <typename Handler, typename... Args>
void post_completion(const boost::asio::any_io_executor& ex, Handler h, Args... args) {
  boost::asio::post(ex, [h = std::move(h), args = std::make_tuple(std::move(args)...)]() mutable {
    auto slot = boost::asio::get_associated_cancellation_slot(h);
    if (slot.is_connected()) slot.clear();
    std::apply([&](auto&... a) { std::move(h)(std::move(a)...); }, args);
  });
}

}  // namespace corvane::runtime::detail
