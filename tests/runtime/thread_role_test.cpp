// The names and priorities the runtime's threads (and any thread taking a
// role) show the system, read back as the system sees them: the thread's
// comm in /proc and its priority by thread id.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "runtime/runtime.hpp"
#include "runtime/thread_role.hpp"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;

struct Seen {
  int nice = 0;
  int policy = 0;
};

// Every thread of the process by name (the last of a name wins).
std::map<std::string, Seen> threads_by_name() {
  std::map<std::string, Seen> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name)) continue;  // ended meanwhile
    const pid_t tid = pid_t(std::stol(task.path().filename().string()));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, id_t(tid));
    if (errno != 0) continue;
    out[name] = Seen{nice, ::sched_getscheduler(tid)};
  }
  return out;
}

// Threads name themselves as they start: waits until every name is there.
std::map<std::string, Seen> threads_once_named(const std::vector<std::string>& names) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    auto seen = threads_by_name();
    bool all = true;
    for (const auto& n : names) all = all && seen.contains(n);
    if (all || std::chrono::steady_clock::now() > end) return seen;
    std::this_thread::sleep_for(1ms);
  }
}

int own_nice() { return ::getpriority(PRIO_PROCESS, id_t(::gettid())); }

TEST(ThreadRoles, EveryRuntimeThreadCarriesItsKindsNameAndPriority) {
  Runtime rt({.network_threads = 2, .blocking_threads = 3, .realtime_threads = 2, .call_loops = 4});
  const RuntimeThreadRoles& roles = runtime_thread_roles();
  const int base = own_nice();
  struct Kind {
    const ThreadRole* role;
    unsigned count;
  };
  const std::vector<Kind> kinds{{&roles.network, 2}, {&roles.call_loop, 4}, {&roles.realtime, 2}, {&roles.blocking, 3}};
  std::vector<std::string> names;
  for (Kind k : kinds)
    for (unsigned i = 0; i < k.count; ++i) names.push_back(thread_role_name(k.role->name, i));
  const auto seen = threads_once_named(names);
  for (Kind k : kinds) {
    for (unsigned i = 0; i < k.count; ++i) {
      const std::string name = thread_role_name(k.role->name, i);
      auto it = seen.find(name);
      ASSERT_NE(it, seen.end()) << name;
      EXPECT_EQ(it->second.nice, std::min(base + k.role->nice, 19)) << name;
      EXPECT_EQ(it->second.policy, k.role->batch ? SCHED_BATCH : SCHED_OTHER) << name;
    }
  }
  EXPECT_FALSE(seen.contains(thread_role_name(roles.call_loop.name, 4)));
  // The call loops never yield to anything of their own process.
  EXPECT_EQ(roles.call_loop.nice, 0);
  EXPECT_FALSE(roles.call_loop.batch);
}

TEST(ThreadRoles, ANameIsCutToTheSystemsLimitAndNicenessIsRelativeAndCapped) {
  struct Case {
    ThreadRole role;
    int start_nice;  // over the process's own
    std::string comm;
    int nice;  // over the process's own, before the cap
  };
  const int base = own_nice();
  const std::vector<Case> cases{
      {{.name = "net-0"}, 0, "net-0", 0},
      {{.name = "a-name-longer-than-fifteen"}, 0, "a-name-longer-t", 0},
      {{.name = "blk-1", .nice = 5}, 0, "blk-1", 5},
      {{.name = "blk-2", .nice = 5}, 3, "blk-2", 8},
      {{.name = "blk-3", .nice = 10}, 15, "blk-3", 25},
      {{.name = "batch-0", .batch = true}, 0, "batch-0", 0},
  };
  for (const auto& c : cases) {
    std::promise<std::pair<std::string, Seen>> got;
    std::thread([&] {
      (void)::setpriority(PRIO_PROCESS, id_t(::gettid()), base + c.start_nice);
      this_thread_take_role(c.role);
      std::ifstream comm("/proc/thread-self/comm");
      std::string name;
      std::getline(comm, name);
      got.set_value({name, Seen{own_nice(), ::sched_getscheduler(0)}});
    }).join();
    auto [name, seen] = got.get_future().get();
    EXPECT_EQ(name, c.comm) << c.role.name;
    EXPECT_EQ(seen.nice, std::min(base + c.nice, 19)) << c.role.name;
    EXPECT_EQ(seen.policy, c.role.batch ? SCHED_BATCH : SCHED_OTHER) << c.role.name;
  }
}

}  // namespace
}  // namespace corvane::runtime
