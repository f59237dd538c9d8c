#pragma once
// The process's limit of open descriptors. Each connection takes one, and a
// session often opens many at once (the call's provider sockets, a browser's
// six parallel requests): a program started with a low soft limit (1024 is
// the usual default, a service manager may give less) runs out long before
// the machine does, so start-up raises the soft limit to the hard one.
#include <cstdint>
#include <optional>

namespace corvane {

struct DescriptorLimit {
  std::uint64_t before = 0;  // the soft limit found
  std::uint64_t now = 0;     // the soft limit after the raise
};

// Raises the soft RLIMIT_NOFILE to the hard limit; none when the limits
// cannot be read or set.
std::optional<DescriptorLimit> descriptor_limit_raise();
// The soft limit found by the first raise that changed it: what a child
// program is started with, since it was made for the usual limit (a
// select() loop breaks past 1024). None when nothing was raised.
std::optional<std::uint64_t> descriptor_limit_before_raise();
// Logs the outcome of the raise: the new limit, or that it failed.
void descriptor_limit_log(const std::optional<DescriptorLimit>& raised);
// The soft limit, when the process holds nearly as many descriptors as it
// allows (what was opened last may have failed for want of one); none
// otherwise, or when it cannot be told.
std::optional<std::uint64_t> descriptor_limit_nearly_reached();

}  // namespace corvane
