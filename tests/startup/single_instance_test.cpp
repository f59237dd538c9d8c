// One instance per data folder: the lock, the hand-over over the socket,
// and independent data folders.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "common/temp_dir.hpp"
#include "app/single_instance.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

struct TempDir : testing::TempFolder {
  TempDir() : TempFolder("corvane-si") {}
};

// Collects hand-overs delivered on the listener's thread.
struct Inbox {
  // Guards got, which the listener's thread fills while the test's thread waits on it.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SingleInstanceHandOver> got;
  SingleInstance::Handler handler() {
    return [this](SingleInstanceHandOver m) {
      std::lock_guard l(mu);
      got.push_back(std::move(m));
      cv.notify_all();
    };
  }
  // Gives back a copy taken under the lock. After the time limit it may hold fewer than n entries,
  // so callers assert the size before they index.
  std::vector<SingleInstanceHandOver> wait_for(std::size_t n) {
    std::unique_lock l(mu);
    // Delivery follows the confirmation at once; the bound only keeps a
    // broken build from hanging.
    cv.wait_for(l, std::chrono::seconds(10), [&] { return got.size() >= n; });
    return got;
  }
};

TEST(SingleInstance, ASecondLaunchHandsItsArgumentsToTheFirst) {
  TempDir dir;
  auto data = dir.path / "data";  // created by the first launch
  // The answer has three forms: an error, a value with an instance (this launch is the first), or
  // an empty value (another launch holds the folder and took the arguments). That is why both the
  // result and its value are checked.
  auto first = SingleInstance::acquire(data, {{"corvane"}, "/"});
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(first.value());
  EXPECT_TRUE(fs::exists(data / "corvane.lock"));
  Inbox inbox;
  first.value()->set_handler(inbox.handler());

  SingleInstanceHandOver second{{"corvane", "--autostart"}, "/home/ana"};
  auto handed = SingleInstance::acquire(data, second);
  ASSERT_TRUE(handed) << handed.error().text();
  EXPECT_FALSE(handed.value());  // this launch ends
  auto got = inbox.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], second);
}

TEST(SingleInstance, HandOversBeforeTheHandlerAreKeptInOrder) {
  TempDir dir;
  auto first = SingleInstance::acquire(dir.path, {});
  ASSERT_TRUE(first && first.value());
  // Succeeds though the first instance has no handler yet, so a second launch doesn't have to wait
  // for the first to finish starting.
  ASSERT_TRUE(SingleInstance::acquire(dir.path, {{"a"}, "/"}));
  ASSERT_TRUE(SingleInstance::acquire(dir.path, {{"b"}, "/"}));
  Inbox inbox;
  // Setting the handler releases what was kept, oldest first.
  first.value()->set_handler(inbox.handler());
  auto got = inbox.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].args, std::vector<std::string>{"a"});
  EXPECT_EQ(got[1].args, std::vector<std::string>{"b"});
}

TEST(SingleInstance, DifferentDataFoldersAreIndependent) {
  TempDir a, b;
  // Both instances are alive at the same time, so each must hold a lock of its own.
  auto first = SingleInstance::acquire(a.path, {});
  auto other = SingleInstance::acquire(b.path, {});
  ASSERT_TRUE(first && first.value());
  ASSERT_TRUE(other && other.value());
}

TEST(SingleInstance, TheLockIsFreedWhenTheInstanceEnds) {
  TempDir dir;
  {
    // The instance lives only in this block; its destructor has to free the lock for the acquire
    // below.
    auto first = SingleInstance::acquire(dir.path, {});
    ASSERT_TRUE(first && first.value());
  }
  // A socket file left behind (a crash) doesn't stop the next start either.
  auto next = SingleInstance::acquire(dir.path, {});
  ASSERT_TRUE(next && next.value());
  // A third launch is turned away, which shows that the second start really holds the lock and
  // didn't just pass by it.
  auto again = SingleInstance::acquire(dir.path, {});
  ASSERT_TRUE(again);
  EXPECT_FALSE(again.value());
}

TEST(SingleInstance, GarbageOnTheSocketIsIgnored) {
  TempDir dir;
  auto first = SingleInstance::acquire(dir.path, {});
  ASSERT_TRUE(first && first.value());
  Inbox inbox;
  first.value()->set_handler(inbox.handler());
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    auto path = (dir.path / "corvane.sock").string();
    // The extra byte copies the terminating zero. The whole path has to fit into sun_path, 108
    // bytes on Linux, which holds for the short temporary folder.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Eight bytes of JSON cut off after the colon. Closing only the writing side then ends the
    // message but still lets this side read an answer.
    ASSERT_EQ(::write(fd, "{\"args\":", 8), 8);
    ::shutdown(fd, SHUT_WR);
    char buf[8];
    // Zero is the end of the stream: the listener closed the connection without sending a byte.
    EXPECT_EQ(::read(fd, buf, sizeof buf), 0);  // no confirmation
    ::close(fd);
  }
  // A proper hand-over after the broken one shows that the listener is still running; exactly one
  // entry shows that the garbage was not delivered.
  ASSERT_TRUE(SingleInstance::acquire(dir.path, {{"after"}, "/"}));
  auto got = inbox.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, std::vector<std::string>{"after"});
}

TEST(SingleInstance, ALongFolderUsesThePrivateRuntimeFolder) {
  TempDir runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  // Each step adds 22 characters to the 5 of "/data", so the loop stops at 137, well past the 108
  // bytes a Unix socket address can hold.
  fs::path deep = "/data";
  while (deep.native().size() < 120) deep /= "very-long-folder-name";
  auto p = single_instance_socket_path(deep);
  ASSERT_TRUE(p);
  EXPECT_EQ(p.value().parent_path(), runtime.path);
  EXPECT_TRUE(p.value().filename().string().starts_with("corvane-"));
  EXPECT_EQ(single_instance_socket_path(deep).value(), p.value());  // the same for every launch
  ::unsetenv("XDG_RUNTIME_DIR");
  // With the variable gone there is no other place for a path this long, so the answer is an error
  // and not a shortened path.
  EXPECT_FALSE(single_instance_socket_path(deep));
}

}  // namespace
}  // namespace corvane
