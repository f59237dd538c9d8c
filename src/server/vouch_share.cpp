#include "server/vouch_share.hpp"

#include <algorithm>
#include <functional>
#include <string>

namespace corvane::server {

std::uint64_t VouchShare::key_of(std::string_view target,
                                 const std::vector<std::pair<std::string, std::string>>& params) {
  // The fields sorted, each name and value with its length: the same
  // request in another order, or encoded otherwise, is the same key.
  std::vector<const std::pair<std::string, std::string>*> sorted;
  sorted.reserve(params.size());
  for (const auto& p : params) sorted.push_back(&p);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return *a < *b; });
  std::string canonical(target);
  for (const auto* p : sorted) {
    canonical += '\n';
    canonical += std::to_string(p->first.size());
    canonical += ':';
    canonical += p->first;
    canonical += std::to_string(p->second.size());
    canonical += ':';
    canonical += p->second;
  }
  return std::hash<std::string>{}(canonical);
}

bool VouchShare::first_seen(std::uint64_t key) {
  const runtime::TimePoint now = clock_.now();
  std::lock_guard lock(mu_);
  while (!order_.empty() && order_.front().second + kVouchFreshFor <= now) {
    seen_.erase(order_.front().first);
    order_.pop_front();
  }
  if (auto it = seen_.find(key); it != seen_.end()) {
    it->second->second = now;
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
    if (held >= max_) return false;
  } while (!held_.compare_exchange_weak(held, held + 1, std::memory_order_acq_rel));
  return true;
}

void VouchShare::give_back() { held_.fetch_sub(1, std::memory_order_acq_rel); }

}  // namespace corvane::server
