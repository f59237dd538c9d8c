// Which connection a full listener closes for a new one: first one waiting
// for a request (oldest first), then a head that does not come, a stalled
// answer, a body that does not move (the smallest share first); never a
// request within its grace, a body that moves, one being handled or kept.
#include <gtest/gtest.h>

#include <deque>

#include "runtime/clock.hpp"
#include "runtime/listener_room.hpp"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;
using Phase = ConnectionProgress::Phase;

// A connection brought to `phase` at the clock's time, then left alone (a
// body with `share` of its 1000 bytes in).
void bring(ConnectionProgress& c, Phase phase, double share = 0) {
  if (phase == Phase::fresh) return;
  c.wait_request();
  if (phase == Phase::waiting) return;
  c.got_bytes(100);
  if (phase == Phase::head) return;
  c.got_head(100, 1000);
  if (share > 0) c.got_bytes(std::size_t(share * 1000));
  if (phase == Phase::body) return;
  c.work();
  if (phase == Phase::working) return;
  if (phase == Phase::kept || phase == Phase::ending) {
    c.keep();
    if (phase == Phase::ending) c.end();
    return;
  }
  c.write();
}

TEST(ListenerRoom, TheOrderOfWhatIsClosed) {
  struct Held {
    Phase phase;
    Duration age;  // since its exchange began, its last byte moved then too
    double share = 0;  // of its body, for a body
  };
  struct Case {
    const char* what;
    std::vector<Held> held;
    std::optional<std::size_t> victim;
    RoomVictim why = RoomVictim::sent_nothing;
    std::optional<Duration> look_again;  // from now, when there is no victim
  };
  const std::vector<Case> cases = {
      {"requests within their grace, a head within its time: none yet",
       {{Phase::head, 400ms}, {Phase::body, 1900ms}, {Phase::writing, 1500ms}},
       std::nullopt, RoomVictim::sent_nothing, 100ms},
      {"one waiting for a request has no grace, the oldest first",
       {{Phase::body, 1s}, {Phase::waiting, 600ms}, {Phase::waiting, 900ms}, {Phase::head, 9s}},
       2, RoomVictim::sent_nothing, std::nullopt},
      {"a new one is given the moment a client takes to send its first bytes",
       {{Phase::waiting, kRoomFirstBytes - 100ms}, {Phase::body, 1s}},
       std::nullopt, RoomVictim::sent_nothing, 100ms},
      {"then a head that did not come in its time",
       {{Phase::body, 9s}, {Phase::head, 600ms}, {Phase::head, 300ms}, {Phase::writing, 9s}},
       1, RoomVictim::slowest, std::nullopt},
      {"then a stalled answer, before any body",
       {{Phase::body, 3s}, {Phase::writing, 7s}, {Phase::body, 5s}},
       1, RoomVictim::slowest, std::nullopt},
      {"then the body with the least of it in, however recent its last byte",
       {{Phase::body, 3s, 0.2}, {Phase::body, 8s, 0.02}, {Phase::body, 4s, 0.01}},
       2, RoomVictim::slowest, std::nullopt},
      {"a body half in after 2.5 s moves: none, however quiet",
       {{Phase::body, 2500ms, 0.5}, {Phase::working, 9s}},
       std::nullopt, RoomVictim::sent_nothing, kRoomRecheck},
      {"an ending stream socket goes first; being handled or kept: never",
       {{Phase::working, 9s}, {Phase::kept, 9s}, {Phase::waiting, 9s}, {Phase::ending, 10ms}},
       3, RoomVictim::sent_nothing, std::nullopt},
      {"one its connection has not looked at yet is not known to have sent nothing",
       {{Phase::fresh, 9s}, {Phase::body, 1s}},
       std::nullopt, RoomVictim::sent_nothing, kRoomRecheck},
      {"every one kept: only the newcomer can be refused",
       {{Phase::kept, 9s}, {Phase::kept, 1s}},
       std::nullopt, RoomVictim::sent_nothing, std::nullopt},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    std::deque<ConnectionProgress> made;
    std::vector<const ConnectionProgress*> held;
    // Oldest first, each begun at its age before the end.
    Duration oldest{0};
    for (const auto& h : c.held) oldest = std::max(oldest, h.age);
    std::vector<std::size_t> order(c.held.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return c.held[a].age > c.held[b].age; });
    std::vector<ConnectionProgress*> at(c.held.size());
    Duration passed{0};
    for (std::size_t i : order) {
      clock.advance(oldest - c.held[i].age - passed);
      passed = oldest - c.held[i].age;
      made.emplace_back(clock);
      bring(made.back(), c.held[i].phase, c.held[i].share);
      at[i] = &made.back();
    }
    clock.advance(oldest - passed);
    for (auto* p : at) held.push_back(p);
    const RoomChoice got = room_choose(held, clock.now());
    EXPECT_EQ(got.victim, c.victim) << c.what;
    if (c.victim) EXPECT_EQ(got.why, c.why) << c.what;
    if (c.look_again) {
      ASSERT_TRUE(got.look_again) << c.what;
      EXPECT_LE(*got.look_again - clock.now(), *c.look_again) << c.what;
    } else {
      EXPECT_FALSE(got.look_again) << c.what;
    }
  }
}

// A stalled answer is closable once its write has moved nothing for
// kRoomWriteStall, past the grace; one that moves is not. A connection
// taken for room stops at its next step; one that moved on is not taken.
TEST(ListenerRoom, AWriteThatMovesStaysAndATakenConnectionStops) {
  ManualClock clock;
  ConnectionProgress writer(clock), stalled(clock);
  bring(writer, Phase::writing);
  bring(stalled, Phase::writing);
  const std::vector<const ConnectionProgress*> both = {&writer, &stalled};
  clock.advance(kRoomGrace - 200ms);
  writer.wrote_bytes();
  clock.advance(200ms);
  EXPECT_EQ(room_choose(both, clock.now()).victim, std::optional<std::size_t>(1));
  clock.advance(kRoomWriteStall - 300ms);
  writer.wrote_bytes();
  clock.advance(300ms);
  // The mover wrote 300 ms ago: still only the stalled one.
  EXPECT_EQ(room_choose(both, clock.now()).victim, std::optional<std::size_t>(1));
  ASSERT_TRUE(stalled.take_for_room());
  EXPECT_FALSE(stalled.take_for_room());
  EXPECT_FALSE(stalled.wrote_bytes());
  EXPECT_FALSE(stalled.wait_request());
  EXPECT_EQ(room_choose(both, clock.now()).victim, std::nullopt) << "taken already";
  ConnectionProgress busy(clock);
  bring(busy, Phase::working);
  EXPECT_FALSE(busy.take_for_room());
  EXPECT_TRUE(busy.write());
}

// A request's grace starts at its first byte, not when its connection began
// to wait; the listener is told each time a connection may be closed at once.
TEST(ListenerRoom, TheGraceStartsWithTheRequestAndFreedPlacesAreSignalled) {
  ManualClock clock;
  Notify freed;
  ConnectionProgress c(clock, &freed);
  const std::vector<const ConnectionProgress*> one = {&c};
  ASSERT_TRUE(c.wait_request());
  EXPECT_FALSE(freed.try_take()) << "the first wait changes nothing";
  clock.advance(5s);
  EXPECT_EQ(room_choose(one, clock.now()).victim, std::optional<std::size_t>(0));
  c.got_bytes(40);
  clock.advance(kRoomHeadTime - 100ms);
  EXPECT_EQ(room_choose(one, clock.now()).victim, std::nullopt) << "a head just begun";
  c.got_head(40, 200);
  c.got_bytes(100);
  clock.advance(kRoomGrace);
  EXPECT_EQ(room_choose(one, clock.now()).victim, std::nullopt) << "half its body in: it moves";
  EXPECT_NEAR(c.body_share(), 0.5, 1e-9);
  c.work();
  c.write();
  EXPECT_FALSE(freed.try_take());
  ASSERT_TRUE(c.wait_request());
  EXPECT_TRUE(freed.try_take()) << "between two requests";
  EXPECT_EQ(room_choose(one, clock.now()).victim, std::optional<std::size_t>(0));
  c.got_bytes(10);
  c.work();
  c.keep();
  EXPECT_EQ(room_choose(one, clock.now()).victim, std::nullopt);
  ASSERT_TRUE(c.end());
  EXPECT_TRUE(freed.try_take()) << "an upgraded socket ending";
  EXPECT_EQ(room_choose(one, clock.now()).victim, std::optional<std::size_t>(0));
}

}  // namespace
}  // namespace corvane::runtime
