#pragma once
// A cancellation token with children: cancelling a token cancels every
// child made from it (and theirs), never its parent. A child made from a
// token that is already cancelled starts cancelled. Copies share one token.
//
// Waiting: `cancelled()` returns once the token is cancelled; aborting the
// waiting task ends the wait with operation_aborted and leaves nothing
// registered.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace corvane::runtime {

namespace detail {
struct CancelState;
}  // namespace detail

class CancelToken {
 public:
  // A new token, linked to no other.
  CancelToken();

  // A token cancelled together with this one (and on its own).
  CancelToken child() const;
  // Cancels this token and all its children; later calls do nothing.
  void cancel() const;
  bool is_cancelled() const;

  // Runs `fn` once when the token is cancelled: at once, on this thread,
  // when it already is. Returns an id for `remove` (0 when `fn` already ran).
  std::uint64_t on_cancel(std::function<void()> fn) const;
  void remove(std::uint64_t id) const;
  // Callbacks and waits registered and not yet run.
  std::size_t pending() const;

  // Returns once the token is cancelled; throws operation_aborted when the
  // waiting task is aborted first.
  boost::asio::awaitable<void> cancelled() const;

  friend bool operator==(const CancelToken& a, const CancelToken& b) { return a.state_ == b.state_; }

 private:
  explicit CancelToken(std::shared_ptr<detail::CancelState> st) : state_(std::move(st)) {}
  std::shared_ptr<detail::CancelState> state_;
};

}  // namespace corvane::runtime
