#include "runtime/descriptor_room.hpp"

#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <system_error>

namespace corvane::runtime {

namespace {

std::atomic<std::uint64_t> promised{0};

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
  while (!promised.compare_exchange_weak(now, now > n ? now - n : 0, std::memory_order_acq_rel)) {
  }
}

std::uint64_t descriptors_promised() { return promised.load(std::memory_order_acquire); }

}  // namespace corvane::runtime
