// Which connection a full listener closes for a new one: first one that
// sent nothing, then the least progress (a write only once it stalled),
// never one within its grace, one being handled or one kept.
#include <gtest/gtest.h>

#include <deque>

#include "runtime/clock.hpp"
#include "runtime/listener_room.hpp"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;
using Phase = ConnectionProgress::Phase;

// A connection brought to `phase` at the clock's time, then left alone.
void bring(ConnectionProgress& c, Phase phase) {
  c.wait_request();
  if (phase == Phase::waiting) return;
  c.got_bytes();
  if (phase == Phase::reading) return;
  c.work();
  if (phase == Phase::working) return;
  if (phase == Phase::kept) {
    c.keep();
    return;
  }
  c.write();
}

TEST(ListenerRoom, TheOrderOfWhatIsClosed) {
  struct Held {
    Phase phase;
    Duration age;  // since its exchange began, its last byte moved then too
  };
  struct Case {
    const char* what;
    std::vector<Held> held;
    std::optional<std::size_t> victim;
    RoomVictim why = RoomVictim::sent_nothing;
    std::optional<Duration> look_again;  // from now, when there is no victim
  };
  const std::vector<Case> cases = {
      {"every one within its grace: none yet",
       {{Phase::waiting, 1s}, {Phase::reading, 1900ms}, {Phase::writing, 1500ms}},
       std::nullopt, RoomVictim::sent_nothing, 100ms},
      {"one that sent nothing goes before an older request",
       {{Phase::reading, 9s}, {Phase::waiting, 3s}, {Phase::waiting, 5s}, {Phase::writing, 9s}},
       2, RoomVictim::sent_nothing, std::nullopt},
      {"then the request that moved least",
       {{Phase::reading, 3s}, {Phase::writing, 7s}, {Phase::reading, 5s}},
       1, RoomVictim::slowest, std::nullopt},
      {"being handled or kept: never; the newcomer, looked at again soon",
       {{Phase::working, 9s}, {Phase::kept, 9s}},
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
      bring(made.back(), c.held[i].phase);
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

}  // namespace
}  // namespace corvane::runtime
