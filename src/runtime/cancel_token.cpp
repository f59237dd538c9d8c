#include "runtime/cancel_token.hpp"

#include "runtime/channel.hpp"

namespace corvane::runtime {

namespace detail {
struct CancelState {
  std::mutex mu;
  bool cancelled = false;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::vector<std::weak_ptr<CancelState>> children;
  // Keeps the chain to the root alive while this token lives, so that a
  // cancel of any ancestor still reaches it when the tokens between are gone.
  std::shared_ptr<CancelState> parent;
};

namespace {
void cancel_state(const std::shared_ptr<CancelState>& st) {
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::vector<std::weak_ptr<CancelState>> children;
  {
    std::lock_guard lock(st->mu);
    if (st->cancelled) return;
    st->cancelled = true;
    callbacks.swap(st->callbacks);
    children.swap(st->children);
  }
  for (auto& [id, fn] : callbacks) fn();
  for (auto& weak : children) {
    if (auto child = weak.lock()) cancel_state(child);
  }
}
}  // namespace
}  // namespace detail

CancelToken::CancelToken() : state_(std::make_shared<detail::CancelState>()) {}

CancelToken CancelToken::child() const {
  auto st = std::make_shared<detail::CancelState>();
  st->parent = state_;
  {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) {
      st->cancelled = true;
    } else {
      // Children that are gone make room for new ones.
      std::erase_if(state_->children, [](const std::weak_ptr<detail::CancelState>& w) { return w.expired(); });
      state_->children.push_back(st);
    }
  }
  return CancelToken(std::move(st));
}

void CancelToken::cancel() const { detail::cancel_state(state_); }

bool CancelToken::is_cancelled() const {
  std::lock_guard lock(state_->mu);
  return state_->cancelled;
}

std::uint64_t CancelToken::on_cancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->cancelled) {
      std::uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void CancelToken::remove(std::uint64_t id) const {
  std::function<void()> dropped;  // destroyed outside the lock
  std::lock_guard lock(state_->mu);
  auto it = state_->callbacks.find(id);
  if (it == state_->callbacks.end()) return;
  dropped = std::move(it->second);
  state_->callbacks.erase(it);
}

std::size_t CancelToken::pending() const {
  std::lock_guard lock(state_->mu);
  return state_->callbacks.size();
}

boost::asio::awaitable<void> CancelToken::cancelled() const {
  // The callback hands one item to a channel of our own; the guard takes
  // the callback back when the wait ends in any way, an abort included.
  auto [tx, rx] = bounded_channel<bool>(1);
  auto sender = std::make_shared<Sender<bool>>(std::move(tx));
  struct Unregister {
    CancelToken token;
    std::uint64_t id;
    ~Unregister() {
      if (id) token.remove(id);
    }
  } guard{*this, on_cancel([sender] { sender->try_send(true); })};
  co_await rx.recv();
}

}  // namespace corvane::runtime
