/*
 * Raises the soft descriptor limit to the hard one and keeps the value found in an atomic for
 * later readers. A separate check counts the entries of /proc/self/fd against the limit in force.
 */
#include "platform/descriptor_limit.hpp"

#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <system_error>

#include "base/log.hpp"

namespace corvane {

namespace {

constexpr std::uint64_t kNotRaised = ~std::uint64_t(0);
std::atomic<std::uint64_t> g_before_raise{kNotRaised};

}  // namespace

std::optional<std::uint64_t> descriptor_limit_before_raise() {
  const std::uint64_t v = g_before_raise.load();
  if (v == kNotRaised) return std::nullopt;
  return v;
}

std::optional<DescriptorLimit> descriptor_limit_raise() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  // Both fields start equal, so a return before the raise reads as "nothing changed" and
  // descriptor_limit_log writes nothing.
  DescriptorLimit out{limit.rlim_cur, limit.rlim_cur};
  if (limit.rlim_cur == limit.rlim_max) return out;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  std::uint64_t unset = kNotRaised;
  // Succeeds only while the sentinel is still there, so a later raise can't replace the first
  // value found.
  g_before_raise.compare_exchange_strong(unset, out.before);
  out.now = limit.rlim_cur;
  return out;
}

std::optional<std::uint64_t> descriptor_limit_nearly_reached() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  std::error_code ec;
  std::uint64_t open = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++open;
  // No descriptor left even to list them.
  if (ec == std::errc::too_many_files_open || ec == std::errc::too_many_files_open_in_system) return limit.rlim_cur;
  // What failed may have closed some on its way out (a database's files, a
  // loop's half-made reactor).
  constexpr std::uint64_t kNear = 16;
  // With a limit of 1024, 1007 open descriptors make 1023 and give none; 1008 make 1024 and report
  // the limit.
  if (ec || open + kNear < limit.rlim_cur) return std::nullopt;
  return limit.rlim_cur;
}

void descriptor_limit_log(const std::optional<DescriptorLimit>& raised) {
  if (!raised) {
    log::warn("platform", "limita de descriptori deschiși nu a putut fi ridicată");
  } else if (raised->now != raised->before) {
    log::info("platform", "limita de descriptori deschiși ridicată de la {} la {}", raised->before, raised->now);
  }
}

}  // namespace corvane
