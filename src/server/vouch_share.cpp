/*
 * Keeps recently seen request keys in a list ordered by last sighting, with a map into it, under
 * one mutex, and counts held places in a separate atomic.
 */
#include "server/vouch_share.hpp"

#include <functional>

namespace corvane::server {

std::uint64_t VouchShare::key_of(std::string_view signed_as) { return std::hash<std::string_view>{}(signed_as); }

bool VouchShare::first_seen(std::uint64_t key) {
  const runtime::TimePoint now = clock_.now();
  std::lock_guard lock(mu_);
  while (!order_.empty() && order_.front().second + kVouchFreshFor <= now) {
    seen_.erase(order_.front().first);
    order_.pop_front();
  }
  if (auto it = seen_.find(key); it != seen_.end()) {
    it->second->second = now;
    // Splicing moves the node without invalidating the iterator kept in seen_.
    order_.splice(order_.end(), order_, it->second);
    return false;
  }
  if (order_.size() >= kVouchRemembered) {
    seen_.erase(order_.front().first);
    order_.pop_front();
  }
  order_.emplace_back(key, now);
  seen_.emplace(key, std::prev(order_.end()));
  return true;
}

bool VouchShare::take() {
  std::size_t held = held_.load(std::memory_order_acquire);
  do {
    // A failed exchange reloads held, so the limit is checked again and two threads cannot share
    // the last place.
    if (held >= max_) return false;
  } while (!held_.compare_exchange_weak(held, held + 1, std::memory_order_acq_rel));
  return true;
}

void VouchShare::give_back() { held_.fetch_sub(1, std::memory_order_acq_rel); }

}  // namespace corvane::server
