#include "runtime/futex.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvane::runtime {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

namespace {
long futex(const std::atomic<std::uint32_t>& word, int op, std::uint32_t val) noexcept {
  // The kernel reads the word itself; an atomic<uint32_t> is laid out as one.
  return syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), op, val, nullptr,
                 nullptr, 0);
}
}  // namespace

void futex_wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
  futex(word, FUTEX_WAIT_PRIVATE, expected);
}

void futex_wake(const std::atomic<std::uint32_t>& word, int count) noexcept {
  futex(word, FUTEX_WAKE_PRIVATE, std::uint32_t(count));
}

}  // namespace corvane::runtime
