#pragma once
// How a long-lived thread of the process shows itself to the system: a name
// that says what runs on it (read by top, perf and /proc/PID/task/TID/comm)
// and how readily the scheduler runs it beside the call loops, whose 20 ms
// ticks are the one deadline the process has.
#include <string>
#include <string_view>

namespace corvane::runtime {

struct ThreadRole {
  // At most 15 bytes are kept (the kernel's limit); longer names are cut.
  std::string name;
  // How far below the process's own priority the thread runs (0 or more;
  // a thread can't be raised above the process without privileges, and
  // once lowered it stays there).
  int nice = 0;
  // SCHED_BATCH: the thread never preempts another on waking, and the
  // scheduler treats it as the CPU-bound work it is.
  bool batch = false;
};

// Applies `role` to the calling thread. Best effort: a system that refuses
// a name or a priority leaves the thread as it was.
void this_thread_take_role(const ThreadRole& role);

// `prefix` and the index, e.g. "call-5".
std::string thread_role_name(std::string_view prefix, unsigned index);

}  // namespace corvane::runtime
