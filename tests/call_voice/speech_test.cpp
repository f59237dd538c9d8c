// Speech synthesis with fallback on a hand-moved clock: time limits only
// while a reserve remains, the hold window, restarts on the reserve and the
// conversion to 16 kHz.
#include <gtest/gtest.h>

#include "engine/session/speech.hpp"
#include "lib/log.hpp"
#include "support/gated_speech.hpp"

namespace corvane::engine {
namespace {

using namespace testing_speech;

struct SpeechWorld {
  runtime::ManualClock clock;
  runtime::Runtime rt{runtime::RuntimeOptions{2, 2, &clock}};
  std::shared_ptr<GatedTts> primary = std::make_shared<GatedTts>("primary");
  std::shared_ptr<GatedTts> reserve = std::make_shared<GatedTts>("reserve");
  std::mutex mu;
  std::vector<AudioChunk> heard;

  std::shared_ptr<TtsFallbackChain> chain(bool with_reserve = true) {
    std::vector<std::shared_ptr<TextToSpeech>> links{primary};
    if (with_reserve) links.push_back(reserve);
    return chain_of<TextToSpeech>(rt, PipelineStage::tts, links);
  }
  AudioSink sink() {
    return [this](AudioChunk c) {
      std::lock_guard lock(mu);
      heard.push_back(std::move(c));
    };
  }
  std::vector<AudioChunk> chunks() {
    std::lock_guard lock(mu);
    return heard;
  }
  runtime::JoinHandle<Result<LinkIdentity>> speak(std::shared_ptr<TtsFallbackChain> c,
                                                  std::optional<runtime::TimePoint> deadline = std::nullopt) {
    SynthesisOptions o;
    o.language = "ro-RO";
    return rt.spawn(speak_with_fallback(std::move(c), "Bună ziua.", o, deadline, sink()));
  }
};

std::size_t info_lines(const log::Capture& cap, std::string_view text) {
  std::size_t n = 0;
  for (const auto& r : cap.records())
    if (r.level == log::Level::info && r.text == text) ++n;
  return n;
}

constexpr std::string_view kRestartLine = "voce: propoziția începuse să se audă; se reia întreagă pe rezervă";

TEST(SpeakWithFallback, PrimaryAnsweringAfterFourSecondsGivesWayToTheReserve) {
  SpeechWorld w;
  auto task = w.speak(w.chain());
  w.primary->call(0);
  ASSERT_TRUE(w.clock.wait_pending(1));
  w.clock.advance(4500ms);
  w.reserve->call(0).complete({chunk(320)});
  auto r = task.wait();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value().provider, "reserve");
  ASSERT_EQ(w.chunks().size(), 1u);
  // The primary's late answer goes nowhere.
  w.primary->call(0).complete({chunk(320)});
  EXPECT_EQ(w.chunks().size(), 1u);
  EXPECT_EQ(w.reserve->call(0).options.language, std::optional<std::string>("ro-RO"));
  EXPECT_EQ(w.reserve->call(0).options.sample_rate, 16000u);
}

TEST(SpeakWithFallback, StallMidSentenceRestartsTheWholeSentenceOnTheReserve) {
  SpeechWorld w;
  log::Capture cap;
  auto task = w.speak(w.chain());
  auto feed = w.primary->call(0).stream({chunk(320, 16000, 7)});
  ASSERT_TRUE(eventually([&] { return w.chunks().size() == 1; }));
  ASSERT_TRUE(w.clock.wait_pending(1));
  w.clock.advance(4s);
  w.reserve->call(0).complete({chunk(640, 16000, 9)});
  auto r = task.wait();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().provider, "reserve");
  auto got = w.chunks();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].samples[0], 7);  // what was already heard stays heard
  EXPECT_EQ(got[1].samples.size(), 640u);
  EXPECT_EQ(info_lines(cap, kRestartLine), 1u);
  EXPECT_EQ(w.reserve->call(0).text, "Bună ziua.");
}

TEST(SpeakWithFallback, FailureInsideTheHoldWindowSwitchesSilently) {
  SpeechWorld w;
  log::Capture cap;
  auto task = w.speak(w.chain(), w.clock.now() + 2s);
  w.primary->call(0).complete({chunk(320, 16000, 7), app_error_new("provider", "Broke.")});
  w.reserve->call(0).complete({chunk(320, 16000, 9), chunk(0)});
  auto r = task.wait();
  ASSERT_TRUE(r.ok());
  auto got = w.chunks();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].samples[0], 9);
  EXPECT_EQ(info_lines(cap, kRestartLine), 0u);
}

TEST(SpeakWithFallback, HeldAudioIsReleasedWhenTheHoldEnds) {
  SpeechWorld w;
  auto task = w.speak(w.chain(), w.clock.now() + 1300ms);
  auto feed = w.primary->call(0).stream({chunk(320)});
  ASSERT_TRUE(w.clock.wait_pending(1));
  EXPECT_TRUE(w.chunks().empty());
  w.clock.advance(1s);  // the hold ends 300 ms before the deadline
  ASSERT_TRUE(eventually([&] { return w.chunks().size() == 1; }));
  feed.try_send(chunk(160));
  feed.close();
  ASSERT_TRUE(task.wait().ok());
  EXPECT_EQ(w.chunks().size(), 2u);
}

TEST(SpeakWithFallback, BothLinksFailingReportThePrimarysError) {
  SpeechWorld w;
  auto task = w.speak(w.chain());
  w.primary->call(0).fail(app_error_new("auth", "Cheia primară e greșită."));
  w.reserve->call(0).fail(app_error_new("provider", "Rezerva a căzut."));
  auto r = task.wait();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "auth");
}

TEST(SpeakWithFallback, ASingleLinkHasNoTimeLimit) {
  SpeechWorld w;
  auto task = w.speak(w.chain(false));
  auto& call = w.primary->call(0);
  EXPECT_EQ(w.clock.pending(), 0u);
  w.clock.advance(30s);
  auto feed = call.stream({chunk(320)});
  EXPECT_EQ(w.clock.pending(), 0u);
  w.clock.advance(30s);
  feed.close();
  auto r = task.wait();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().provider, "primary");
}

// The events a synthesis task sent, collected from its mailbox.
struct Sent {
  std::vector<std::string> segments;
  std::size_t audio_samples = 0;
  std::vector<TtsUsage> timings;
};
Sent drain(MailboxReceiver& rx) {
  Sent out;
  while (true) {
    auto got = rx.try_recv();
    if (got.status != runtime::RecvStatus::item) break;
    auto& ev = std::get<event::Reply>(std::get<SessionEvent>(*got.item)).event;
    if (auto* s = std::get_if<reply::Segment>(&ev)) out.segments.push_back(s->text);
    if (auto* a = std::get_if<reply::Audio>(&ev)) out.audio_samples += a->samples.size();
    if (auto* t = std::get_if<reply::TtsTiming>(&ev)) out.timings.push_back(t->usage);
  }
  return out;
}

TEST(ReplySynthesis, ProviderRatesComeOutAt16kHz) {
  SpeechWorld w;
  auto [tx, rx] = runtime::unbounded_channel<MailboxItem>();
  auto [stx, srx] = runtime::unbounded_channel<std::string>();
  SpeechTaskInput in{std::string("ro-RO"), std::move(srx), tx, 7, std::make_shared<TtsChain>(w.chain(false))};
  stx.try_send("Bună ziua.");
  stx.close();
  auto task = w.rt.spawn(session_tts_task(std::move(in)));
  w.primary->call(0).complete({chunk(24000, 24000), chunk(22050, 22050)});
  auto r = task.wait();
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.value().has_value());
  EXPECT_FALSE(r.value()->on_backup);
  Sent sent = drain(rx);
  EXPECT_EQ(sent.segments, std::vector<std::string>{"Bună ziua."});
  // Two seconds of provider audio: about 32000 samples at 16 kHz.
  EXPECT_NEAR(static_cast<double>(sent.audio_samples), 32000.0, 200.0);
  ASSERT_EQ(sent.timings.size(), 1u);
  EXPECT_NEAR(static_cast<double>(sent.timings[0].audio_ms), 2000.0, 15.0);
  EXPECT_EQ(sent.timings[0].characters, 10u);
  EXPECT_EQ(sent.timings[0].link.provider, "primary");
}

TEST(ReplySynthesis, NoSentenceNoEventsAndEmptyChunksNoOutcome) {
  SpeechWorld w;
  {
    auto [tx, rx] = runtime::unbounded_channel<MailboxItem>();
    auto [stx, srx] = runtime::unbounded_channel<std::string>();
    stx.close();
    SpeechTaskInput in{std::nullopt, std::move(srx), tx, 1, std::make_shared<TtsChain>(w.chain())};
    auto r = w.rt.block_on(session_tts_task(std::move(in)));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.value().has_value());
    EXPECT_EQ(rx.try_recv().status, runtime::RecvStatus::empty);
  }
  auto [tx, rx] = runtime::unbounded_channel<MailboxItem>();
  auto [stx, srx] = runtime::unbounded_channel<std::string>();
  stx.try_send("Da.");
  stx.close();
  SpeechTaskInput in{std::nullopt, std::move(srx), tx, 1, std::make_shared<TtsChain>(w.chain())};
  auto task = w.rt.spawn(session_tts_task(std::move(in)));
  w.primary->call(0).complete({chunk(0), chunk(0)});
  auto r = task.wait();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().has_value());
  Sent sent = drain(rx);
  EXPECT_EQ(sent.audio_samples, 0u);
  EXPECT_EQ(sent.timings.size(), 1u);
}

TEST(ReplySynthesis, SecondSentenceFailingInTheHoldWindowIsReplacedUnheard) {
  // The first sentence delivers 1 s of audio; the second one's primary
  // sends a piece and breaks while 700 ms of the first are still to be
  // heard: its piece never reaches the session, the reserve speaks the
  // sentence, and nothing is logged about audio already heard.
  SpeechWorld w;
  log::Capture cap;
  auto [tx, rx] = runtime::unbounded_channel<MailboxItem>();
  auto [stx, srx] = runtime::unbounded_channel<std::string>();
  SpeechTaskInput in{std::string("ro-RO"), std::move(srx), tx, 3, std::make_shared<TtsChain>(w.chain())};
  stx.try_send("Bună ziua.");
  stx.try_send("Cu ce vă pot ajuta?");
  stx.close();
  auto task = w.rt.spawn(session_tts_task(std::move(in)));
  w.primary->call(0).complete({chunk(16000, 16000, 5)});
  auto& second = w.primary->call(1);
  EXPECT_EQ(second.text, "Cu ce vă pot ajuta?");
  w.clock.advance(300ms);
  second.complete({chunk(320, 16000, 7), app_error_new("provider", "Broke.")});
  auto& reserve = w.reserve->call(0);
  EXPECT_EQ(reserve.text, "Cu ce vă pot ajuta?");
  reserve.complete({chunk(480, 16000, 9)});
  auto r = task.wait();
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.value().has_value());
  EXPECT_FALSE(r.value()->on_backup);  // the reply's first audio came from the primary

  std::vector<std::int16_t> values;
  std::vector<std::string> spoken_by;
  while (true) {
    auto got = rx.try_recv();
    if (got.status != runtime::RecvStatus::item) break;
    auto& ev = std::get<event::Reply>(std::get<SessionEvent>(*got.item)).event;
    if (auto* a = std::get_if<reply::Audio>(&ev)) values.push_back(a->samples.at(0));
    if (auto* t = std::get_if<reply::TtsTiming>(&ev)) spoken_by.push_back(t->usage.link.provider);
  }
  EXPECT_EQ(values, (std::vector<std::int16_t>{5, 9}));
  EXPECT_EQ(spoken_by, (std::vector<std::string>{"primary", "reserve"}));
  EXPECT_EQ(info_lines(cap, kRestartLine), 0u);
}

TEST(ReplySynthesis, ReserveFlagFollowsTheActiveLinkAtFirstAudio) {
  SpeechWorld w;
  auto [tx, rx] = runtime::unbounded_channel<MailboxItem>();
  auto [stx, srx] = runtime::unbounded_channel<std::string>();
  stx.try_send("Bună.");
  stx.close();
  SpeechTaskInput in{std::nullopt, std::move(srx), tx, 1, std::make_shared<TtsChain>(w.chain())};
  auto task = w.rt.spawn(session_tts_task(std::move(in)));
  w.primary->call(0).fail(app_error_new("provider", "Down."));
  w.reserve->call(0).complete({chunk(320)});
  auto r = task.wait();
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.value().has_value());
  EXPECT_TRUE(r.value()->on_backup);
}

}  // namespace
}  // namespace corvane::engine
