// The call monitor: fan-out, listen tokens, frames from the session's tap,
// and the end of a monitored call.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "engine/monitor/monitor.hpp"

namespace corvane::engine {
namespace {

using namespace std::chrono_literals;
using runtime::RecvStatus;

// Drives the call monitor without a server, on one thread and with a hand-moved clock. A tap
// registered for a call owns the sending side: caller and agent audio go in, are paired into
// stereo frames, and the hub copies each message to the bounded queue of every listener. A
// listener comes from redeeming a token issued for the call, and drain shows what its queue holds.
// Resetting the tap ends the call: listeners get an end message, their queues close, and the hub
// and the call's tokens go.
MonitorMessage audio(std::string bytes) {
  return MonitorMessage{MonitorMessage::StereoAudio{std::make_shared<const std::string>(std::move(bytes))}};
}

// What a listener has received so far: frames as byte strings, "ended:N" for
// an end, and "|" when its queue has ended.
std::vector<std::string> drain(runtime::Receiver<MonitorMessage>& rx) {
  std::vector<std::string> got;
  for (;;) {
    // Doesn't wait, so drain shows what was queued before it was called; it has to come after the
    // broadcasts it checks.
    auto r = rx.try_recv();
    if (r.status == RecvStatus::ended) {
      got.push_back("|");
      return got;
    }
    if (r.status != RecvStatus::item) return got;
    if (auto* a = std::get_if<MonitorMessage::StereoAudio>(&r.item->body)) {
      got.push_back(*a->bytes);
    } else {
      // The status is written as its enum number, so the expected strings depend on the order of
      // CallStatus.
      got.push_back("ended:" + std::to_string(int(std::get<MonitorMessage::Ended>(r.item->body).status)));
    }
  }
}

std::string le16(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) {
    // Through 16 unsigned bits, so that the shift yields the plain high byte: -2 becomes 0xFFFE
    // and is stored as FE FF.
    auto u = std::uint16_t(std::int16_t(v));
    s.push_back(char(u & 0xFF));
    s.push_back(char(u >> 8));
  }
  return s;
}

TEST(MonitorBroadcast, NoListenerCountsNothing) {
  MonitorHub hub("c1");
  monitor_broadcast(hub, audio("ab"));
  EXPECT_FALSE(hub.has_listeners());
  // A message nobody was there to get isn't a dropped one.
  EXPECT_EQ(hub.dropped(), 0u);
}

TEST(MonitorBroadcast, ClosedListenerIsRemovedOthersKeepReceiving) {
  MonitorHub hub("c1");
  auto [tx1, rx1] = runtime::bounded_channel<MonitorMessage>(10);
  auto [tx2, rx2] = runtime::bounded_channel<MonitorMessage>(10);
  auto [tx3, rx3] = runtime::bounded_channel<MonitorMessage>(10);
  hub.add_listener(std::move(tx1));
  hub.add_listener(std::move(tx2));
  hub.add_listener(std::move(tx3));
  { auto gone = std::move(rx2); }
  // A closed queue is noticed only when a broadcast tries to send to it, so the count falls from 3
  // to 2 here and not when rx2 went.
  monitor_broadcast(hub, audio("x"));
  EXPECT_EQ(hub.listener_count(), 2u);
  EXPECT_TRUE(hub.has_listeners());
  monitor_broadcast(hub, audio("y"));
  EXPECT_EQ(drain(rx1), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(drain(rx3), (std::vector<std::string>{"x", "y"}));
  // Removing a closed listener doesn't count as a drop; the counter is for full queues.
  EXPECT_EQ(hub.dropped(), 0u);
  // The last one going leaves the hub without listeners.
  { auto a = std::move(rx1), b = std::move(rx3); }
  monitor_broadcast(hub, audio("z"));
  EXPECT_FALSE(hub.has_listeners());
  EXPECT_EQ(hub.listener_count(), 0u);
}

TEST(MonitorBroadcast, FullListenerMissesOneMessageAndGetsTheNextOnceThereIsRoom) {
  MonitorHub hub("c1");
  // Room for one message: "1" fills the queue, "2" is lost for this listener alone, and "3" fits
  // again after the drain.
  auto [slow_tx, slow] = runtime::bounded_channel<MonitorMessage>(1);
  auto [fast_tx, fast] = runtime::bounded_channel<MonitorMessage>(10);
  hub.add_listener(std::move(slow_tx));
  hub.add_listener(std::move(fast_tx));
  monitor_broadcast(hub, audio("1"));
  monitor_broadcast(hub, audio("2"));  // the slow queue is full
  EXPECT_EQ(hub.dropped(), 1u);
  // Being full, unlike being closed, doesn't cost a listener its place.
  EXPECT_EQ(hub.listener_count(), 2u);
  EXPECT_EQ(drain(slow), std::vector<std::string>{"1"});
  monitor_broadcast(hub, audio("3"));
  EXPECT_EQ(drain(slow), std::vector<std::string>{"3"});
  EXPECT_EQ(drain(fast), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(hub.dropped(), 1u);
}

TEST(MonitorBroadcast, AudioCopiesShareOneBuffer) {
  MonitorHub hub("c1");
  auto [tx1, rx1] = runtime::bounded_channel<MonitorMessage>(4);
  auto [tx2, rx2] = runtime::bounded_channel<MonitorMessage>(4);
  hub.add_listener(std::move(tx1));
  hub.add_listener(std::move(tx2));
  monitor_broadcast(hub, audio("frame"));
  auto a = rx1.try_recv();
  auto b = rx2.try_recv();
  ASSERT_TRUE(a.has_item() && b.has_item());
  // The pointers are compared, not the bytes: listeners share one immutable buffer, so a further
  // listener costs no copy of the audio.
  EXPECT_EQ(std::get<MonitorMessage::StereoAudio>(a.item->body).bytes.get(),
            std::get<MonitorMessage::StereoAudio>(b.item->body).bytes.get());
}

struct MonitorFixture : ::testing::Test {
  // Declared before monitor because members are initialised in order and the monitor is built with
  // this clock.
  runtime::ManualClock clock;
  std::shared_ptr<CallMonitor> monitor = std::make_shared<CallMonitor>(clock);
};

using MonitorTokens = MonitorFixture;

TEST_F(MonitorTokens, FortyCharactersHexThenBase62) {
  auto tap = monitor->monitor_register("CA1");
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto token = monitor->monitor_listen_token("CA1");
    ASSERT_TRUE(token);
    ASSERT_EQ(token->size(), 40u);
    EXPECT_EQ(token->substr(0, 32).find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    EXPECT_EQ(token->substr(32).find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
              std::string::npos)
        << *token;
    // A UUID without dashes has its version digit after 8 + 4 hex digits, at index 12; 4 stands
    // for a random UUID.
    EXPECT_EQ((*token)[12], '4') << "the UUID's version digit";
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST_F(MonitorTokens, OneRedemptionEachWithinThirtySeconds) {
  auto tap = monitor->monitor_register("CA1");
  auto first = monitor->monitor_listen_token("CA1");
  auto second = monitor->monitor_listen_token("CA1");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  auto a = monitor->monitor_redeem(*first);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->call_id, "CA1");
  // The listener holds the very hub that the lookup finds, not one of its own.
  EXPECT_EQ(a->hub.get(), monitor->hub_find("CA1").get());
  EXPECT_FALSE(monitor->monitor_redeem(*first)) << "a token serves once";
  auto b = monitor->monitor_redeem(*second);
  ASSERT_TRUE(b);
  EXPECT_EQ(tap->hub().listener_count(), 2u);
  EXPECT_TRUE(tap->hub().has_listeners());
  EXPECT_FALSE(monitor->monitor_redeem(*second));
  EXPECT_FALSE(monitor->monitor_redeem("unknown"));

  // Both are issued at the same instant; the names tell at what age each is tried.
  auto at29 = monitor->monitor_listen_token("CA1");
  auto at30 = monitor->monitor_listen_token("CA1");
  // The limit is exclusive: at 29.999 s a token still works, at exactly 30 s it no longer does.
  clock.advance(29s + 999ms);
  EXPECT_TRUE(monitor->monitor_redeem(*at29));
  clock.advance(1ms);
  EXPECT_FALSE(monitor->monitor_redeem(*at30)) << "30 s after issue";
  EXPECT_EQ(monitor->pending_tickets(), 0u) << "an expired token is gone once tried";
}

TEST_F(MonitorTokens, NoTokenWithoutHubAndOldTicketsArePrunedAtTheNextIssue) {
  EXPECT_FALSE(monitor->monitor_listen_token("test-call")) << "tests never get a hub";
  auto tap = monitor->monitor_register("CA1");
  auto old = monitor->monitor_listen_token("CA1");
  // At 29 s the first ticket is still valid, so the second issue prunes nothing and two are
  // pending.
  clock.advance(29s);
  ASSERT_TRUE(monitor->monitor_listen_token("CA1"));
  EXPECT_EQ(monitor->pending_tickets(), 2u);
  clock.advance(1s);
  // Ages are now 30 s, 1 s and 0 s: issuing the third removes the first, which leaves two again.
  ASSERT_TRUE(monitor->monitor_listen_token("CA1"));
  EXPECT_EQ(monitor->pending_tickets(), 2u) << "the first, now 30 s old, was pruned";
  EXPECT_FALSE(monitor->monitor_redeem(*old));
  tap.reset();
  EXPECT_FALSE(monitor->monitor_listen_token("CA1")) << "the call has ended";
}

TEST_F(MonitorTokens, RedemptionAfterTheCallEndedFails) {
  auto tap = monitor->monitor_register("CA1");
  auto token = monitor->monitor_listen_token("CA1");
  tap.reset();
  // The tickets go with the tap at once, without waiting for a redemption or the next issue.
  EXPECT_EQ(monitor->pending_tickets(), 0u);
  EXPECT_FALSE(monitor->monitor_redeem(*token));
}

using MonitorFrames = MonitorFixture;

TEST_F(MonitorFrames, CallerLeftAgentRightLittleEndianZeroForAMissingSide) {
  auto tap = monitor->monitor_register("CA1");
  // The listener has to exist before the agent audio is handed in, since the tap queues none while
  // nobody listens.
  auto listener = monitor->monitor_redeem(*monitor->monitor_listen_token("CA1"));
  ASSERT_TRUE(listener);
  const std::vector<std::int16_t> agent = {1, -2, 0x1234};
  // Agent audio only waits in the tap; the caller frame sets the length and takes as many agent
  // samples as it needs.
  monitor_agent_audio(*tap, agent);
  const std::vector<std::int16_t> caller = {0x0102, -1, 5, 6};
  monitor_caller_frame(*tap, caller, clock.now());
  auto got = drain(listener->messages);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), 16u);
  // Four caller samples against three of the agent give four pairs of 4 bytes each, 16 in all; the
  // last pair is 6 on the left and 0 on the right.
  EXPECT_EQ(got[0], le16({0x0102, 1, -1, -2, 5, 0x1234, 6, 0}));
  EXPECT_TRUE(tap->agent_audio().empty());
}

TEST_F(MonitorFrames, AgentAudioQueuesOnlyWhileSomeoneListensAndStopsAtTwoMinutes) {
  auto tap = monitor->monitor_register("CA1");
  const std::vector<std::int16_t> block(320, 7);
  monitor_agent_audio(*tap, block);
  EXPECT_TRUE(tap->agent_audio().empty()) << "nobody listens";
  auto listener = monitor->monitor_redeem(*monitor->monitor_listen_token("CA1"));
  const std::vector<std::int16_t> second(16000, 3);
  // 125 blocks of 16000 samples would be 2,000,000; the queue stops at 120 s x 16000 = 1,920,000,
  // so a caller who sends nothing can't make it grow without end.
  for (int i = 0; i < 125; ++i) monitor_agent_audio(*tap, second);  // 125 s without caller frames
  EXPECT_EQ(tap->agent_audio().size(), 1920000u);
  monitor_agent_audio(*tap, block);
  EXPECT_EQ(tap->agent_audio().size(), 1920000u);
}

TEST_F(MonitorFrames, QueuedAgentAudioIsLetGoAtTheFirstCallerFrameWithoutListeners) {
  auto tap = monitor->monitor_register("CA1");
  auto listener = monitor->monitor_redeem(*monitor->monitor_listen_token("CA1"));
  monitor_agent_audio(*tap, std::vector<std::int16_t>(1000, 9));
  { auto gone = std::move(listener->messages); }
  const std::vector<std::int16_t> caller(320, 1);
  // The flag is a hint: one more frame is built for nobody, which finds the
  // listener gone.
  monitor_caller_frame(*tap, caller, clock.now());
  EXPECT_FALSE(tap->hub().has_listeners());
  // The frame built for nobody still took its 320 agent samples: 1000 - 320 = 680.
  EXPECT_EQ(tap->agent_audio().size(), 680u);
  // Now the flag is clear, so this frame empties the queue instead of taking another 320, and a
  // later listener won't hear old speech.
  monitor_caller_frame(*tap, caller, clock.now());
  EXPECT_TRUE(tap->agent_audio().empty());
}

TEST_F(MonitorFrames, SilenceFillKeepsTheAgentAudibleWhenTheCallerSendsNothing) {
  auto tap = monitor->monitor_register("CA1");
  auto listener = monitor->monitor_redeem(*monitor->monitor_listen_token("CA1"));
  // Sets the time of the last write, from which the silence fill measures its gap.
  monitor_caller_frame(*tap, std::vector<std::int16_t>(320, 1), clock.now());
  drain(listener->messages);
  std::vector<std::int16_t> agent(6000);
  // Numbered from 1, so that a sample's value tells its place and can't be mistaken for the filler
  // 0.
  for (std::size_t i = 0; i < agent.size(); ++i) agent[i] = std::int16_t(i + 1);
  monitor_agent_audio(*tap, agent);

  clock.advance(99ms);
  monitor_silence_fill(*tap, clock.now());
  EXPECT_TRUE(drain(listener->messages).empty()) << "less than 100 ms since the last write";
  // The call at 99 ms wrote nothing and left the last write alone, so the gap is 99 + 201 = 300
  // ms, or 300 x 16 = 4800 sample pairs.
  clock.advance(201ms);
  monitor_silence_fill(*tap, clock.now());
  auto got = drain(listener->messages);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), 4u * 4800) << "300 ms of stereo frames";
  EXPECT_EQ(got[0].substr(0, 8), le16({0, 1, 0, 2}));
  EXPECT_EQ(tap->last_write(), clock.now());
  // 6000 queued less 4800 sent.
  EXPECT_EQ(tap->agent_audio().size(), 1200u);

  // Past the end of the queued agent audio both channels carry 0.
  clock.advance(100ms);
  monitor_silence_fill(*tap, clock.now());
  got = drain(listener->messages);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), 4u * 1600);
  // 100 ms make 1600 pairs but only 1200 agent samples are left: pair 1199 carries the last one,
  // 6000, and from pair 1200 on both sides are 0.
  EXPECT_EQ(got[0].substr(4 * 1199, 8), le16({0, 6000, 0, 0}));
  EXPECT_EQ(got[0].substr(4 * 1599), le16({0, 0}));
  // Nothing queued: nothing to fill.
  clock.advance(500ms);
  // A long gap alone isn't enough: without queued agent audio no silent frame is sent.
  monitor_silence_fill(*tap, clock.now());
  EXPECT_TRUE(drain(listener->messages).empty());
}

using MonitorTapClose = MonitorFixture;

TEST_F(MonitorTapClose, EndedWithTheFinalStatusOrHangupThenTheQueueEnds) {
  struct Case {
    std::optional<CallStatus> end;
    std::string expected;
  };
  // Without an explicit end the tap's own end reports number 4, the hangup status; the other cases
  // keep the status they were given.
  for (const Case& c : {Case{std::nullopt, "ended:4"}, Case{CallStatus::resolved, "ended:1"},
                        Case{CallStatus::transferred, "ended:2"}}) {
    // The same id is registered in every round, which works because the reset below has removed
    // the previous hub.
    auto tap = monitor->monitor_register("CA1");
    auto listener = monitor->monitor_redeem(*monitor->monitor_listen_token("CA1"));
    monitor_caller_frame(*tap, std::vector<std::int16_t>(2, 1), clock.now());
    monitor_caller_frame(*tap, std::vector<std::int16_t>(2, 2), clock.now());
    if (c.end) {
      monitor_tap_end(*tap, *c.end);
      monitor_tap_end(*tap, CallStatus::error);  // only the first end counts
    }
    tap.reset();
    // What was queued drains first, then the end, then the queue's end.
    EXPECT_EQ(drain(listener->messages),
              (std::vector<std::string>{le16({1, 0, 1, 0}), le16({2, 0, 2, 0}), c.expected, "|"}));
    EXPECT_FALSE(monitor->hub_find("CA1"));
    // The listener's pointer keeps the hub alive after the call, but the hub no longer counts
    // anyone as listening.
    EXPECT_FALSE(listener->hub->has_listeners());
  }
}

TEST_F(MonitorTapClose, ANewerHubOfTheSameCallStaysAndTicketsOfTheCallGo) {
  auto older = monitor->monitor_register("CA1");
  auto stale = monitor->monitor_listen_token("CA1");
  auto other = monitor->monitor_register("CA2");
  auto other_token = monitor->monitor_listen_token("CA2");
  // Registering the id again replaces the hub in the lookup while the older tap is still alive.
  auto newer = monitor->monitor_register("CA1");
  ASSERT_EQ(monitor->hub_find("CA1").get(), &newer->hub());
  // The older tap may remove only its own hub; dropping whatever is stored under CA1 would cut off
  // the newer one. Tickets are matched by call id instead, so they go whichever tap they were
  // issued under.
  older.reset();
  EXPECT_EQ(monitor->hub_find("CA1").get(), &newer->hub());
  EXPECT_FALSE(monitor->monitor_redeem(*stale)) << "the ended tap took the call's tickets";
  EXPECT_TRUE(monitor->monitor_redeem(*other_token)) << "another call's ticket stays";
  auto fresh = monitor->monitor_listen_token("CA1");
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(monitor->monitor_redeem(*fresh));
}

}  // namespace
}  // namespace corvane::engine
