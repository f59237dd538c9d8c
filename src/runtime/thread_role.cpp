/*
 * Applies a name, a scheduling policy and a niceness to the calling thread through separate system
 * calls whose results are ignored, so one refusal doesn't stop the rest.
 */
#include "runtime/thread_role.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace corvane::runtime {

namespace {
constexpr std::size_t kNameMax = 15;
constexpr int kNiceLowest = 19;
}

void this_thread_take_role(const ThreadRole& role) {
  if (!role.name.empty()) {
    const std::string name = role.name.substr(0, kNameMax);
    (void)::pthread_setname_np(::pthread_self(), name.c_str());
  }
  if (role.batch) {
    sched_param none{};
    (void)::sched_setscheduler(0, SCHED_BATCH, &none);
  }
  // The step is relative to the current niceness: 5 with a role of 10 gives 15, while 12 stops at
  // 19.
  if (role.nice > 0) {
    // Per thread on Linux: the id is the thread's own.
    const int now = ::getpriority(PRIO_PROCESS, ::gettid());
    (void)::setpriority(PRIO_PROCESS, ::gettid(), std::min(now + role.nice, kNiceLowest));
  }
}

std::string thread_role_name(std::string_view prefix, unsigned index) {
  return std::string(prefix) + "-" + std::to_string(index);
}

}  // namespace corvane::runtime
