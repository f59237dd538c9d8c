// An accept loop's pause after a failed accept, and its log lines.
#include <gtest/gtest.h>

#include <cerrno>

#include "base/log.hpp"
#include "runtime/accept_backoff.hpp"
#include "runtime/runtime.hpp"

namespace asio = boost::asio;
using namespace corvane::runtime;
using namespace std::chrono_literals;

namespace {

boost::system::error_code sys(int e) { return {e, boost::system::system_category()}; }

std::size_t lines(corvane::log::Capture& cap) { return cap.records().size(); }

}  // namespace

TEST(AcceptBackoff, ExhaustionWaitsAPauseAndIsLoggedOncePerPeriodWithItsCount) {
  ManualClock clock;
  Runtime rt({.network_threads = 1, .clock = &clock});
  corvane::log::Capture cap;
  AcceptBackoff backoff("server", "server", clock);
  // Any other failure is retried at once, unlogged.
  rt.block_on(backoff.failed(sys(ECONNABORTED)));
  EXPECT_EQ(lines(cap), 0u);
  for (int e : {EMFILE, ENFILE, ENOBUFS, ENOMEM}) EXPECT_TRUE(accept_error_is_exhaustion(sys(e))) << e;
  EXPECT_FALSE(accept_error_is_exhaustion(sys(ECONNABORTED)));

  // 1000 failures in a row, each waiting its pause: four minutes and more.
  for (int i = 0; i < 1000; ++i) {
    auto waiting = rt.spawn(backoff.failed(sys(EMFILE)));
    ASSERT_TRUE(clock.wait_pending(1));
    EXPECT_FALSE(waiting.is_finished());
    clock.advance(kAcceptPause);
    waiting.wait();
  }
  const auto records = cap.records();
  ASSERT_EQ(records.size(), 5u);  // at 0, 60, 120, 180 and 240 s
  EXPECT_EQ(records[0].text,
            "server: conexiunile noi nu pot fi acceptate: Too many open files; se reîncearcă la fiecare 250 ms");
  EXPECT_EQ(records[1].text,
            "server: conexiunile noi tot nu pot fi acceptate: Too many open files (încă 239 încercări eșuate)");
  backoff.accepted();
  ASSERT_EQ(lines(cap), 6u);
  EXPECT_EQ(cap.records()[5].text, "server: conexiunile se acceptă din nou, după 1000 încercări eșuate");
  backoff.accepted();
  EXPECT_EQ(lines(cap), 6u);
  // Accepts that fail and succeed in turn within the period write nothing
  // more; nor does the end of a run whose failures were held back.
  for (int i = 0; i < 20; ++i) {
    auto again = rt.spawn(backoff.failed(sys(ENFILE)));
    ASSERT_TRUE(clock.wait_pending(1));
    clock.advance(kAcceptPause);
    again.wait();
    backoff.accepted();
  }
  EXPECT_EQ(lines(cap), 6u);
  // Once the period is over, the next run starts with its first line again,
  // with the failures held back before it (39 of the first run, 20 after).
  clock.advance(kAcceptLogPeriod);
  backoff.counted(sys(EMFILE));
  ASSERT_EQ(lines(cap), 7u);
  EXPECT_EQ(cap.records()[6].text,
            "server: conexiunile noi nu pot fi acceptate: Too many open files; se reîncearcă la fiecare 250 ms "
            "(încă 59 încercări eșuate înainte)");
  backoff.accepted();
  ASSERT_EQ(lines(cap), 8u);
  EXPECT_EQ(cap.records()[7].text, "server: conexiunile se acceptă din nou, după 1 încercări eșuate");
}
