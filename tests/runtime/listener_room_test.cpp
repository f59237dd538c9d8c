// Which connection a full listener closes for a new one: first one that
// has sent nothing (oldest first), then a head that does not come, a
// stalled answer, a body below the pace (the slowest first); never a
// request within its grace, a body that moves, one being handled or kept,
// until it has held its place past the hold time, judged by its own
// request (or its wait between two), not its connection's age: then the
// one held longest. The hold time shrinks as newcomers wait. A pipelined
// request has neither grace nor a moving answer's place.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "runtime/clock.hpp"
#include "runtime/listener_room.hpp"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;
using Phase = ConnectionProgress::Phase;

// A connection brought to `phase` at the clock's time, then left alone (a
// body with `body` of its 1000 bytes in).
void bring(ConnectionProgress& c, Phase phase, std::size_t body = 0) {
  if (phase == Phase::fresh) return;
  c.wait_request();
  if (phase == Phase::waiting) return;
  c.got_bytes(100);
  if (phase == Phase::head) return;
  c.got_head(100, 1000);
  if (body > 0) c.got_bytes(body);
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
    Duration age;  // since it was taken and its exchange began, its last byte moved then too
    std::size_t body = 0;  // bytes of its body, for a body
  };
  struct Case {
    const char* what;
    std::vector<Held> held;
    std::optional<std::size_t> victim;
    RoomVictim why = RoomVictim::sent_nothing;
  };
  const std::vector<Case> cases = {
      {"requests within their grace, a head within its time, a body at its pace: none yet",
       {{Phase::head, 400ms}, {Phase::body, 1900ms, 40}, {Phase::writing, 1500ms}},
       std::nullopt},
      {"a body whose first byte did not follow its head",
       {{Phase::body, 1900ms, 40}, {Phase::body, kRoomHeadTime + 100ms}, {Phase::body, kRoomHeadTime - 100ms}},
       1, RoomVictim::slowest},
      {"held past kRoomHeldLongest, protected or not: the one held longest",
       {{Phase::head, 300ms}, {Phase::body, kRoomHeldLongest + 2s, 500}, {Phase::body, kRoomHeldLongest + 1s, 500},
        {Phase::working, 9s}},
       1, RoomVictim::held_longest},
      {"a new one that has sent nothing has no grace, the oldest first",
       {{Phase::body, 1s}, {Phase::waiting, 600ms}, {Phase::waiting, 900ms}, {Phase::head, 9s}},
       2, RoomVictim::sent_nothing},
      {"a new one is given the moment a client takes to send its first bytes",
       {{Phase::waiting, kRoomFirstBytes - 100ms}, {Phase::body, 1s, 500}},
       std::nullopt},
      {"then a head that did not come in its time",
       {{Phase::body, 9s}, {Phase::head, 600ms}, {Phase::head, 300ms}, {Phase::writing, 9s}},
       1, RoomVictim::slowest},
      {"then a stalled answer, before any body",
       {{Phase::body, 3s}, {Phase::writing, 7s}, {Phase::body, 5s}},
       1, RoomVictim::slowest},
      {"then the body longest below its pace, whatever length it announced",
       {{Phase::body, 3s, 40}, {Phase::body, 8s, 100}, {Phase::body, 4s, 16}},
       2, RoomVictim::slowest},
      {"a webhook with 48 bytes of its body in its first piece 2.5 s ago keeps its place",
       {{Phase::body, 2500ms, 48}, {Phase::working, 9s}},
       std::nullopt},
      {"an ending stream socket goes first; being handled or kept: never",
       {{Phase::working, 9s}, {Phase::kept, 9s}, {Phase::waiting, 9s}, {Phase::ending, 10ms}},
       3, RoomVictim::sent_nothing},
      {"one its connection has not looked at yet is not known to have sent nothing",
       {{Phase::fresh, 9s}, {Phase::body, 1s, 100}},
       std::nullopt},
      {"every one kept, handled or not looked at yet: only the newcomer can be refused",
       {{Phase::kept, 9s}, {Phase::working, 1s}, {Phase::fresh, 1s}},
       std::nullopt},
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
      bring(made.back(), c.held[i].phase, c.held[i].body);
      at[i] = &made.back();
    }
    clock.advance(oldest - passed);
    for (auto* p : at) held.push_back(p);
    const RoomChoice got = room_choose(held, clock.now());
    EXPECT_EQ(got.victim, c.victim) << c.what;
    if (c.victim) EXPECT_EQ(got.why, c.why) << c.what;
  }
}

// What holds a place is judged by its own time, not its connection's age:
// a request begun now on a connection held 6 s keeps its place, one held
// past the hold time goes; a connection between requests is held from its
// last answer; requests that came each with the one before are one chain,
// held from its first. A request that came with the one before keeps no
// grace and no moving answer's place.
TEST(ListenerRoom, HeldByTheRequestNotTheConnectionAndPipelinedRequestsUnprotected) {
  ManualClock clock;
  ConnectionProgress old_connection(clock), new_connection(clock);
  const std::vector<const ConnectionProgress*> both = {&old_connection, &new_connection};
  bring(old_connection, Phase::writing);
  clock.advance(5s);
  bring(new_connection, Phase::body, 500);
  clock.advance(1s);
  // The old one's next request begins now and comes at the pace.
  old_connection.wait_request();
  old_connection.got_bytes(100);
  old_connection.got_head(100, 1000);
  old_connection.got_bytes(500);
  EXPECT_EQ(room_choose(both, clock.now()).victim, std::nullopt) << "young requests: whatever their connections' age";
  clock.advance(kRoomHeldLongest - 1s);
  RoomChoice got = room_choose(both, clock.now());
  EXPECT_EQ(got.victim, std::optional<std::size_t>(1)) << "its request held 5 s";
  EXPECT_EQ(got.why, RoomVictim::held_longest);

  // Between requests, from its last answer.
  ConnectionProgress idle(clock);
  bring(idle, Phase::writing);
  clock.advance(9s);
  idle.wait_request();
  const std::vector<const ConnectionProgress*> alone = {&idle};
  got = room_choose(alone, clock.now());
  EXPECT_EQ(got.victim, std::nullopt) << "just answered";
  EXPECT_EQ(got.next, std::optional<TimePoint>(clock.now() + room_idle_time({})));
  EXPECT_EQ(room_idle_time({}), (kRoomHeldLongest - kRoomHeldShortest) * kRoomIdleTimes) << "longer than a request";
  clock.advance(kRoomHeldLongest);
  EXPECT_EQ(room_choose(alone, clock.now()).victim, std::nullopt) << "a request would go now";
  clock.advance(room_idle_time({}) - kRoomHeldLongest);
  EXPECT_EQ(room_choose(alone, clock.now()).victim, std::optional<std::size_t>(0));

  // One that waited its turn 6 s before it was given its place is held
  // from then.
  ConnectionProgress waited(clock);
  clock.advance(6s);
  waited.placed();
  bring(waited, Phase::writing);
  clock.advance(3s);  // past its grace, its answer moving
  waited.wrote_bytes();
  const std::vector<const ConnectionProgress*> placed = {&waited};
  EXPECT_FALSE(room_choose(placed, clock.now()).victim);

  // A pipelining client: its second request came with its first. Its
  // answer moves, yet it goes before a request within its grace; its chain
  // is held from its first request.
  ConnectionProgress piped(clock), fresh_request(clock);
  bring(fresh_request, Phase::body, 500);
  piped.wait_request();
  piped.got_bytes(100);
  const TimePoint chain = clock.now();
  piped.work();
  piped.write();
  piped.wrote_bytes();
  clock.advance(1s);
  ASSERT_TRUE(piped.wait_request());
  ASSERT_TRUE(piped.got_pipelined(100));
  EXPECT_TRUE(piped.pipelined());
  EXPECT_EQ(piped.exchange_began(), chain);
  piped.work();
  piped.write();
  clock.advance(100ms);
  piped.wrote_bytes();
  const std::vector<const ConnectionProgress*> two = {&fresh_request, &piped};
  got = room_choose(two, clock.now());
  EXPECT_EQ(got.victim, std::optional<std::size_t>(1));
  EXPECT_EQ(got.why, RoomVictim::slowest);
  ASSERT_TRUE(piped.wait_request());
  EXPECT_FALSE(piped.pipelined()) << "the next request read on its own is not";
  piped.got_bytes(10);
  EXPECT_EQ(piped.exchange_began(), clock.now()) << "and begins an exchange of its own";
}

// Under pressure a place turns over faster than newcomers come: the hold
// time shrinks with how many newcomers wait and how long the first has
// waited, to its floor, and so does the time a new one has to send its
// first bytes; a connection between requests has twice as long as a
// request holds it above the floor to send its next.
TEST(ListenerRoom, TheHoldTimeShrinksAsNewcomersWait) {
  constexpr std::size_t kPlaces = 2112;
  EXPECT_EQ(room_hold_time({}), kRoomHeldLongest);
  EXPECT_EQ(room_hold_time({kPlaces / kRoomPlacesPerWaiting, Duration(0), kPlaces}), kRoomHeldShortest)
      << "one for every kRoomPlacesPerWaiting places";
  EXPECT_EQ(room_hold_time({1000, 10s, kPlaces}), kRoomHeldShortest);
  EXPECT_EQ(room_hold_time({0, kRoomPressureWaited, kPlaces}), kRoomHeldShortest);
  const Duration half = room_hold_time({kPlaces / (2 * kRoomPlacesPerWaiting), Duration(0), kPlaces});
  EXPECT_EQ(half, (kRoomHeldLongest + kRoomHeldShortest) / 2);
  EXPECT_EQ(room_hold_time({kPlaces / (2 * kRoomPlacesPerWaiting), kRoomPressureWaited / 4, kPlaces}), half) << "the greater pressure";
  EXPECT_LT(room_hold_time({kPlaces / (2 * kRoomPlacesPerWaiting), kRoomPressureWaited * 3 / 4, kPlaces}), half);
  EXPECT_LT(room_hold_time({kPlaces / (2 * kRoomPlacesPerWaiting), Duration(0), 64}), kRoomHeldShortest + 1ms)
      << "a smaller room, sooner";
  EXPECT_EQ(room_idle_time({kPlaces / (2 * kRoomPlacesPerWaiting), Duration(0), kPlaces}), (half - kRoomHeldShortest) * kRoomIdleTimes);
  EXPECT_EQ(room_idle_time({kPlaces / kRoomPlacesPerWaiting, Duration(0), kPlaces}), Duration(0)) << "at full pressure, none";

  ManualClock clock;
  ConnectionProgress idle(clock), request(clock), silent(clock);
  bring(idle, Phase::writing);
  idle.wait_request();
  bring(request, Phase::body, 900);  // at the pace for 56 s
  silent.wait_request();
  clock.advance(300ms);
  const std::vector<const ConnectionProgress*> held = {&idle, &request, &silent};
  EXPECT_EQ(room_choose(held, clock.now()).victim, std::nullopt);
  const RoomPressure full{kPlaces / kRoomPlacesPerWaiting, Duration(0), kPlaces};
  const std::vector<const ConnectionProgress*> two = {&idle, &request};
  RoomChoice got = room_choose(two, clock.now(), full);
  EXPECT_EQ(got.victim, std::optional<std::size_t>(0)) << "in full, between requests it holds nothing";
  EXPECT_EQ(got.why, RoomVictim::held_longest);
  // A new one that has sent nothing has less time to send its first bytes.
  EXPECT_EQ(room_first_bytes_time({}), kRoomFirstBytes);
  EXPECT_EQ(room_first_bytes_time(full), kRoomFirstBytesShortest);
  got = room_choose(held, clock.now(), full);
  EXPECT_EQ(got.victim, std::optional<std::size_t>(2)) << "sent nothing in its time";
  EXPECT_EQ(got.why, RoomVictim::sent_nothing);
  // Short of that: the request past the hold time goes, the connection
  // between requests not yet (3.25 s, 3.5 s); past both, the one doing
  // nothing before the request.
  const RoomPressure some{kPlaces / (2 * kRoomPlacesPerWaiting), Duration(0), kPlaces};
  ASSERT_LT(room_hold_time(some), room_idle_time(some));
  clock.advance(room_hold_time(some) - 300ms + 50ms);
  EXPECT_EQ(room_choose(two, clock.now(), some).victim, std::optional<std::size_t>(1));
  clock.advance(room_idle_time(some) - room_hold_time(some));
  EXPECT_EQ(room_choose(two, clock.now(), some).victim, std::optional<std::size_t>(0));
}

// A connection whose last answer accepted a genuine peer's request (the
// tunnel's, carrying a signed webhook) holds its place between requests as
// long as with no newcomer waiting, at full pressure too; its next answer
// decides again.
TEST(ListenerRoom, AVouchedConnectionBetweenRequestsKeepsItsPlaceUnderPressure) {
  ManualClock clock;
  const RoomPressure full{2112 / kRoomPlacesPerWaiting, Duration(0), 2112};
  ConnectionProgress tunnel(clock), other(clock);
  for (ConnectionProgress* c : {&tunnel, &other}) {
    bring(*c, Phase::writing);
    c->vouch(c == &tunnel);
    c->wait_request();
  }
  const std::vector<const ConnectionProgress*> held = {&tunnel, &other};
  clock.advance(room_idle_time({}) - 100ms);
  RoomChoice got = room_choose(held, clock.now(), full);
  EXPECT_EQ(got.victim, std::optional<std::size_t>(1)) << "not vouched: none at full pressure";
  const std::vector<const ConnectionProgress*> alone = {&tunnel};
  got = room_choose(alone, clock.now(), full);
  EXPECT_EQ(got.victim, std::nullopt);
  EXPECT_EQ(got.next, std::optional<TimePoint>(clock.now() + 100ms));
  clock.advance(100ms);
  EXPECT_EQ(room_choose(alone, clock.now(), full).victim, std::optional<std::size_t>(0)) << "then it goes";
  // Its next answer accepted nothing of the kind: it holds no longer than any.
  bring(tunnel, Phase::writing);
  tunnel.vouch(false);
  tunnel.wait_request();
  EXPECT_EQ(room_choose(alone, clock.now(), full).victim, std::optional<std::size_t>(0));
}

// With no room left to wait (or the first waiting too long) the pressure
// acts at once: a new connection that has sent nothing goes first, then one
// between requests (however young), then a request that has stalled, the
// longest stalled first; never one being handled, kept, not looked at yet,
// or vouched for between requests, nor a request in flight whose bytes
// moved within kRoomStalled, whatever its age.
TEST(ListenerRoom, WithNoRoomToWaitAPlaceTurnsOverAtOnce) {
  ManualClock clock;
  RoomPressure at_once{2112 / kRoomPlacesPerWaiting, Duration(0), 2112};
  at_once.at_once = true;
  ConnectionProgress tunnel(clock), working(clock), fresh(clock), old_body(clock), young_head(clock), silent(clock),
      between(clock);
  bring(tunnel, Phase::writing);
  tunnel.vouch(true);
  tunnel.wait_request();
  bring(working, Phase::working);
  bring(old_body, Phase::body, 40);
  clock.advance(300ms);
  bring(young_head, Phase::head);
  bring(silent, Phase::waiting);
  clock.advance(100ms);
  bring(between, Phase::writing);
  between.wait_request();
  std::vector<const ConnectionProgress*> held = {&tunnel, &working, &fresh, &old_body, &young_head, &silent, &between};
  EXPECT_EQ(room_choose(held, clock.now(), {}).victim, std::nullopt) << "none past its time";
  RoomChoice got = room_choose(held, clock.now(), at_once);
  EXPECT_EQ(got.victim, std::optional<std::size_t>(5)) << "what sent nothing first";
  EXPECT_EQ(got.why, RoomVictim::sent_nothing);
  held[5] = nullptr;
  got = room_choose(held, clock.now(), at_once);
  EXPECT_EQ(got.victim, std::optional<std::size_t>(6)) << "then one between requests, before any request begun";
  EXPECT_EQ(got.phase, Phase::waiting);
  held[6] = nullptr;
  got = room_choose(held, clock.now(), at_once);
  EXPECT_EQ(got.victim, std::nullopt) << "requests in flight, their bytes just in: none at once";
  EXPECT_EQ(got.next, std::optional<TimePoint>(young_head.began() + kRoomHeadTime)) << "until the head's time";
  clock.advance(young_head.began() + kRoomHeadTime - clock.now());
  got = room_choose(held, clock.now(), at_once);
  EXPECT_EQ(got.victim, std::optional<std::size_t>(4)) << "a head not in within its time, as ever";
  EXPECT_EQ(got.why, RoomVictim::slowest);
  held[4] = nullptr;
  got = room_choose(held, clock.now(), at_once);
  EXPECT_EQ(got.victim, std::nullopt) << "a body in flight";
  EXPECT_EQ(got.next, std::optional<TimePoint>(old_body.moved() + kRoomStalled)) << "until it stalls";
  clock.advance(old_body.moved() + kRoomStalled - clock.now());
  got = room_choose(held, clock.now(), at_once);
  EXPECT_EQ(got.victim, std::optional<std::size_t>(3)) << "stalled";
  EXPECT_TRUE(got.at_once);
  EXPECT_EQ(got.why, RoomVictim::held_longest);
  EXPECT_EQ(got.phase, Phase::body);
  held[3] = nullptr;
  EXPECT_EQ(room_choose(held, clock.now(), at_once).victim, std::nullopt)
      << "the vouched, the handled and the fresh stay";
}

// A request in flight is judged at once by its own progress: a two-piece
// webhook whose first piece came just before a burst keeps its place while
// the burst's requests, each stalled since it came, turn over; its second
// piece keeps it on for another kRoomStalled; and once it too stalls it goes
// only after those stalled longer. Both sides of the threshold: a millisecond
// before kRoomStalled it stays, at it it goes.
TEST(ListenerRoom, AtOnceARequestInFlightGoesOnlyOnceItStalls) {
  ManualClock clock;
  // The queue just full: none is past the hold time here.
  RoomPressure at_once{0, Duration(0), 2112};
  at_once.at_once = true;
  ConnectionProgress webhook(clock), answer(clock);
  bring(webhook, Phase::body, 60);  // its first piece
  bring(answer, Phase::writing);
  clock.advance(50ms);
  std::deque<ConnectionProgress> burst;
  std::vector<const ConnectionProgress*> held = {&webhook, &answer};
  for (int i = 0; i < 4; ++i) {
    burst.emplace_back(clock);
    bring(burst.back(), Phase::body, 399);
    held.push_back(&burst.back());
    clock.advance(1ms);
  }
  const TimePoint burst_began = burst.front().moved();
  clock.advance(450ms - 4ms);
  webhook.got_bytes(60);  // its second piece, half a second after the first
  answer.wrote_bytes();
  clock.advance(burst_began + kRoomStalled - 1ms - clock.now());
  RoomChoice got = room_choose(held, clock.now(), at_once);
  EXPECT_EQ(got.victim, std::nullopt) << "a millisecond before the burst's first stalls";
  EXPECT_EQ(got.next, std::optional<TimePoint>(burst_began + kRoomStalled));
  clock.advance(1ms);
  got = room_choose(held, clock.now(), at_once);
  EXPECT_EQ(got.victim, std::optional<std::size_t>(2)) << "the burst's first, stalled since it came";
  // The burst's others stall in turn, the longest stalled first; the
  // webhook, moving, and the answer being taken, stay.
  clock.advance(10ms);
  for (std::size_t i = 2; i < held.size(); ++i) {
    got = room_choose(held, clock.now(), at_once);
    EXPECT_EQ(got.victim, std::optional<std::size_t>(i));
    held[i] = nullptr;
  }
  EXPECT_EQ(room_choose(held, clock.now(), at_once).victim, std::nullopt) << "the webhook between its pieces stays";
  // Its last piece came 0.5 s after its first: it has until then plus
  // kRoomStalled; the answer likewise from its last write.
  clock.advance(webhook.moved() + kRoomStalled - 1ms - clock.now());
  got = room_choose(held, clock.now(), at_once);
  EXPECT_EQ(got.victim, std::nullopt);
  clock.advance(1ms);
  got = room_choose(held, clock.now(), at_once);
  EXPECT_EQ(got.victim, std::optional<std::size_t>(0)) << "stalled: it goes";
  EXPECT_EQ(got.phase, Phase::body);
  held[0] = nullptr;
  EXPECT_EQ(room_choose(held, clock.now(), at_once).victim, std::optional<std::size_t>(1)) << "a stalled answer too";

  // A room of half as many places turns over in half the time: its
  // requests stall in half of it, on both sides of it.
  EXPECT_EQ(room_stall_time(at_once), kRoomStalled);
  RoomPressure half = at_once;
  half.places = kRoomStalledPlaces / 2;
  EXPECT_EQ(room_stall_time(half), Duration(kRoomStalled) / 2);
  ConnectionProgress small_room(clock);
  bring(small_room, Phase::body, 60);
  const std::vector<const ConnectionProgress*> alone = {&small_room};
  clock.advance(Duration(kRoomStalled) / 2 - 1ms);
  EXPECT_EQ(room_choose(alone, clock.now(), half).victim, std::nullopt);
  EXPECT_EQ(room_choose(alone, clock.now() + 1ms, half).victim, std::optional<std::size_t>(0));
  EXPECT_EQ(room_choose(alone, clock.now() + 1ms, at_once).victim, std::nullopt) << "the whole room allows more";
  // As the first newcomer waits longer, less, down to none.
  RoomPressure waited = at_once;
  waited.waited = kRoomPressureWaited / 2;
  EXPECT_EQ(room_stall_time(waited), Duration(kRoomStalled) / 2);
  EXPECT_EQ(room_choose(alone, clock.now(), waited).victim, std::nullopt);
  EXPECT_EQ(room_choose(alone, clock.now() + 1ms, waited).victim, std::optional<std::size_t>(0));
  waited.waited = kRoomPressureWaited;
  EXPECT_EQ(room_stall_time(waited), Duration(0));
  // A burst turns the room over in waves, each with a first newcomer that
  // has only just begun to wait: what counts is how long newcomers have
  // waited without a break.
  RoomPressure wave = at_once;
  wave.waited = 10ms;
  wave.pressed = kRoomPressureWaited / 2;
  EXPECT_EQ(room_stall_time(wave), Duration(kRoomStalled) / 2);
  EXPECT_EQ(room_choose(alone, clock.now(), wave).victim, std::nullopt);
  EXPECT_EQ(room_choose(alone, clock.now() + 1ms, wave).victim, std::optional<std::size_t>(0));
  wave.pressed = kRoomPressureWaited;
  EXPECT_EQ(room_stall_time(wave), Duration(0));
}

// The turnover at once takes the one chosen, and chooses again among the
// others when that one moved on before it was taken.
TEST(ListenerRoom, ATurnoverAtOnceChoosesAgainWhenTheOneChosenMovedOn) {
  ManualClock clock;
  ConnectionProgress moved_on(clock), idle(clock), request(clock);
  bring(moved_on, Phase::waiting);
  bring(idle, Phase::writing);
  idle.wait_request();
  bring(request, Phase::body, 100);
  std::vector<const ConnectionProgress*> held = {&moved_on, &idle, &request};
  std::vector<std::size_t> asked;
  const auto take = [&](std::size_t i, Phase judged) {
    asked.push_back(i);
    if (i == 0) return false;  // its request began meanwhile
    return held[i]->phase() == judged;
  };
  const auto got = room_take_at_once(held, clock.now(), {}, take);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->victim, std::optional<std::size_t>(1));
  EXPECT_TRUE(got->at_once);
  EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1}));
  held[1] = nullptr;
  EXPECT_FALSE(room_take_at_once(held, clock.now(), {}, take)) << "a request in flight: none";
}

// Bytes a client sent that wait unread because its connection's loop runs
// late (a busy machine) are not held against it: a connection new and
// silent past kRoomFirstBytes, one between requests, a head or a body not
// begun past kRoomHeadTime keeps its place while they wait, and is judged
// again once they are read, or once its socket is gone.
TEST(ListenerRoom, BytesWaitingUnreadAreNotHeldAgainstTheClient) {
  struct Case {
    const char* what;
    Phase phase;
    bool between_requests = false;
  };
  const std::vector<Case> cases = {
      {"new and silent", Phase::waiting},
      {"between two requests", Phase::waiting, true},
      {"a head", Phase::head},
      {"a body not begun", Phase::body},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    ConnectionProgress held(clock);
    if (c.between_requests) {
      bring(held, Phase::writing);
      held.wait_request();
    } else {
      bring(held, c.phase);
    }
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    held.watch_socket(ends[0]);
    // Past its time: between requests, the time it may wait for the next.
    clock.advance((c.between_requests ? room_idle_time({}) : std::max(kRoomFirstBytes, kRoomHeadTime)) + 500ms);
    const std::vector<const ConnectionProgress*> one = {&held};
    ASSERT_TRUE(room_choose(one, clock.now()).victim) << c.what << ": judged with nothing waiting";
    ASSERT_EQ(::write(ends[1], "POST /", 6), 6);
    EXPECT_FALSE(room_choose(one, clock.now()).victim) << c.what << ": bytes wait unread";
    char got[6];
    ASSERT_EQ(::read(ends[0], got, sizeof(got)), 6);
    EXPECT_TRUE(room_choose(one, clock.now()).victim) << c.what << ": read, judged again";
    ASSERT_EQ(::write(ends[1], "POST /", 6), 6);
    held.watch_socket(-1);
    EXPECT_TRUE(room_choose(one, clock.now()).victim) << c.what << ": its socket gone";
    ::close(ends[0]);
    ::close(ends[1]);
  }
}

// With no room to wait, what seems to have sent nothing goes first, but a
// newcomer whose request came and waits for its loop to read it (given its
// place a moment ago, on a busy machine) has sent it: one between requests
// goes before it, and it goes only when nothing else may.
TEST(ListenerRoom, AtOnceANewcomerWithItsRequestUnreadIsNotTheSilentOne) {
  ManualClock clock;
  // The first newcomer waiting has waited its most: nobody is past a time
  // of their own yet (the newcomer given its place 10 ms ago).
  RoomPressure at_once{1, kRoomWaitedMost, 2112, true};
  ConnectionProgress between(clock), newcomer(clock);
  clock.advance(300ms);
  bring(between, Phase::writing);
  between.wait_request();
  clock.advance(10ms);
  bring(newcomer, Phase::waiting);
  clock.advance(10ms);
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  newcomer.watch_socket(ends[0]);
  std::vector<const ConnectionProgress*> held = {&between, &newcomer};
  RoomPressure waits = at_once;
  waits.at_once = false;
  ASSERT_EQ(room_choose(held, clock.now(), waits).victim, std::nullopt) << "none past its own time";
  EXPECT_EQ(room_choose(held, clock.now(), at_once).victim, std::optional<std::size_t>(1))
      << "silent, nothing unread: it goes first";
  const char request[] = "GET /health HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::write(ends[1], request, sizeof(request) - 1), ssize_t(sizeof(request) - 1));
  RoomChoice got = room_choose(held, clock.now(), at_once);
  EXPECT_EQ(got.victim, std::optional<std::size_t>(0)) << "its request waits unread: the one between requests goes";
  held[0] = nullptr;
  EXPECT_EQ(room_choose(held, clock.now(), at_once).victim, std::nullopt) << "nothing else: it stays";
  newcomer.watch_socket(-1);
  ::close(ends[0]);
  ::close(ends[1]);
}

// A body's pace is in bytes a second from its first byte, each request's
// own: a body paced a byte every 0.8 s, or one with 99 bytes in and its
// last to come 9.5 s later, falls below it; one moving at the pace never.
TEST(ListenerRoom, ABodysPaceIsBytesASecondFromItsFirstByte) {
  ManualClock clock;
  ConnectionProgress paced(clock), nearly(clock), steady(clock);
  for (auto* c : {&paced, &nearly, &steady}) {
    c->wait_request();
    c->got_bytes(100);
    c->got_head(100, 100);
  }
  paced.got_bytes(1);
  nearly.got_bytes(99);
  steady.got_bytes(16);
  const std::vector<const ConnectionProgress*> all = {&paced, &nearly, &steady};
  for (int i = 0; i < 12; ++i) {
    clock.advance(800ms);
    paced.got_bytes(1);
    steady.got_bytes(13);
    if (clock.now() - paced.began() < kRoomGrace) continue;
    const RoomChoice got = room_choose(all, clock.now());
    ASSERT_TRUE(got.victim);
    EXPECT_NE(*got.victim, 2u) << "the steady one moves";
    if (clock.now() - nearly.began() < std::chrono::duration<double>(99 / kRoomBodyRate)) {
      EXPECT_EQ(*got.victim, 0u) << "the paced one: " << paced.body_received() << " bytes";
      EXPECT_EQ(got.why, RoomVictim::slowest);
    }
  }
  // 9.6 s on: the nearly done one is below the pace too.
  const RoomChoice got = room_choose(all, clock.now());
  EXPECT_EQ(got.victim, std::optional<std::size_t>(0));
  EXPECT_LT(nearly.body_slow_at(), clock.now());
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
  EXPECT_EQ(room_choose(one, clock.now()).victim, std::nullopt) << "100 bytes in 2 s: it moves";
  EXPECT_EQ(c.body_received(), 100u);
  c.work();
  c.write();
  EXPECT_FALSE(freed.try_take());
  ASSERT_TRUE(c.wait_request());
  EXPECT_TRUE(freed.try_take()) << "between two requests";
  clock.advance(room_idle_time({}));
  EXPECT_EQ(room_choose(one, clock.now()).victim, std::optional<std::size_t>(0));
  c.got_bytes(10);
  c.work();
  EXPECT_EQ(room_choose(one, clock.now()).victim, std::nullopt) << "being handled";
  c.keep();
  EXPECT_EQ(room_choose(one, clock.now()).victim, std::nullopt);
  ASSERT_TRUE(c.end());
  EXPECT_TRUE(freed.try_take()) << "an upgraded socket ending";
  EXPECT_EQ(room_choose(one, clock.now()).victim, std::optional<std::size_t>(0));
}

// What a newcomer's socket holds decides whether it is answered at once:
// only a whole request, head and body, within kRoomWholeRequest; what
// stays on the socket is still there for the connection to read.
TEST(ListenerRoom, AWholeRequestWaitingIsToldFromOneHeldUnfinished) {
  const std::string body(400, 'a');
  const std::string post = "POST /twilio/status HTTP/1.1\r\nHost: h\r\nContent-Length: 400\r\n\r\n";
  const struct {
    const char* what;
    std::string sent;
    bool whole;
  } cases[] = {
      {"nothing", "", false},
      {"a GET", "GET /health HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", true},
      {"a head one byte short", "GET /health HTTP/1.1\r\nHost: h\r\n\r", false},
      {"a form and all its body", post + body, true},
      {"a form and all but one byte of its body", post + body.substr(1), false},
      {"a form and half its body", post + body.substr(200), false},
      {"a form's head alone", post, false},
      {"a chunked body ended", "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       true},
      {"a chunked body not ended", "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
       false},
      {"a body past the bound", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                                    std::to_string(kRoomWholeRequest) + "\r\n\r\n" +
                                    std::string(kRoomWholeRequest, 'b'),
       false},
      {"not a request", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    if (!c.sent.empty()) ASSERT_EQ(::send(fds[1], c.sent.data(), c.sent.size(), 0), ssize_t(c.sent.size()));
    EXPECT_EQ(room_whole_request_waits(fds[0]), c.whole) << c.what;
    // Looked at, not taken: the connection reads all of it.
    std::string left(c.sent.size() + 1, '\0');
    const ssize_t n = ::recv(fds[0], left.data(), left.size(), MSG_DONTWAIT);
    EXPECT_EQ(std::max<ssize_t>(n, 0), ssize_t(c.sent.size())) << c.what;
    ::close(fds[0]);
    ::close(fds[1]);
  }
  EXPECT_FALSE(room_whole_request_waits(-1));
}

}  // namespace
}  // namespace corvane::runtime
