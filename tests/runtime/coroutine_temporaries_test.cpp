// Temporaries made inside a co_await expression live until the awaited
// operation ends and are destroyed exactly once. (g++ 12 fails this: it
// destroys such temporaries twice, and refuses the braced list outright.)
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/runtime.hpp"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;

// Counts every construction and destruction, and owns heap memory so that a
// second destruction is a double free the AddressSanitizer build reports.
struct Counted {
  static inline int made = 0;
  static inline int gone = 0;
  std::unique_ptr<std::string> text;

  explicit Counted(std::string t) : text(std::make_unique<std::string>(std::move(t))) { ++made; }
  Counted(const Counted& o) : text(std::make_unique<std::string>(*o.text)) { ++made; }
  Counted(Counted&& o) noexcept : text(std::move(o.text)) { ++made; }
  Counted& operator=(const Counted&) = delete;
  Counted& operator=(Counted&&) = delete;
  ~Counted() { ++gone; }

  std::size_t size() const { return text ? text->size() : 0; }
};

class CoroutineTemporaries : public ::testing::Test {
 protected:
  void SetUp() override { Counted::made = Counted::gone = 0; }
  void TearDown() override {
    EXPECT_EQ(Counted::made, Counted::gone) << "constructions and destructions differ";
  }
  Runtime rt{{.network_threads = 2}};
};

// Waits on the clock so the caller's co_await truly suspends.
asio::awaitable<void> a_moment(Runtime* rt) {
  co_await sleep_until(rt->clock(), rt->clock().now() + 1ms);
}

// A job record whose member coroutine reads the record while it waits.
struct Job {
  Counted payload;
  std::vector<std::string> names;

  asio::awaitable<std::size_t> run(Runtime* rt) const {
    co_await a_moment(rt);
    std::size_t n = payload.size();
    for (const auto& s : names) n += s.size();
    co_return n;
  }
};

asio::awaitable<std::size_t> take_by_value(Runtime* rt, Counted c, std::vector<std::string> words) {
  co_await a_moment(rt);
  std::size_t n = c.size();
  for (const auto& w : words) n += w.size();
  co_return n;
}

asio::awaitable<std::size_t> sum_list(Runtime* rt, std::vector<Counted> items) {
  co_await a_moment(rt);
  std::size_t n = 0;
  for (const auto& i : items) n += i.size();
  co_return n;
}

asio::awaitable<int> sum_ints(Runtime* rt, std::initializer_list<int> xs) {
  int s = 0;
  for (int x : xs) s += x;  // read before the suspension: the list's array lives in the caller
  co_await a_moment(rt);
  co_return s;
}

const std::string kLong(100, 'x');  // beyond the small-string buffer: real heap memory

TEST_F(CoroutineTemporaries, BracedTemporaryOwningHeapMemory) {
  auto body = [](Runtime* rt) -> asio::awaitable<std::size_t> {
    co_return co_await Job{Counted{kLong}, {kLong, kLong}}.run(rt);
  };
  EXPECT_EQ(rt.block_on(body(&rt)), 300u);
}

TEST_F(CoroutineTemporaries, LambdaWithOwningCaptures) {
  auto body = [](Runtime* rt) -> asio::awaitable<std::size_t> {
    co_return co_await [rt, c = Counted{kLong}, words = std::vector<std::string>{kLong}]()
        -> asio::awaitable<std::size_t> {
      co_await a_moment(rt);
      co_return c.size() + words.front().size();
    }();
  };
  EXPECT_EQ(rt.block_on(body(&rt)), 200u);
}

TEST_F(CoroutineTemporaries, AwaitableMadeFromByValueArguments) {
  auto body = [](Runtime* rt) -> asio::awaitable<std::size_t> {
    std::size_t n = co_await take_by_value(rt, Counted{kLong}, std::vector<std::string>{kLong});
    n += co_await take_by_value(rt, Counted{"short"}, {});
    co_return n;
  };
  EXPECT_EQ(rt.block_on(body(&rt)), 205u);
}

TEST_F(CoroutineTemporaries, BracedListInsideTheAwait) {
  auto body = [](Runtime* rt) -> asio::awaitable<std::size_t> {
    std::size_t n = co_await sum_list(rt, {Counted{kLong}, Counted{kLong}, Counted{"abc"}});
    n += static_cast<std::size_t>(co_await sum_ints(rt, {1, 2, 3, 4}));
    co_return n;
  };
  EXPECT_EQ(rt.block_on(body(&rt)), 213u);
}

}  // namespace
}  // namespace corvane::runtime
