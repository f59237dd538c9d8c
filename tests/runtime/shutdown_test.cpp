// Destroying the runtime with tasks still parked: every task is cancelled
// and its frame destroyed on the runtime's own threads before the runtime
// is gone, so channels, mutexes and clocks that outlive it hold nothing that
// points into it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "common/wait_until.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

namespace asio = boost::asio;
using namespace corvane::runtime;
using namespace std::chrono_literals;

namespace {

// Counts the frames alive that hold one, and the threads their destructors
// ran on.
struct Frames {
  std::atomic<int> alive{0};
  std::atomic<int> started{0};
  std::mutex mu;
  std::set<std::thread::id> destroyed_on;
};

class InFrame {
 public:
  explicit InFrame(Frames& f) : f_(f) {
    f_.alive.fetch_add(1);
    f_.started.fetch_add(1);
  }
  ~InFrame() {
    {
      std::lock_guard lock(f_.mu);
      f_.destroyed_on.insert(std::this_thread::get_id());
    }
    f_.alive.fetch_sub(1);
  }
  InFrame(const InFrame&) = delete;
  InFrame& operator=(const InFrame&) = delete;

 private:
  Frames& f_;
};

// Whatever a parked task waits on, kept by the test past the runtime.
struct Outside {
  ManualClock clock;
  Sender<int> tx;
  Receiver<int> rx;
  Sender<int> full_tx;
  Receiver<int> full_rx;
  AsyncMutex mu;
  AsyncMutex::Guard held;
  Outside() {
    std::tie(tx, rx) = unbounded_channel<int>();
    std::tie(full_tx, full_rx) = bounded_channel<int>(1);
    full_tx.try_send(0);
    held = mu.try_lock();
  }
};

// Runs until `n` tasks have started (their InFrame built), bounded.
bool started(Frames& f, int n) {
  return corvane::testing::wait_until([&] { return f.started.load() >= n; }, 20s, 1ms);
}

struct Parking {
  const char* what;
  int tasks;             // 2: one detached, one whose handle outlives the runtime
  int frames_per_task;   // counted objects each task holds
  std::function<asio::awaitable<void>(Runtime&, Outside&, Frames&)> park;
};

}  // namespace

TEST(Shutdown, ParkedTasksAreDestroyedOnTheRuntimeThreadsBeforeItGoes) {
  const Parking cases[] = {
      {"channel receive", 1, 1,
       [](Runtime&, Outside& o, Frames& f) -> asio::awaitable<void> {
         InFrame in(f);
         co_await o.rx.recv();
       }},
      {"send into a full channel", 2, 1,
       [](Runtime&, Outside& o, Frames& f) -> asio::awaitable<void> {
         InFrame in(f);
         Sender<int> tx = o.full_tx;
         co_await tx.send(1);
       }},
      {"async mutex", 2, 1,
       [](Runtime&, Outside& o, Frames& f) -> asio::awaitable<void> {
         InFrame in(f);
         auto g = co_await o.mu.lock();
       }},
      {"manual clock", 2, 1,
       [](Runtime&, Outside& o, Frames& f) -> asio::awaitable<void> {
         InFrame in(f);
         co_await sleep_for(o.clock, 1h);
       }},
      {"system clock", 2, 1,
       [](Runtime&, Outside&, Frames& f) -> asio::awaitable<void> {
         InFrame in(f);
         co_await sleep_for(system_clock(), 1h);
       }},
      {"join of a parked task", 2, 2,
       [](Runtime& rt, Outside& o, Frames& f) -> asio::awaitable<void> {
         InFrame in(f);
         auto inner = rt.spawn([](Outside& o, Frames& f) -> asio::awaitable<void> {
           InFrame in(f);
           co_await sleep_for(o.clock, 1h);
         }(o, f));
         co_await inner.join();
       }},
      {"recv with a deadline", 1, 1,
       [](Runtime&, Outside& o, Frames& f) -> asio::awaitable<void> {
         InFrame in(f);
         co_await o.rx.recv_for(o.clock, 1h);
       }},
  };
  for (const auto& c : cases) {
    Outside outside;
    Frames frames;
    std::optional<JoinHandle<void>> kept;
    {
      Runtime rt({.network_threads = 2});
      // Each task is parked once its counted objects exist: the cancel
      // reaches its strand only after it has suspended.
      rt.spawn(c.park(rt, outside, frames)).detach();
      ASSERT_TRUE(started(frames, c.frames_per_task)) << c.what;
      if (c.tasks == 2) {
        kept.emplace(rt.spawn(c.park(rt, outside, frames)));
        ASSERT_TRUE(started(frames, 2 * c.frames_per_task)) << c.what;
        // What the destructor does; the handle, like every handle, goes
        // before the runtime (its task's strand belongs to the runtime).
        rt.shutdown();
        EXPECT_TRUE(kept->is_finished()) << c.what;
        try {
          kept->wait();
          ADD_FAILURE() << c.what << ": expected operation_aborted";
        } catch (const boost::system::system_error& e) {
          EXPECT_EQ(e.code(), asio::error::operation_aborted) << c.what;
        }
        kept.reset();
      }
    }
    EXPECT_EQ(frames.alive.load(), 0) << c.what;
    {
      std::lock_guard lock(frames.mu);
      EXPECT_EQ(frames.destroyed_on.count(std::this_thread::get_id()), 0u)
          << c.what << ": a frame was destroyed by the thread that dropped the runtime";
    }
    EXPECT_EQ(outside.clock.pending(), 0u) << c.what;
    // Nobody is left waiting: dropping the last sender, freeing a place and
    // releasing the lock touch no executor (ASan sees it if they do).
    outside.tx.close();
    outside.full_rx = Receiver<int>();
    outside.held.unlock();
    EXPECT_TRUE(outside.mu.try_lock().owns_lock()) << c.what << ": a cancelled waiter kept a claim";
  }
}

TEST(Shutdown, TaskSpawnedWhileUnwindingIsCancelledToo) {
  // A task that, as it unwinds, starts another parked task: the new one is
  // cancelled at once and gone with the runtime as well.
  Outside outside;
  Frames frames;
  {
    Runtime rt;
    struct SpawnOnExit {
      Runtime& rt;
      Outside& o;
      Frames& f;
      ~SpawnOnExit() {
        rt.spawn([](Outside& o, Frames& f) -> asio::awaitable<void> {
            InFrame in(f);
            co_await sleep_for(o.clock, 1h);
          }(o, f))
            .detach();
      }
    };
    rt.spawn([](Runtime& rt, Outside& o, Frames& f) -> asio::awaitable<void> {
        InFrame in(f);
        SpawnOnExit later{rt, o, f};
        co_await o.rx.recv();
      }(rt, outside, frames))
        .detach();
    ASSERT_TRUE(started(frames, 1));
  }
  EXPECT_EQ(frames.alive.load(), 0);
  EXPECT_EQ(outside.clock.pending(), 0u);
}

TEST(Shutdown, RunningBlockingJobFinishesBeforeTheRuntimeGoes) {
  // The job writes into its task's frame, and ends only once the shutdown
  // has destroyed another parked task: the runtime, already shutting down,
  // waits for it before the frame goes. (Whether the job's value still
  // reaches the task depends on which of the two cancellations lands
  // first; dropping it is shown by the abort tests.)
  Outside outside;
  Frames frames, other;
  std::atomic<bool> job_started{false}, saw_shutdown{false}, frame_alive{false};
  {
    Runtime rt({.blocking_threads = 1});
    rt.spawn([](Outside& o, Frames& f) -> asio::awaitable<void> {
        InFrame in(f);
        co_await sleep_for(o.clock, 1h);
      }(outside, other))
        .detach();
    rt.spawn([](Runtime& rt, Frames& f, Frames& other, std::atomic<bool>& started, std::atomic<bool>& saw,
                std::atomic<bool>& frame_alive) -> asio::awaitable<void> {
        InFrame in(f);
        int local = 0;
        co_await rt.spawn_blocking([&] {
          started.store(true);
          saw.store(corvane::testing::wait_until([&] { return other.alive.load() == 0; }, 20s, 1ms));
          frame_alive.store(f.alive.load() == 1);
          local = 1;  // the frame is still there
        });
      }(rt, frames, other, job_started, saw_shutdown, frame_alive))
        .detach();
    ASSERT_TRUE(started(other, 1));
    ASSERT_TRUE(corvane::testing::wait_until([&] { return job_started.load(); }, 20s, 1ms));
  }
  EXPECT_TRUE(saw_shutdown.load()) << "the job ended before the runtime began to shut down";
  EXPECT_TRUE(frame_alive.load()) << "the task's frame went before its job ended";
  EXPECT_EQ(frames.alive.load(), 0);
  EXPECT_EQ(other.alive.load(), 0);
}
