// The interface-language override follows its task across threads and is
// seen by nothing else.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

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

}  // namespace

TEST(Language, OverrideSurvivesThreadHopsAndStaysInItsTask) {
  ui_language_set(UiLanguage::Ro);
  Runtime rt({.network_threads = 4, .blocking_threads = 2});
  auto english = rt.spawn(hop(rt, 1, 300), {.language = 1});
  auto spanish = rt.spawn(hop(rt, 3, 300), {.language = 3});
  auto plain = rt.spawn(hop(rt, 0, 300));
  Seen en = english.wait(), es = spanish.wait(), ro = plain.wait();
  for (const Seen* s : {&en, &es, &ro}) {
    EXPECT_EQ(s->mismatches, 0);
    EXPECT_EQ(s->blocking_mismatches, 0);
  }
  // Not a requirement, but without a hop the test would prove nothing.
  EXPECT_GT(en.threads.size() + es.threads.size() + ro.threads.size(), 3u);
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
