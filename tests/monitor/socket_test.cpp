// The monitor socket through the local server, driven by a websocket
// client of its own (tests/peers/monitor_listen.py on Debian's
// python3-websockets).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/peer_run.hpp"
#include "engine/monitor/monitor.hpp"
#include "common/local_server_world.hpp"
#include "server/page_origin.hpp"
#include "server/monitor_socket.hpp"

namespace corvane::server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// One run of the monitor listener (tests/peers/monitor_listen.py).
struct Client : testing::PeerRun {
  // The script starts on construction, so a test can wait for it to join and send frames before it
  // asks for result().
  explicit Client(const std::string& args) : testing::PeerRun("monitor_listen.py", args) {}
};

// Polls for at most 10 s and returns false when the time is up, so callers have to assert the
// result.
template <typename F>
bool wait_for(F ready) {
  return testing::wait_until(ready, 10s);
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  // The bytes are read as unsigned: a negative char, such as 0xFE where char is signed, would give
  // an index outside digits. 0xFE becomes "fe".
  for (unsigned char c : bytes) {
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

struct SocketFixture : ::testing::Test {
  void SetUp() override {
    // The monitor is put in place before the server starts, so the socket redeems its tokens from
    // the same monitor the tests issue them from.
    world.state->engine.monitor = monitor;
    port = world.start();
    ASSERT_NE(port, 0) << world.status().error.value_or("");
  }
  std::string url(const std::string& token, const std::string& path = kMonitorPath) {
    // The single quotes are part of the text: the URL goes into the client's argument string next
    // to options such as --max-frames, and must stay one argument.
    return "'ws://127.0.0.1:" + std::to_string(port) + path + "?token=" + token + "'";
  }
  // One caller frame of 320 samples with as much agent audio; returns the
  // frame's bytes as the listener must receive them.
  std::string send_frame(engine::MonitorTap& tap, int k) {
    // Call it only once a listener has joined; before that the tap keeps no agent audio and the
    // frame would differ from the expected bytes.
    std::vector<std::int16_t> caller(320), agent(320);
    std::string expected;
    for (int i = 0; i < 320; ++i) {
      caller[i] = std::int16_t(k * 1000 + i);
      // The agent's samples are the caller's negated, so swapped channels show up: k = 1, i = 2
      // gives 1002 on the left and -1002 on the right.
      agent[i] = std::int16_t(-(k * 1000 + i));
      for (std::int16_t v : {caller[i], agent[i]}) {
        expected.push_back(char(std::uint16_t(v) & 0xFF));
        expected.push_back(char(std::uint16_t(v) >> 8));
      }
    }
    // The agent goes first: the caller frame pairs with what is already queued, and the other way
    // round the right side would be 0.
    engine::monitor_agent_audio(tap, agent);
    engine::monitor_caller_frame(tap, caller, clock.now());
    return hex(expected);
  }

  // Moved by hand, so a token doesn't age while the client process is starting.
  runtime::ManualClock clock;
  std::shared_ptr<engine::CallMonitor> monitor = std::make_shared<engine::CallMonitor>(clock);
  testing::LocalServerWorld world;
  std::uint16_t port = 0;
};

using MonitorSocket = SocketFixture;

TEST_F(MonitorSocket, ReadyThenFramesThenEndedAndACloseFrame) {
  auto tap = monitor->monitor_register("CA-mon-1");
  Client client(url(*monitor->monitor_listen_token("CA-mon-1")));
  // A frame sent before the client has redeemed its token would reach nobody, and the count below
  // would fall short.
  ASSERT_TRUE(wait_for([&] { return tap->hub().has_listeners(); }));
  std::vector<std::string> sent;
  for (int k = 0; k < 5; ++k) sent.push_back(send_frame(*tap, k));
  engine::monitor_tap_end(*tap, CallStatus::resolved);
  tap.reset();

  json got = client.result();
  // The ready message, five frames and the end.
  ASSERT_EQ(got["messages"].size(), 7u) << got.dump();
  EXPECT_EQ(got["messages"][0]["text"], R"({"type":"ready","call_id":"CA-mon-1","sample_rate":16000,"channels":2})");
  for (int k = 0; k < 5; ++k) {
    const std::string frame = got["messages"][k + 1]["binary"];
    // Two hex digits for each of the 4 bytes in 320 sample pairs, 2560 characters.
    EXPECT_EQ(frame.size(), 2u * 4 * 320);
    EXPECT_EQ(frame, sent[k]) << k;
  }
  EXPECT_EQ(got["messages"][6]["text"], R"({"type":"ended","status":"resolved"})");
  // The websocket code for a normal close.
  EXPECT_EQ(got["close_code"], 1000);
}

TEST_F(MonitorSocket, TapDroppedWithoutAnEndSendsHangup) {
  auto tap = monitor->monitor_register("CA-mon-2");
  Client client(url(*monitor->monitor_listen_token("CA-mon-2")));
  ASSERT_TRUE(wait_for([&] { return tap->hub().has_listeners(); }));
  // With no monitor_tap_end before it, the reset itself has to produce the end message.
  tap.reset();
  json got = client.result();
  ASSERT_EQ(got["messages"].size(), 2u) << got.dump();
  EXPECT_EQ(got["messages"][1]["text"], R"({"type":"ended","status":"hangup"})");
  EXPECT_EQ(got["close_code"], 1000);
}

TEST_F(MonitorSocket, BadTokensGet401WithoutUpgradeAndOtherPaths404) {
  auto tap = monitor->monitor_register("CA-mon-3");
  auto used = *monitor->monitor_listen_token("CA-mon-3");
  // Redeemed here directly, so the server meets a token that has already been used.
  ASSERT_TRUE(monitor->monitor_redeem(used));
  auto expired = *monitor->monitor_listen_token("CA-mon-3");
  // Brings the second token to exactly 30 s, the age at which it stops working. The tap stays
  // alive, so the refusals aren't due to an ended call.
  clock.advance(30s);
  for (const std::string& token : {used, expired, std::string("nu-exista"), std::string()}) {
    json got = Client("--http " + url(token)).result();
    EXPECT_EQ(got["status"], 401) << token;
    EXPECT_EQ(got["body"], "Token de ascultare invalid, expirat sau deja folosit.") << token;
    EXPECT_TRUE(got["upgrade"].is_null()) << token;
  }
  // Issued after the clock was moved, so only the path can be the reason for the refusal.
  auto good = *monitor->monitor_listen_token("CA-mon-3");
  json other = Client("--http " + url(good, "/local/elsewhere")).result();
  EXPECT_EQ(other["status"], 404);
  EXPECT_TRUE(monitor->monitor_redeem(good)) << "a 404 leaves the token alone";
}

// A page of another site that got hold of a genuine token is refused
// before the token is looked at; the interface's own page is let in (as
// every other case here lets in a program that names no page).
TEST_F(MonitorSocket, AGenuineTokenFromAForeignOriginGets403AndStaysUnused) {
  server_page_origin_set("http://127.0.0.1:4999");
  auto tap = monitor->monitor_register("CA-mon-5");
  const std::string token = *monitor->monitor_listen_token("CA-mon-5");
  // The port alone makes an origin foreign: 4998 is refused although the host matches the page at
  // 4999.
  for (const std::string origin : {"http://evil.example", "http://127.0.0.1:4998", "null", "corvane://app"}) {
    json got = Client("--http " + url(token) + " --origin '" + origin + "'").result();
    EXPECT_EQ(got["status"], 403) << origin;
    EXPECT_TRUE(got["upgrade"].is_null()) << origin;
  }
  EXPECT_FALSE(tap->hub().has_listeners());
  // The same token as in the refused requests; it can work here only if none of them redeemed it.
  Client page(url(token) + " --origin 'http://127.0.0.1:4999' --max-frames 1");
  ASSERT_TRUE(wait_for([&] { return tap->hub().has_listeners(); })) << "the refusals left the token unused";
  send_frame(*tap, 0);
  json got = page.result();
  // The ready message and the one frame after which the client leaves.
  ASSERT_EQ(got["messages"].size(), 2u) << got.dump().substr(0, 300);
}

TEST_F(MonitorSocket, TwoListenersEachGetEveryFrameAndOneLeavingLeavesTheOther) {
  auto tap = monitor->monitor_register("CA-mon-4");
  Client first(url(*monitor->monitor_listen_token("CA-mon-4")));
  Client second(url(*monitor->monitor_listen_token("CA-mon-4")) + " --max-frames 3");
  // Both must be in before the first frame, since the checks below expect each of them to have
  // frames 0 to 2.
  ASSERT_TRUE(wait_for([&] { return tap->hub().listener_count() == 2; }));
  std::vector<std::string> sent;
  for (int k = 0; k < 3; ++k) sent.push_back(send_frame(*tap, k));
  json left = second.result();  // it closes after three frames
  // The hub lets it go at a frame after its socket has ended. A frame every
  // 200 ms for 10 s at most: no more than 50 meanwhile, so the remaining
  // listener's queue (100) never overflows however slowly it reads.
  int k = 3;
  testing::wait_until(
      [&] {
        if (tap->hub().listener_count() != 2) return true;
        // Recorded in sent even while waiting, because the first listener receives these frames
        // too and is compared with the whole list.
        sent.push_back(send_frame(*tap, k++));
        return false;
      },
      10s, 200ms);
  ASSERT_EQ(tap->hub().listener_count(), 1u);
  // Sent after the removal, to show that the remaining listener is still served.
  for (int i = 0; i < 3; ++i) sent.push_back(send_frame(*tap, k++));
  engine::monitor_tap_end(*tap, CallStatus::transferred);
  tap.reset();

  json got = first.result();
  // Every frame sent, plus the ready message before and the end after them; hence the i + 1 below.
  ASSERT_EQ(got["messages"].size(), sent.size() + 2) << got.dump().substr(0, 400);
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got["messages"][i + 1]["binary"], sent[i]) << i;
  EXPECT_EQ(got["messages"].back()["text"], R"({"type":"ended","status":"transferred"})");
  // At least the ready message and three frames; more may have been on the way when it closed.
  ASSERT_GE(left["messages"].size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(left["messages"][i + 1]["binary"], sent[i]) << i;
}

}  // namespace
}  // namespace corvane::server
