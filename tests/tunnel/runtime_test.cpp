// The tunnel's shared record: one owner at a time, stale owners ignored,
// events only on a change, and the kill signal that a watcher never misses.
#include <gtest/gtest.h>

#include <atomic>

#include "common/peer_run.hpp"
#include "json/record.hpp"
#include "runtime/runtime.hpp"
#include "telephony/tunnel/runtime.hpp"

namespace corvane::telephony {
namespace {

// Drives the tunnel's shared record directly, with a manual clock and a task that does no work, so
// ownership can be tested without a tunnel program. A launch claims the record and yields a token
// taken from the clock, and later changes must present that token to be accepted. Accepted changes
// reach the host's callbacks, which store them here for the tests to count. The last test looks at
// the counter behind the kill signal on its own.
struct RuntimeWorld {
  runtime::ManualClock clock;
  runtime::Runtime rt{runtime::RuntimeOptions{1, 1, &clock}};
  std::shared_ptr<TunnelRuntime> tunnel = std::make_shared<TunnelRuntime>();
  std::mutex mu;
  std::vector<TunnelState> events;
  std::vector<std::optional<std::string>> urls;
  std::atomic<int> tasks{0};
  // The runtime is declared before the records below it and so would be destroyed after them.
  // Stopping it here ends its tasks while those records still exist.
  ~RuntimeWorld() { rt.shutdown(); }

  // The callbacks keep a pointer to this world, so a host must not be used after the world is
  // gone.
  TunnelHost host() {
    TunnelHost h;
    h.status_changed = [this](const TunnelState& s) {
      std::lock_guard lock(mu);
      events.push_back(s);
    };
    h.public_url_changed = [this](std::optional<std::string> url) -> boost::asio::awaitable<void> {
      // The lock is held in a coroutine, which works because nothing is awaited before it is
      // released.
      std::lock_guard lock(mu);
      urls.push_back(std::move(url));
      co_return;
    };
    h.rt = &rt;
    // A stand-in task that only counts its starts.
    h.task = [this](std::shared_ptr<TunnelRuntime>, TunnelHost, std::uint64_t) -> boost::asio::awaitable<void> {
      // The count is atomic because the task runs on the runtime's threads while the test reads
      // it.
      ++tasks;
      co_return;
    };
    return h;
  }
  std::size_t event_count() {
    std::lock_guard lock(mu);
    return events.size();
  }
};

TunnelState state_of(TunnelPhase p, std::optional<std::string> url = std::nullopt, std::optional<float> f = std::nullopt,
                     std::optional<std::string> e = std::nullopt) {
  return TunnelState{p, std::move(url), f, std::move(e)};
}

// The second launch joins the first: it returns the state reached so far and neither starts a task
// nor publishes an event.
TEST(TunnelRuntime, TwoLaunchesStartOneTaskAndTheSecondSeesTheFirstState) {
  RuntimeWorld w;
  const TunnelHost h = w.host();
  EXPECT_EQ(tunnel_launch(w.tunnel, h).state, TunnelPhase::starting);
  std::uint64_t token = 0;
  {
    // started_at is shared with the running task, so it is read under the record's own mutex.
    std::lock_guard lock(w.tunnel->mu);
    token = w.tunnel->started_at;
  }
  // The launch time on the runtime's clock is the token.
  EXPECT_EQ(token, std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     w.clock.wall_now().time_since_epoch()).count()));
  tunnel_set_state(*w.tunnel, token, h, state_of(TunnelPhase::downloading, std::nullopt, 0.5f));
  const TunnelState second = tunnel_launch(w.tunnel, h);
  EXPECT_EQ(second.state, TunnelPhase::downloading);
  // The task starts on another thread, so its start is waited for before the exact count is
  // compared.
  EXPECT_TRUE(testing::wait_until([&] { return w.tasks.load() >= 1; }));
  EXPECT_EQ(w.tasks.load(), 1);
  EXPECT_EQ(w.event_count(), 2u);  // starting, downloading
}

// The signal moves even with no owner, while the host hears nothing, since the state was already
// stopped.
TEST(TunnelRuntime, KillWithNothingRunningOnlyMovesTheSignal) {
  RuntimeWorld w;
  const std::uint64_t before = w.tunnel->kill_signal.value();
  const TunnelState s = tunnel_kill(w.tunnel, w.host());
  EXPECT_EQ(json::to_text(s), R"({"state":"stopped","url":null,"download_progress":null,"error":null})");
  EXPECT_EQ(w.tunnel->kill_signal.value(), before + 1);
  EXPECT_EQ(w.event_count(), 0u);
  EXPECT_TRUE(w.urls.empty());
}

TEST(TunnelRuntime, AStaleOwnerChangesNothing) {
  RuntimeWorld w;
  const TunnelHost h = w.host();
  tunnel_launch(w.tunnel, h);
  std::uint64_t old_token = 0;
  {
    std::lock_guard lock(w.tunnel->mu);
    old_token = w.tunnel->started_at;
  }
  tunnel_kill(w.tunnel, h);
  // The token is the launch time in milliseconds. Without this step both launches would get the
  // same number and the old owner would pass for the new one.
  w.clock.advance(std::chrono::seconds(1));
  tunnel_launch(w.tunnel, h);
  // Counted after the second launch, so a later event could only come from the stale calls.
  const std::size_t events = w.event_count();
  tunnel_set_state(*w.tunnel, old_token, h, state_of(TunnelPhase::running, "https://old.trycloudflare.com"));
  boost::asio::io_context io;
  // tunnel_fail is a coroutine. It runs on a private io_context, and run() returns once it has
  // finished, so the checks below need no waiting.
  runtime::spawn(io, tunnel_fail(*w.tunnel, old_token, h, "old")).detach();
  io.run();
  EXPECT_EQ(tunnel_snapshot(*w.tunnel).state, TunnelPhase::starting);
  EXPECT_TRUE(tunnel_is_running(*w.tunnel));
  EXPECT_EQ(w.event_count(), events);
}

TEST(TunnelRuntime, TheSameStateTwiceIsOneEvent) {
  RuntimeWorld w;
  const TunnelHost h = w.host();
  tunnel_launch(w.tunnel, h);
  std::uint64_t token = 0;
  {
    std::lock_guard lock(w.tunnel->mu);
    token = w.tunnel->started_at;
  }
  tunnel_set_state(*w.tunnel, token, h, state_of(TunnelPhase::downloading, std::nullopt, 0.25f));
  tunnel_set_state(*w.tunnel, token, h, state_of(TunnelPhase::downloading, std::nullopt, 0.25f));
  // One event is for starting and one for downloading; the repeated 0.25 adds none.
  EXPECT_EQ(w.event_count(), 2u);
}

TEST(TunnelRuntime, AfterAFailureTheErrorShowsAndANewLaunchClearsIt) {
  RuntimeWorld w;
  const TunnelHost h = w.host();
  tunnel_launch(w.tunnel, h);
  std::uint64_t token = 0;
  {
    std::lock_guard lock(w.tunnel->mu);
    token = w.tunnel->started_at;
  }
  boost::asio::io_context io;
  runtime::spawn(io, tunnel_fail(*w.tunnel, token, h, "gone")).detach();
  io.run();
  const TunnelState failed = tunnel_snapshot(*w.tunnel);
  EXPECT_EQ(failed.state, TunnelPhase::error);
  EXPECT_EQ(failed.error, "gone");
  EXPECT_FALSE(tunnel_is_running(*w.tunnel));
  // A failure tells the host once that there is no public address any more.
  ASSERT_EQ(w.urls.size(), 1u);
  EXPECT_EQ(w.urls[0], std::nullopt);
  // The clock has not moved, yet the launch is accepted, because the failed run gave up the
  // record.
  const TunnelState again = tunnel_launch(w.tunnel, h);
  EXPECT_EQ(json::to_text(again), R"({"state":"starting","url":null,"download_progress":null,"error":null})");
}

TEST(WatchCounter, AChangeBetweenTwoWaitsIsNotMissed) {
  runtime::WatchCounter counter;
  const std::uint64_t seen = counter.value();
  counter.increment();  // before anyone watches
  int ran = 0;
  // The value passed in is older than the current one, so the callback runs at once and nothing is
  // registered, which the id 0 tells.
  EXPECT_EQ(counter.on_change(seen, [&] { ++ran; }), 0u);
  EXPECT_EQ(ran, 1);
  // Here the value is current, so the callback is kept under a non-zero id until the next
  // increment.
  const std::uint64_t id = counter.on_change(counter.value(), [&] { ++ran; });
  EXPECT_NE(id, 0u);
  counter.increment();
  EXPECT_EQ(ran, 2);
  // A callback is used up by the change it waited for, so no explicit removal is needed.
  EXPECT_EQ(counter.watching(), 0u);
}

}  // namespace
}  // namespace corvane::telephony
