// The Soniox live stream against the fake: utterances and their texts,
// finish requests answered in order, cancelled audio, pushes that miss the
// connection, the finish limit, keep-alives, reconnection with backoff,
// permanent stops, release, and a stream over wss with the test CA. Every
// wait is on the manual clock behind the HTTP client.
#include <gtest/gtest.h>

#include "common/wait_until.hpp"
#include "json/value.hpp"
#include "providers/soniox/soniox.hpp"
#include "speech_recognition/stt_util.hpp"

namespace corvane {
namespace {

using namespace stt_test;

Result<Transcript> finish(World& w, const std::shared_ptr<SttLiveStream>& s) {
  return run(w.rt, [](std::shared_ptr<SttLiveStream> st) -> Async<Result<Transcript>> {
    auto op = st->finish_utterance();
    co_return co_await std::move(op);
  }(s));
}

// Binary frames the fake got on connection number `n` (1-based among the
// upgrades), counted from its log.
int upgrades(const World& w) { return int(requests_to(w.fake, "/transcribe-websocket")); }

// The fake's connection id of the n-th upgrade.
int conn_of_upgrade(const World& w, int n) {
  int seen = 0;
  for (const auto& r : w.fake.requests())
    if (r["path"] == "/transcribe-websocket" && ++seen == n) return r["conn"].get<int>();
  return -1;
}

// Waits until the n-th connection has its start message and silence frame.
bool connected(const World& w, int n) {
  return eventually([&] {
    int conn = conn_of_upgrade(w, n);
    if (conn < 0) return false;
    auto f = frames(w.fake, conn);
    return f.size() >= 2 && f[1].starts_with("binary:");
  });
}

// The connection got the end of the audio as its last data frame (then
// possibly our close frame) and is gone.
bool ended_with_end_of_audio(const World& w, int conn) {
  return eventually([&] {
    auto f = frames(w.fake, conn);
    if (!f.empty() && f.back() == "close") f.pop_back();
    if (f.empty() || f.back() != "text:") return false;
    for (const auto& l : w.fake.log())
      if (l.value("conn", -1) == conn && l.value("closed", false)) return true;
    return false;
  });
}

struct Live : ::testing::Test {
  explicit Live(njson settings = njson::object()) : w(fake_with({"soniox"}, {{"soniox", settings}})) {}
  World w;
  log::Capture cap;
  std::shared_ptr<SttLiveStream> open(std::uint32_t rate = 16000, TranscribeOptions options = {}) {
    return soniox_open_stream(w.endpoint(), w.rt.io(), options, rate);
  }
};

TEST_F(Live, StartsEachConnectionWithTheStartMessageAndSilence) {
  struct Case {
    std::uint32_t rate;
    std::uint32_t stream_rate;
    int silence;
  };
  for (const Case c : {Case{8000, 8000, 1600}, Case{16000, 16000, 3200}, Case{24000, 16000, 3200},
                       Case{48000, 16000, 3200}}) {
    SCOPED_TRACE(c.rate);
    const int n = upgrades(w) + 1;
    TranscribeOptions o;
    o.language = "ro-RO";
    auto s = open(c.rate, o);
    ASSERT_TRUE(connected(w, n));
    auto f = frames(w.fake, conn_of_upgrade(w, n));
    EXPECT_EQ(f[0], "text:" + json::dump(soniox_stream_config(o, c.stream_rate)));
    EXPECT_EQ(f[1], "binary:" + std::to_string(c.silence));
    EXPECT_EQ(w.fake.requests().back()["headers"]["authorization"], "Bearer test-key");
    // 20 ms at the input rate arrive as 20 ms at the stream rate.
    s->push_audio(tone(c.rate / 50, c.rate));
    auto t = finish(w, s);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->text, fmt::format("heard {} bytes at {} Hz", c.silence + c.stream_rate / 25, c.stream_rate));
    EXPECT_EQ(t->duration_ms, 20u);
  }
}

TEST_F(Live, BackToBackFinishesGetTheirOwnTextsInOrder) {
  auto s = open();
  ASSERT_TRUE(connected(w, 1));
  s->push_audio(tone(1600));
  auto first = s->finish_utterance();  // decided now: its finalize goes before the next audio
  s->push_audio(tone(4000));
  s->push_audio(tone(4000));
  auto second = s->finish_utterance();
  auto a = run(w.rt, std::move(first));
  auto b = run(w.rt, std::move(second));
  ASSERT_TRUE(a) << a.error().message;
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(a->text, "heard 6400 bytes at 16000 Hz");  // with the silence frame
  EXPECT_EQ(b->text, "heard 16000 bytes at 16000 Hz");
  EXPECT_EQ(a->duration_ms, 100u);
  EXPECT_EQ(b->duration_ms, 500u);
  auto f = frames(w.fake, conn_of_upgrade(w, 1));
  EXPECT_EQ(std::count(f.begin(), f.end(), R"(text:{"type":"finalize"})"), 2);
}

TEST_F(Live, ACancelledUtteranceLeaksNothingIntoTheNext) {
  auto s = open();
  ASSERT_TRUE(connected(w, 1));
  s->push_audio(tone(1000));
  s->cancel_utterance();
  s->push_audio(tone(2000));
  auto t = finish(w, s);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->text, "heard 4000 bytes at 16000 Hz");
  EXPECT_EQ(t->duration_ms, 125u);
  // A cancel without samples sends nothing; a finish without samples fails.
  s->cancel_utterance();
  LangScope en(UiLanguage::En);
  s->push_audio({});
  auto none = finish(w, s);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "provider");
  EXPECT_EQ(none.error().message, "No turn was sent to the Soniox stream.");
  auto f = frames(w.fake, conn_of_upgrade(w, 1));
  EXPECT_EQ(std::count(f.begin(), f.end(), R"(text:{"type":"finalize"})"), 2);
}

TEST_F(Live, KeepAliveOnlyAfterFiveSecondsWithoutAFrame) {
  auto s = open();
  ASSERT_TRUE(connected(w, 1));
  const int conn = conn_of_upgrade(w, 1);
  auto keepalives = [&] {
    auto f = frames(w.fake, conn);
    return std::count(f.begin(), f.end(), R"(text:{"type":"keepalive"})");
  };
  // Audio every second: none.
  for (int i = 0; i < 8; ++i) {
    s->push_audio(tone(160));
    ASSERT_TRUE(eventually([&] { return int(frames(w.fake, conn).size()) == 3 + i; }));
    ASSERT_TRUE(w.clock.wait_pending(1));
    w.clock.advance(1s);
  }
  ASSERT_TRUE(finish(w, s));
  EXPECT_EQ(keepalives(), 0);
  // Five silent seconds: one, and the next five later. (The finish's own
  // wait is over: the one timer left is the writer's.)
  ASSERT_TRUE(eventually([&] { return w.clock.pending() == 1; }));
  w.clock.advance(4999ms);
  w.clock.advance(1ms);
  ASSERT_TRUE(eventually([&] { return keepalives() == 1; }));
  ASSERT_TRUE(w.clock.wait_pending(1));
  w.clock.advance(5s);
  ASSERT_TRUE(eventually([&] { return keepalives() == 2; }));
}

struct LiveFirstRefused : Live {
  LiveFirstRefused() : Live({{"connections", njson::array({{{"upgrade_status", 503}}})}}) {}
};

TEST_F(LiveFirstRefused, PushesWhileConnectingFailTheirTurnAndTheNextStreams) {
  LangScope en(UiLanguage::En);
  auto s = open();
  ASSERT_TRUE(eventually([&] { return !logged(cap, log::Level::warn, "reîncerc în 250 ms").empty(); }));
  // Pushed while there is no connection: the turn is lost even though the
  // connection opens before its finish.
  s->push_audio(tone(320));
  ASSERT_TRUE(w.clock.wait_pending(1));
  w.clock.advance(250ms);
  ASSERT_TRUE(connected(w, 2));
  s->push_audio(tone(320));
  auto lost = finish(w, s);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().code, "network");
  EXPECT_EQ(lost.error().message, "The streaming connection to Soniox wasn't available for the whole turn.");
  EXPECT_EQ(frames(w.fake, conn_of_upgrade(w, 2)).size(), 2u);  // start and silence only
  s->push_audio(tone(320));
  auto next = finish(w, s);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->text, "heard 3840 bytes at 16000 Hz");
}

struct LiveReconnect : Live {
  LiveReconnect() : Live({{"connections", njson::array({{{"close_on_keepalive", true}}})}}) {}
};

TEST_F(LiveReconnect, ATurnAcrossAReconnectIsLostAndNoneOfItGoesToTheNewConnection) {
  LangScope en(UiLanguage::En);
  auto s = open();
  ASSERT_TRUE(connected(w, 1));
  ASSERT_TRUE(w.clock.wait_pending(1));
  // Nothing sent for 5 s: the keep-alive makes this fake close.
  w.clock.advance(5s);
  ASSERT_TRUE(eventually([&] { return !logged(cap, log::Level::info, "o redeschid").empty(); }));
  s->push_audio(tone(320));  // no connection: interrupted
  ASSERT_TRUE(w.clock.wait_pending(1));
  w.clock.advance(250ms);
  ASSERT_TRUE(connected(w, 2));
  s->push_audio(tone(320));
  auto lost = finish(w, s);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message, "The streaming connection to Soniox wasn't available for the whole turn.");
  EXPECT_EQ(frames(w.fake, conn_of_upgrade(w, 2)).size(), 2u);  // start and silence only
  EXPECT_EQ(logged(cap, log::Level::info, "o redeschid"),
            std::vector<std::string>{"Soniox în flux: conexiunea s-a închis (fără eroare), o redeschid"});
}

struct LiveNoFin : Live {
  LiveNoFin() : Live({{"connections", njson::array({{{"no_fin", true}}})}}) {}
};

TEST_F(LiveNoFin, NoAnswerInOneAndAHalfSecondsTimesOutAndDropsTheConnection) {
  LangScope en(UiLanguage::En);
  auto s = open();
  ASSERT_TRUE(connected(w, 1));
  s->push_audio(tone(320));
  auto waiting = w.rt.spawn([](std::shared_ptr<SttLiveStream> st) -> Async<Result<Transcript>> {
    auto op = st->finish_utterance();
    co_return co_await std::move(op);
  }(s));
  ASSERT_TRUE(w.fake.wait_for([](const njson& l) { return l.value("data", "") == R"({"type":"finalize"})"; }));
  ASSERT_TRUE(w.clock.wait_pending(2));  // the wait and the keep-alive
  w.clock.advance(1499ms);
  EXPECT_FALSE(waiting.is_finished());
  w.clock.advance(1ms);
  auto t = waiting.wait();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code, "timeout");
  EXPECT_EQ(t.error().message, "Soniox didn't finish the turn in time.");
  // The dropped connection ends with the end of the audio and a close; a
  // new one opens after the backoff.
  ASSERT_TRUE(ended_with_end_of_audio(w, conn_of_upgrade(w, 1)));
  ASSERT_TRUE(eventually([&] { return !logged(cap, log::Level::info, "o redeschid").empty(); }));
  ASSERT_TRUE(w.clock.wait_pending(1));
  w.clock.advance(250ms);
  ASSERT_TRUE(connected(w, 2));
  s->push_audio(tone(320));
  auto next = finish(w, s);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->text, "heard 3840 bytes at 16000 Hz");
}

// Drives failed attempts: waits for each retry line and moves the clock by
// the wait it names; the waits in order.
std::vector<int> retry_waits(World& w, log::Capture& cap, std::size_t count) {
  std::vector<int> waits;
  while (waits.size() < count) {
    if (!eventually([&] { return logged(cap, log::Level::warn, "reîncerc în").size() > waits.size(); })) break;
    const std::string line = logged(cap, log::Level::warn, "reîncerc în")[waits.size()];
    const auto at = line.find("reîncerc în ") + std::string("reîncerc în ").size();
    waits.push_back(std::stoi(line.substr(at)));
    if (!w.clock.wait_pending(1)) break;
    w.clock.advance(std::chrono::milliseconds(waits.back()));
  }
  return waits;
}

struct LiveUnavailable : Live {
  LiveUnavailable() : Live({{"upgrade_status", 503}}) {}
};

TEST_F(LiveUnavailable, RetriesWithBackoffUpToEightSeconds) {
  auto s = open();
  EXPECT_EQ(retry_waits(w, cap, 8), (std::vector<int>{250, 500, 1000, 2000, 4000, 8000, 8000, 8000}));
  EXPECT_NE(logged(cap, log::Level::warn, "reîncerc în")[0].find("conectarea a eșuat ([provider_unavailable] "),
            std::string::npos);
}

// Two refused attempts, then a connection that the keep-alive ends after
// the given time up, then refusals again: the wait after the connection
// starts over only when it lived more than 10 s.
struct LiveBackoffReset : Live {
  LiveBackoffReset()
      : Live({{"upgrade_status", 503},
              {"connections", njson::array({{{"upgrade_status", 503}},
                                            {{"upgrade_status", 503}},
                                            {{"close_on_keepalive", true}}})}}) {}

  // The wait named by the first retry line after the connection.
  int wait_after_connection_of(runtime::Duration up) {
    auto s = open();
    EXPECT_EQ(retry_waits(w, cap, 2), (std::vector<int>{250, 500}));
    EXPECT_TRUE(connected(w, 3));
    EXPECT_TRUE(w.clock.wait_pending(1));
    w.clock.advance(up);  // the keep-alive goes out now, and the fake closes
    EXPECT_TRUE(eventually([&] { return !logged(cap, log::Level::info, "o redeschid").empty(); }));
    EXPECT_TRUE(w.clock.wait_pending(1));
    // Move in 250 ms steps until the next attempt fails and names its wait.
    testing::wait_until(
        [&] {
          if (logged(cap, log::Level::warn, "reîncerc în").size() >= 3) return true;
          w.clock.advance(250ms);
          return eventually([&] { return logged(cap, log::Level::warn, "reîncerc în").size() >= 3; }, 200ms);
        },
        20s, std::chrono::microseconds(0));
    auto lines = logged(cap, log::Level::warn, "reîncerc în");
    if (lines.size() < 3) return -1;
    return std::stoi(lines[2].substr(lines[2].find("reîncerc în ") + std::string("reîncerc în ").size()));
  }
};

TEST_F(LiveBackoffReset, AConnectionUpMoreThanTenSecondsStartsTheWaitsOver) {
  EXPECT_EQ(wait_after_connection_of(11s), 500);  // waited 250 ms, then doubled
}

TEST_F(LiveBackoffReset, AShortConnectionContinuesTheWaits) {
  EXPECT_EQ(wait_after_connection_of(5s), 2000);  // waited 1 s, then doubled
}

struct StopCase {
  const char* name;
  njson settings;
  std::string reason;     // after "The Soniox stream is stopped: "
  std::string log_words;  // of the warn line
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

struct LiveStops : ::testing::TestWithParam<StopCase> {};

TEST_P(LiveStops, RefusalsStopTheStreamForGood) {
  LangScope en(UiLanguage::En);
  const StopCase& c = GetParam();
  World w{fake_with({"soniox"}, {{"soniox", c.settings}})};
  log::Capture cap;
  auto s = soniox_open_stream(w.endpoint(), w.rt.io(), {}, 16000);
  ASSERT_TRUE(eventually([&] { return !logged(cap, log::Level::warn, c.log_words).empty(); }));
  const int attempts = upgrades(w);
  s->push_audio(tone(320));
  auto t = finish(w, s);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code, "network");
  EXPECT_TRUE(t.error().message.starts_with("The Soniox stream is stopped: " + c.reason)) << t.error().message;
  s->push_audio(tone(320));
  EXPECT_EQ(finish(w, s).error().message, t.error().message);
  // Nothing more is tried.
  w.clock.advance(60s);
  EXPECT_EQ(upgrades(w), attempts);
}

INSTANTIATE_TEST_SUITE_P(
    Soniox, LiveStops,
    ::testing::Values(
        StopCase{"upgrade_401", {{"upgrade_status", 401}}, "Soniox", "; replicile trec pe calea pe replică"},
        StopCase{"error_401", {{"error_code", 401}}, "error 401", "oprit după eroarea 401"},
        StopCase{"silent_close_and_refused_key",
                 {{"close_silently", true}, {"models_status", 401}},
                 "Soniox",
                 "iar API-ul respinge cheia ([unauthorized]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LiveRecovers, ServiceErrorsAndASilentCloseWithAGoodKeyReconnect) {
  struct Case {
    njson first;
    std::string info;
  };
  const Case cases[] = {
      {{{"error_code", 503}}, "Soniox în flux: conexiunea s-a închis (eroare 503), o redeschid"},
      {{{"error_code", 408}}, "Soniox în flux: conexiunea s-a închis (eroare 408), o redeschid"},
      {{{"close_silently", true}}, "Soniox în flux: conexiunea s-a închis (fără eroare), o redeschid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    World w{fake_with({"soniox"}, {{"soniox", {{"connections", njson::array({c.first})}}}})};
    log::Capture cap;
    auto s = soniox_open_stream(w.endpoint(), w.rt.io(), {}, 16000);
    ASSERT_TRUE(eventually([&] { return !logged(cap, log::Level::info, "o redeschid").empty(); }));
    EXPECT_EQ(logged(cap, log::Level::info, "o redeschid"), std::vector<std::string>{c.info});
    // The closed connection's writer can still hold its keep-alive wait when
    // the stream parks on its 250 ms back-off, so the clock moves in 250 ms
    // steps until the second connection is up (a few steps at most, far
    // below the connect limit).
    bool parked = true;
    const bool reopened = testing::wait_until(
        [&] {
          parked = w.clock.wait_pending(1);
          if (!parked) return true;
          w.clock.advance(250ms);
          return eventually([&] { return conn_of_upgrade(w, 2) >= 0; }, 1s);
        },
        20s, std::chrono::microseconds(0));
    ASSERT_TRUE(parked);
    ASSERT_TRUE(reopened);
    ASSERT_TRUE(connected(w, 2));
    s->push_audio(tone(320));
    auto t = finish(w, s);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->text, "heard 3840 bytes at 16000 Hz");
  }
}

TEST_F(Live, ReleaseClosesTheConnectionAndEndsTheTask) {
  auto s = open();
  ASSERT_TRUE(connected(w, 1));
  s->push_audio(tone(320));
  s.reset();
  ASSERT_TRUE(ended_with_end_of_audio(w, conn_of_upgrade(w, 1)));
  w.clock.advance(60s);
  EXPECT_EQ(upgrades(w), 1);
  EXPECT_TRUE(logged(cap, log::Level::info, "o redeschid").empty());
}

TEST(LiveTls, AStreamOverWssWithTheTestAuthority) {
  World w{fake_with({"soniox"}, njson::object(), njson::array(), true)};
  ASSERT_TRUE(w.fake.base().starts_with("https://localhost:"));
  auto s = soniox_open_stream(w.endpoint(), w.rt.io(), {}, 16000);
  ASSERT_TRUE(connected(w, 1));
  EXPECT_EQ(w.fake.requests().at(0)["sni"], "localhost");
  s->push_audio(tone(16000));
  auto t = finish(w, s);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->text, "heard 35200 bytes at 16000 Hz");
  EXPECT_EQ(t->duration_ms, 1000u);
}

}  // namespace
}  // namespace corvane
