// The interface-language override follows its task across threads and is
// seen by nothing else.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "i18n/language.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

namespace asio = boost::asio;
using namespace corvane;
using namespace corvane::runtime;
using namespace std::chrono_literals;

namespace {

struct Seen {
  int mismatches = 0;
  int blocking_mismatches = 0;
  std::set<std::thread::id> threads;
};

// Hops to the blocking pool and back many times, checking the language the
// task (and its blocking jobs) see each time.
asio::awaitable<Seen> hop(Runtime& rt, std::uint8_t expected, int rounds) {
  Seen s;
  for (int i = 0; i < rounds; ++i) {
    if (ui_language_current() != expected) ++s.mismatches;
    s.threads.insert(std::this_thread::get_id());
    std::uint8_t in_job = co_await rt.spawn_blocking([] { return ui_language_current(); });
    if (in_job != expected) ++s.blocking_mismatches;
    if (ui_language_current() != expected) ++s.mismatches;
    co_await sleep_for(rt.clock(), 50us);
  }
  co_return s;
}

// An io_context that several threads run, where a task's strand hands it
// from one thread to another between its steps and tasks take turns on the
// same threads (each of the runtime's own threads runs a context of its
// own).
class SharedContext {
 public:
  explicit SharedContext(int threads) : io_(threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~SharedContext() {
    work_.reset();
    for (auto& t : threads_) t.join();
  }
  SharedContext(const SharedContext&) = delete;
  SharedContext& operator=(const SharedContext&) = delete;
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
};

}  // namespace

TEST(Language, OverrideSurvivesThreadHopsAndStaysInItsTask) {
  ui_language_set(UiLanguage::Ro);
  Runtime rt({.network_threads = 1, .blocking_threads = 2});
  SharedContext shared(4);
  auto english = spawn(shared.io(), hop(rt, 1, 300), {.language = 1});
  auto spanish = spawn(shared.io(), hop(rt, 3, 300), {.language = 3});
  auto plain = spawn(shared.io(), hop(rt, 0, 300));
  Seen en = english.wait(), es = spanish.wait(), ro = plain.wait();
  for (const Seen* s : {&en, &es, &ro}) {
    EXPECT_EQ(s->mismatches, 0);
    EXPECT_EQ(s->blocking_mismatches, 0);
  }
}

namespace {

// Occupies one network thread with a handler that blocks until released, so
// that whatever is queued meanwhile runs on another one.
class ThreadHold {
 public:
  explicit ThreadHold(asio::io_context& io) {
    // The handler keeps only the shared states: the hold may be gone
    // by the time it returns.
    asio::post(io, [taken = taken_, released = released_future_] {
      taken->set_value(std::this_thread::get_id());
      released.wait();
    });
  }
  ~ThreadHold() { release(); }
  ThreadHold(const ThreadHold&) = delete;
  ThreadHold& operator=(const ThreadHold&) = delete;
  std::thread::id thread() { return taken_future_.get(); }
  void release() {
    if (!released_flag_) released_.set_value();
    released_flag_ = true;
  }

 private:
  std::shared_ptr<std::promise<std::thread::id>> taken_ = std::make_shared<std::promise<std::thread::id>>();
  std::shared_future<std::thread::id> taken_future_ = taken_->get_future().share();
  std::promise<void> released_;
  std::shared_future<void> released_future_ = released_.get_future().share();
  bool released_flag_ = false;
};

}  // namespace

TEST(Language, OverrideFollowsTheTaskToAnotherThread) {
  // Two threads run the task's context. The task starts on A while B is
  // held; while it waits for its blocking job, the job holds A and lets B
  // go, so the task resumes on B: a hop on every run, not only when the
  // scheduler happens to make one.
  ui_language_set(UiLanguage::Ro);
  Runtime rt({.network_threads = 1, .blocking_threads = 1});
  SharedContext shared(2);
  ThreadHold hold_b(shared.io());
  auto b = hold_b.thread();
  std::optional<ThreadHold> hold_a;
  struct Hop {
    std::thread::id before, after;
    int lang_before = -1, lang_job = -1, lang_after = -1;
  };
  auto task = spawn(
      shared.io(),
      [](Runtime& rt, asio::io_context& io, ThreadHold& hold_b, std::optional<ThreadHold>& hold_a)
          -> asio::awaitable<Hop> {
        Hop h;
        h.before = std::this_thread::get_id();
        h.lang_before = ui_language_current();
        h.lang_job = co_await rt.spawn_blocking([&] {
          // The task has suspended: A is free again and the only thread
          // the hold can take; then B is let go for the task's return.
          hold_a.emplace(io);
          hold_a->thread();
          hold_b.release();
          return int(ui_language_current());
        });
        h.after = std::this_thread::get_id();
        h.lang_after = ui_language_current();
        co_return h;
      }(rt, shared.io(), hold_b, hold_a),
      {.language = 1});
  Hop h = task.wait();
  EXPECT_NE(h.before, b);
  EXPECT_EQ(h.after, b) << "the task did not change threads";
  EXPECT_EQ(h.lang_before, 1);
  EXPECT_EQ(h.lang_job, 1);
  EXPECT_EQ(h.lang_after, 1);
  EXPECT_EQ(hold_a->thread(), h.before);
  hold_a->release();
}

TEST(Language, PlainHandlersOnTheSameThreadsSeeNoOverride) {
  ui_language_set(UiLanguage::It);
  Runtime rt({.network_threads = 1});
  auto task = rt.spawn(
      [](Runtime& rt) -> asio::awaitable<void> {
        for (int i = 0; i < 50; ++i) co_await sleep_for(rt.clock(), 10us);
      }(rt),
      {.language = 1});
  std::atomic<int> wrong{0};
  for (int i = 0; i < 200; ++i) {
    std::promise<void> done;
    asio::post(rt.io(), [&] {
      if (ui_language_current() != 2) wrong.fetch_add(1);
      done.set_value();
    });
    done.get_future().wait();
  }
  task.wait();
  EXPECT_EQ(wrong.load(), 0);
  ui_language_set(UiLanguage::Ro);
}

TEST(Language, ChildTaskInheritsOnlyWhenAsked) {
  ui_language_set(UiLanguage::Ro);
  Runtime rt;
  auto r = rt.block_on(
      [](Runtime& rt) -> asio::awaitable<std::pair<int, int>> {
        auto inherit = rt.spawn([]() -> asio::awaitable<int> { co_return ui_language_current(); }(),
                                {.language = current_language_override()});
        auto fresh = rt.spawn([]() -> asio::awaitable<int> { co_return ui_language_current(); }());
        int a = co_await inherit.join();
        int b = co_await fresh.join();
        co_return std::make_pair(a, b);
      }(rt),
      {.language = 2});
  EXPECT_EQ(r.first, 2);
  EXPECT_EQ(r.second, 0);
}
