#pragma once
// Channels between tasks: many senders, one receiver.
//
// A stream ends when the last Sender goes: the end mark comes behind every
// item already sent, so the receiver reads them all before it sees the end.
// Nothing is thrown away except when the Receiver goes (nobody is left to
// read); senders are then told, and so is every wait for that moment
// (Sender::receiver_gone).
//
// A receive with a deadline never waits on "item || timer": the timer
// cancels the receive through the receive's own cancellation slot, and an
// item that arrives as the deadline passes is still delivered.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/clock.hpp"
#include "runtime/completion.hpp"
#include "runtime/receive_deadline.hpp"

namespace corvane::runtime {

enum class RecvStatus {
  item,       // `item` holds the value
  ended,      // every sender is gone and everything sent has been read
  timed_out,  // the deadline passed first (recv_until / recv_for)
  empty,      // nothing buffered right now (try_recv)
};

template <typename T>
struct Received {
  RecvStatus status;
  std::optional<T> item;

  bool has_item() const { return status == RecvStatus::item; }
};

namespace detail {

// The channel itself: a buffer, at most one waiting receive (one consumer)
// and the senders waiting for room, all under one lock.
//
// Our own rather than asio's experimental channel, whose 1.81 version
// throws buffered items away on close(), strands waiting senders on close(),
// and after a cancelled receive leaves a buffered channel refusing try_send
// until the next receive starts (a receive with a deadline cancels often).
template <typename T>
class ChannelCore {
 public:
  // error_code: none, or operation_aborted when cancelled. The item is
  // nullopt at the end of the stream.
  using RecvHandler = asio::any_completion_handler<void(error_code, std::optional<T>)>;
  // error_code: none, channel_closed (receiver gone), operation_aborted.
  using SendHandler = asio::any_completion_handler<void(error_code)>;
  // error_code: none once the receiver is gone, operation_aborted.
  using LeaveHandler = asio::any_completion_handler<void(error_code)>;

  explicit ChannelCore(std::size_t capacity) : capacity_(capacity) {}

  void add_sender() {
    std::lock_guard lock(mu_);
    ++senders_;
  }

  // The last sender going ends the stream behind the items already queued.
  void release_sender() {
    std::unique_lock lock(mu_);
    if (--senders_ > 0 || !receive_) return;
    auto w = std::move(*receive_);  // buffer empty: the receive is told at once
    receive_.reset();
    lock.unlock();
    post_completion(w.ex, std::move(w.handler), error_code{}, std::optional<T>());
  }

  template <typename U>
  bool try_send(U&& value) {
    std::unique_lock lock(mu_);
    if (receiver_gone_) return false;
    if (receive_) {
      hand_over(lock, T(std::forward<U>(value)));
      return true;
    }
    if (buffer_.size() >= capacity_) return false;
    buffer_.emplace_back(std::forward<U>(value));
    return true;
  }

  void async_send(T value, asio::any_io_executor ex, SendHandler handler) {
    std::unique_lock lock(mu_);
    if (receiver_gone_) {
      lock.unlock();
      post_completion(ex, std::move(handler), error_code(asio::experimental::error::channel_closed));
      return;
    }
    if (receive_) {
      hand_over(lock, std::move(value));
      post_completion(ex, std::move(handler), error_code{});
      return;
    }
    if (buffer_.size() < capacity_) {
      buffer_.push_back(std::move(value));
      lock.unlock();
      post_completion(ex, std::move(handler), error_code{});
      return;
    }
    std::uint64_t id = next_id_++;
    sends_.push_back(SendWaiter{id, std::move(value), ex, std::move(handler)});
    auto slot = asio::get_associated_cancellation_slot(sends_.back().handler);
    if (slot.is_connected()) slot.assign([this, id](asio::cancellation_type_t) { cancel_send(id); });
  }

  enum class Polled { item, empty, ended };
  Polled try_receive(std::optional<T>& out) {
    std::unique_lock lock(mu_);
    if (!buffer_.empty()) {
      out.emplace(take_front(lock));
      return Polled::item;
    }
    return senders_ == 0 ? Polled::ended : Polled::empty;
  }

  void async_receive(asio::any_io_executor ex, RecvHandler handler) {
    std::unique_lock lock(mu_);
    if (!buffer_.empty()) {
      std::optional<T> item(take_front(lock));
      post_completion(ex, std::move(handler), error_code{}, std::move(item));
      return;
    }
    if (senders_ == 0) {
      lock.unlock();
      post_completion(ex, std::move(handler), error_code{}, std::optional<T>());
      return;
    }
    std::uint64_t id = next_id_++;
    receive_.emplace(ReceiveWaiter{id, ex, std::move(handler)});
    auto slot = asio::get_associated_cancellation_slot(receive_->handler);
    if (slot.is_connected()) slot.assign([this, id](asio::cancellation_type_t) { cancel_receive(id); });
  }

  // Nobody will read any more: the buffer goes, waiting senders are told.
  void receiver_left() {
    std::deque<SendWaiter> waiting;
    std::deque<LeaveWaiter> watching;
    std::deque<T> dropped;
    {
      std::lock_guard lock(mu_);
      receiver_gone_ = true;
      waiting.swap(sends_);
      watching.swap(leaves_);
      dropped.swap(buffer_);
    }
    for (auto& w : waiting)
      post_completion(w.ex, std::move(w.handler), error_code(asio::experimental::error::channel_closed));
    for (auto& w : watching) post_completion(w.ex, std::move(w.handler), error_code{});
  }

  // Completes `handler` once the receiver is gone (at once when it already
  // is). `self` is this core: a cancellation may come after every handle to
  // the channel has gone.
  static void async_wait_left(std::shared_ptr<ChannelCore> self, asio::any_io_executor ex, LeaveHandler handler) {
    ChannelCore& core = *self;
    std::unique_lock lock(core.mu_);
    if (core.receiver_gone_) {
      lock.unlock();
      post_completion(ex, std::move(handler), error_code{});
      return;
    }
    std::uint64_t id = core.next_id_++;
    core.leaves_.push_back(LeaveWaiter{id, ex, std::move(handler)});
    auto slot = asio::get_associated_cancellation_slot(core.leaves_.back().handler);
    if (slot.is_connected())
      slot.assign([self = std::move(self), id](asio::cancellation_type_t) { self->cancel_leave(id); });
  }

  bool receiver_gone() const {
    std::lock_guard lock(mu_);
    return receiver_gone_;
  }

  std::size_t queued() const {
    std::lock_guard lock(mu_);
    return buffer_.size();
  }

  std::size_t waiting_sends() const {
    std::lock_guard lock(mu_);
    return sends_.size();
  }

 private:
  struct ReceiveWaiter {
    std::uint64_t id;
    asio::any_io_executor ex;
    RecvHandler handler;
  };
  struct SendWaiter {
    std::uint64_t id;
    T value;
    asio::any_io_executor ex;
    SendHandler handler;
  };
  struct LeaveWaiter {
    std::uint64_t id;
    asio::any_io_executor ex;
    LeaveHandler handler;
  };

  // Gives `value` straight to the waiting receive (the buffer is empty
  // whenever a receive waits). Unlocks.
  void hand_over(std::unique_lock<std::mutex>& lock, T value) {
    auto w = std::move(*receive_);
    receive_.reset();
    lock.unlock();
    post_completion(w.ex, std::move(w.handler), error_code{}, std::optional<T>(std::move(value)));
  }

  // Pops the oldest item and lets the first waiting sender into the freed
  // place. Unlocks.
  T take_front(std::unique_lock<std::mutex>& lock) {
    T item = std::move(buffer_.front());
    buffer_.pop_front();
    std::optional<SendWaiter> admitted;
    if (!sends_.empty()) {
      buffer_.push_back(std::move(sends_.front().value));
      admitted.emplace(std::move(sends_.front()));
      sends_.pop_front();
    }
    lock.unlock();
    if (admitted) post_completion(admitted->ex, std::move(admitted->handler), error_code{});
    return item;
  }

  void cancel_receive(std::uint64_t id) {
    std::unique_lock lock(mu_);
    if (!receive_ || receive_->id != id) return;  // already completed
    auto w = std::move(*receive_);
    receive_.reset();
    lock.unlock();
    post_completion(w.ex, std::move(w.handler), error_code(asio::error::operation_aborted), std::optional<T>());
  }

  void cancel_send(std::uint64_t id) {
    std::unique_lock lock(mu_);
    for (auto it = sends_.begin(); it != sends_.end(); ++it) {
      if (it->id != id) continue;
      auto w = std::move(*it);
      sends_.erase(it);
      lock.unlock();
      post_completion(w.ex, std::move(w.handler), error_code(asio::error::operation_aborted));
      return;
    }
  }

  void cancel_leave(std::uint64_t id) {
    std::unique_lock lock(mu_);
    for (auto it = leaves_.begin(); it != leaves_.end(); ++it) {
      if (it->id != id) continue;
      auto w = std::move(*it);
      leaves_.erase(it);
      lock.unlock();
      post_completion(w.ex, std::move(w.handler), error_code(asio::error::operation_aborted));
      return;
    }
  }

  mutable std::mutex mu_;
  const std::size_t capacity_;
  std::deque<T> buffer_;
  std::optional<ReceiveWaiter> receive_;
  std::deque<SendWaiter> sends_;
  std::deque<LeaveWaiter> leaves_;
  std::size_t senders_ = 1;
  bool receiver_gone_ = false;
  std::uint64_t next_id_ = 0;
};

template <typename T, typename Token>
auto async_receive(ChannelCore<T>& core, Token&& token) {
  return asio::async_initiate<Token, void(error_code, std::optional<T>)>(
      [&core](auto handler) {
        asio::any_io_executor ex = asio::prefer(asio::get_associated_executor(handler),
                                                asio::execution::outstanding_work.tracked);
        core.async_receive(ex, typename ChannelCore<T>::RecvHandler(std::move(handler)));
      },
      token);
}

template <typename T, typename Token>
auto async_send(ChannelCore<T>& core, T value, Token&& token) {
  return asio::async_initiate<Token, void(error_code)>(
      [&core](auto handler, T value) {
        asio::any_io_executor ex = asio::prefer(asio::get_associated_executor(handler),
                                                asio::execution::outstanding_work.tracked);
        core.async_send(std::move(value), ex, typename ChannelCore<T>::SendHandler(std::move(handler)));
      },
      token, std::move(value));
}

template <typename T, typename Token>
auto async_wait_left(std::shared_ptr<ChannelCore<T>> core, Token&& token) {
  return asio::async_initiate<Token, void(error_code)>(
      [](auto handler, std::shared_ptr<ChannelCore<T>> core) {
        asio::any_io_executor ex = asio::prefer(asio::get_associated_executor(handler),
                                                asio::execution::outstanding_work.tracked);
        ChannelCore<T>::async_wait_left(std::move(core), ex, typename ChannelCore<T>::LeaveHandler(std::move(handler)));
      },
      token, std::move(core));
}

// One receive raced against a deadline; completes with (ec, timed_out, item).
template <typename T, typename Token>
auto async_receive_until(ChannelCore<T>& core, Clock& clock, TimePoint at, Token&& token) {
  using Item = std::optional<T>;
  return asio::async_initiate<Token, void(error_code, bool, Item)>(
      [&core, &clock, at](auto handler) {
        using Handler = decltype(handler);
        struct Race {
          explicit Race(Handler h) : handler(std::move(h)) {}
          std::mutex mu;
          bool received = false;
          bool timer_done = false;
          bool timed_out = false;
          asio::cancellation_signal recv_cancel;
          asio::cancellation_signal timer_cancel;
          std::optional<Handler> handler;
        };
        asio::any_io_executor ex = asio::get_associated_executor(handler);
        auto race = std::make_shared<Race>(std::move(handler));
        // Signals are emitted only while their operation is outstanding
        // (checked under the lock): a finished operation's cancellation
        // handler may point at objects already gone.
        auto outer = asio::get_associated_cancellation_slot(*race->handler);
        if (outer.is_connected()) {
          outer.assign([race](asio::cancellation_type_t type) {
            std::lock_guard lock(race->mu);
            if (!race->received) race->recv_cancel.emit(type);
          });
        }
        async_receive(core, asio::bind_cancellation_slot(
            race->recv_cancel.slot(), asio::bind_executor(ex, [race](error_code ec, Item item) {
              bool timed_out;
              {
                std::lock_guard lock(race->mu);
                race->received = true;
                timed_out = race->timed_out;
                if (!race->timer_done) race->timer_cancel.emit(asio::cancellation_type::total);
              }
              Handler h = std::move(*race->handler);
              race->handler.reset();
              auto slot = asio::get_associated_cancellation_slot(h);
              if (slot.is_connected()) slot.clear();
              std::move(h)(ec, timed_out, std::move(item));
            })));
        clock.async_wait_until(
            ex, at,
            Clock::WaitHandler(asio::bind_cancellation_slot(
                race->timer_cancel.slot(), asio::bind_executor(ex, [race](error_code ec) {
                  std::lock_guard lock(race->mu);
                  race->timer_done = true;
                  if (ec || race->received) return;
                  race->timed_out = true;
                  race->recv_cancel.emit(asio::cancellation_type::total);
                }))));
      },
      token);
}

// One receive that a shared deadline ends once it passes; completes with
// (ec, item). The task's own cancellation reaches the receive through the
// deadline's signal.
template <typename T, typename Token>
auto async_receive_until(ChannelCore<T>& core, ReceiveDeadline& deadline, Token&& token) {
  using Item = std::optional<T>;
  return asio::async_initiate<Token, void(error_code, Item)>(
      [&core, &deadline](auto handler) {
        asio::any_io_executor ex = asio::get_associated_executor(handler);
        auto outer = asio::get_associated_cancellation_slot(handler);
        if (outer.is_connected())
          outer.assign([&deadline](asio::cancellation_type_t type) { deadline.cancel_receive(type); });
        auto inner = deadline.start_receive(ex);
        async_receive(core, asio::bind_cancellation_slot(
            inner, asio::bind_executor(ex, [h = std::move(handler)](error_code ec, Item item) mutable {
              auto slot = asio::get_associated_cancellation_slot(h);
              if (slot.is_connected()) slot.clear();
              std::move(h)(ec, std::move(item));
            })));
      },
      token);
}

}  // namespace detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Sender(const Sender& o) : core_(o.core_) {
    if (core_) core_->add_sender();
  }
  Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
  Sender& operator=(Sender o) noexcept {
    close();
    core_ = std::move(o.core_);
    return *this;
  }
  ~Sender() { close(); }

  // Gives up this handle; when it was the last one, the stream ends after
  // the items already sent.
  void close() {
    if (core_) {
      core_->release_sender();
      core_.reset();
    }
  }

  // Waits for room. False when the receiver is gone (the item is dropped).
  // Throws operation_aborted when the sending task is cancelled while
  // waiting; the item is dropped then too.
  asio::awaitable<bool> send(T value) {
    auto core = core_;
    if (!core) co_return false;
    // Operations are built before the co_await: g++ 12 destroys temporaries
    // that own something twice when they sit in the co_await expression.
    auto op = detail::async_send(*core, std::move(value), asio::as_tuple(asio::use_awaitable));
    auto [ec] = co_await std::move(op);
    if (!ec) co_return true;
    if (ec == asio::experimental::error::channel_closed) co_return false;
    throw boost::system::system_error(ec);
  }

  // Sends without waiting. False when the buffer is full or the receiver is
  // gone; the value is then left untouched.
  bool try_send(T&& value) { return core_ && core_->try_send(std::move(value)); }
  bool try_send(const T& value) { return core_ && core_->try_send(value); }

  // True once the receiver is gone: further sends fail.
  bool receiver_closed() const { return !core_ || core_->receiver_gone(); }

  // A wait that returns once the receiver is gone (at once when it already
  // is, or when this handle is empty). The wait holds the channel but is no
  // sender: it keeps no stream open, and it may be handed to another task
  // and awaited after this handle is gone. Throws operation_aborted when
  // the waiting task is cancelled first; nothing stays registered then.
  asio::awaitable<void> receiver_gone() const {
    auto core = core_;
    return wait_receiver_gone(std::move(core));
  }

 private:
  static asio::awaitable<void> wait_receiver_gone(std::shared_ptr<detail::ChannelCore<T>> core) {
    if (!core) co_return;
    // Built before the co_await (g++ 12, see send()).
    auto op = detail::async_wait_left(std::move(core), asio::as_tuple(asio::use_awaitable));
    auto [ec] = co_await std::move(op);
    if (ec) throw boost::system::system_error(ec);
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&& o) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      leave();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { leave(); }

  // The next item; nullopt once the stream has ended. Throws
  // operation_aborted when the receiving task is cancelled (no item is
  // taken then).
  //
  // No coroutine of its own: asio's operation frame takes the item and
  // throws the error, and that frame is small enough for asio's per-thread
  // frame cache; a frame of this function held the item twice over, was
  // not, and cost an allocation per item.
  asio::awaitable<std::optional<T>> recv() {
    if (!core_) return ended();
    return detail::async_receive(*core_, asio::use_awaitable);
  }

  // The next item, or timed_out once `deadline` passes on `clock`.
  asio::awaitable<Received<T>> recv_until(Clock& clock, TimePoint deadline) {
    if (!core_) co_return Received<T>{RecvStatus::ended, std::nullopt};
    auto op = detail::async_receive_until(*core_, clock, deadline, asio::as_tuple(asio::use_awaitable));
    auto [ec, timed_out, item] = co_await std::move(op);
    if (ec) {
      if (timed_out) co_return Received<T>{RecvStatus::timed_out, std::nullopt};
      throw boost::system::system_error(ec);
    }
    if (!item) co_return Received<T>{RecvStatus::ended, std::nullopt};
    co_return Received<T>{RecvStatus::item, std::move(item)};
  }

  // The same with a deadline that successive receives share (one timer for
  // all of them; see ReceiveDeadline). An item already buffered is taken
  // even once the deadline has passed.
  asio::awaitable<Received<T>> recv_until(ReceiveDeadline& deadline) {
    if (!core_) co_return Received<T>{RecvStatus::ended, std::nullopt};
    if (auto polled = try_recv(); polled.status != RecvStatus::empty) co_return polled;
    if (deadline.passed()) co_return Received<T>{RecvStatus::timed_out, std::nullopt};
    auto op = detail::async_receive_until(*core_, deadline, asio::as_tuple(asio::use_awaitable));
    auto [ec, item] = co_await std::move(op);
    const bool expired = deadline.finish_receive();
    if (ec) {
      if (expired) co_return Received<T>{RecvStatus::timed_out, std::nullopt};
      throw boost::system::system_error(ec);
    }
    if (!item) co_return Received<T>{RecvStatus::ended, std::nullopt};
    co_return Received<T>{RecvStatus::item, std::move(item)};
  }

  asio::awaitable<Received<T>> recv_for(Clock& clock, Duration d) {
    return recv_until(clock, clock.now() + d);
  }

  // Items buffered right now, and sends waiting for room (a producer held
  // back by a full buffer).
  std::size_t queued() const { return core_ ? core_->queued() : 0; }
  std::size_t waiting_sends() const { return core_ ? core_->waiting_sends() : 0; }

  // An item if one is buffered, else empty (or ended).
  Received<T> try_recv() {
    if (!core_) return {RecvStatus::ended, std::nullopt};
    std::optional<T> item;
    switch (core_->try_receive(item)) {
      case detail::ChannelCore<T>::Polled::item:
        return {RecvStatus::item, std::move(item)};
      case detail::ChannelCore<T>::Polled::empty:
        return {RecvStatus::empty, std::nullopt};
      default:
        return {RecvStatus::ended, std::nullopt};
    }
  }

 private:
  static asio::awaitable<std::optional<T>> ended() { co_return std::nullopt; }

  void leave() {
    if (core_) {
      core_->receiver_left();
      core_.reset();
    }
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

// A channel holding at most `capacity` items (at least 1); send() waits for
// room.
template <typename T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto sh = std::make_shared<detail::ChannelCore<T>>(capacity ? capacity : 1);
  return {Sender<T>(sh), Receiver<T>(sh)};
}

// A channel without a limit; try_send() fails only once the receiver is gone.
template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto sh = std::make_shared<detail::ChannelCore<T>>(std::numeric_limits<std::size_t>::max());
  return {Sender<T>(sh), Receiver<T>(sh)};
}

// One value, once. Dropping the sender unsent ends the receiver's stream.
template <typename T>
class OneshotSender {
 public:
  explicit OneshotSender(Sender<T> tx) : tx_(std::move(tx)) {}
  // False when already used or the receiver is gone.
  bool send(T value) {
    bool ok = tx_.try_send(std::move(value));
    tx_.close();
    return ok;
  }
  // True once the receiver is gone, or the value was sent.
  bool receiver_closed() const { return tx_.receiver_closed(); }

 private:
  Sender<T> tx_;
};

template <typename T>
std::pair<OneshotSender<T>, Receiver<T>> oneshot() {
  auto [tx, rx] = bounded_channel<T>(1);
  return {OneshotSender<T>(std::move(tx)), std::move(rx)};
}

}  // namespace corvane::runtime
