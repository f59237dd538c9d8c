/*
 * Works out how many more file descriptors the process can take on, from its soft limit, those
 * open and those promised. Fixed promises are kept as one running total; least/most pairs are
 * turned into numbers only when the sum is read, so they follow the current limit. A release
 * repeats its promise's arguments.
 */
#include "runtime/descriptor_room.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace corvane::runtime {

namespace {

std::atomic<std::uint64_t> promised{0};
std::mutex waiting_mu;
std::vector<std::pair<std::uint64_t, std::uint64_t>> waiting_shares;  // under waiting_mu

}  // namespace

std::uint64_t descriptors_allowed() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return limit.rlim_cur;
}

std::uint64_t descriptors_open() {
  std::error_code ec;
  std::uint64_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  // The folder's own descriptor, open while it was read.
  return n > 0 ? n - 1 : 0;
}

void descriptors_promise(std::uint64_t n) { promised.fetch_add(n, std::memory_order_acq_rel); }

void descriptors_release(std::uint64_t n) {
  std::uint64_t now = promised.load(std::memory_order_acquire);
  // A failed exchange reloads `now`, so the difference is worked out afresh; releasing more than
  // is promised stops at 0 instead of wrapping.
  while (!promised.compare_exchange_weak(now, now > n ? now - n : 0, std::memory_order_acq_rel)) {
  }
}

std::uint64_t descriptors_waiting_share(std::uint64_t allowed, std::uint64_t least, std::uint64_t most) {
  // `least` must not exceed `most`, as std::clamp requires. With 8 and 64, a limit of 1024 gives
  // 16 and one of 256 gives 8.
  return std::clamp<std::uint64_t>(allowed / 64, least, most);
}

void descriptors_promise_waiting(std::uint64_t least, std::uint64_t most) {
  std::lock_guard lock(waiting_mu);
  waiting_shares.emplace_back(least, most);
}

void descriptors_release_waiting(std::uint64_t least, std::uint64_t most) {
  std::lock_guard lock(waiting_mu);
  // Equal pairs can be held more than once; one release takes out one of them.
  const auto it = std::find(waiting_shares.begin(), waiting_shares.end(), std::pair{least, most});
  if (it != waiting_shares.end()) waiting_shares.erase(it);
}

std::uint64_t descriptors_promised() {
  std::uint64_t n = promised.load(std::memory_order_acquire);
  std::lock_guard lock(waiting_mu);
  if (waiting_shares.empty()) return n;
  const std::uint64_t allowed = descriptors_allowed();
  for (const auto& [least, most] : waiting_shares) n += descriptors_waiting_share(allowed, least, most);
  return n;
}

std::uint64_t descriptors_over_queue(std::uint64_t waiting) {
  const std::uint64_t allowed = descriptors_allowed();
  // With 1024 allowed, 100 open and 200 promised, 64 stay in reserve and `kept` is 364, so at most
  // 660 are granted.
  const std::uint64_t kept = descriptors_open() + descriptors_promised() + std::min<std::uint64_t>(1024, allowed / 16);
  return allowed > kept ? std::min(waiting, allowed - kept) : 0;
}

}  // namespace corvane::runtime
