// Speech synthesis with fallback on a hand-moved clock: time limits only
// while a reserve remains, the hold window, restarts on the reserve and the
// conversion to 16 kHz.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/session/speech.hpp"
#include "base/log.hpp"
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

// The audio events of one reply, one entry per sentence (opened by its
// `Segment`), read as they arrive.
struct SentenceAudio {
  std::string text;
  std::vector<std::int16_t> samples;
  std::vector<std::size_t> event_sizes;
  std::optional<std::uint64_t> timing_ms;
};
struct ReplyAudio {
  std::vector<SentenceAudio> sentences;
  void read(MailboxReceiver& rx) {
    while (true) {
      auto got = rx.try_recv();
      if (got.status != runtime::RecvStatus::item) return;
      auto& ev = std::get<event::Reply>(std::get<SessionEvent>(*got.item)).event;
      if (auto* s = std::get_if<reply::Segment>(&ev)) sentences.push_back({s->text, {}, {}, {}});
      if (auto* a = std::get_if<reply::Audio>(&ev)) {
        sentences.back().samples.insert(sentences.back().samples.end(), a->samples.begin(), a->samples.end());
        sentences.back().event_sizes.push_back(a->samples.size());
      }
      if (auto* t = std::get_if<reply::TtsTiming>(&ev)) sentences.back().timing_ms = t->usage.audio_ms;
    }
  }
};

// One second of audio at `rate`, in three uneven pieces.
std::vector<AudioStreamItem> one_second(std::uint32_t rate, std::int16_t value) {
  std::size_t a = rate / 3, b = 17;
  return {chunk(a, rate, value), chunk(b, rate, value), chunk(rate - a - b, rate, value)};
}

TEST(ReplySynthesis, EachSentenceComesOutWholeAt16kHz) {
  // Whatever the provider's rate and chunking, a second of its audio is a
  // second at 16 kHz (to within the converter's rounding of one sample),
  // and so is the sentence's reported length.
  for (std::uint32_t rate : {24000u, 22050u, 44100u, 8000u, 16000u}) {
    SCOPED_TRACE(rate);
    SpeechWorld w;
    auto [tx, rx] = runtime::unbounded_channel<MailboxItem>();
    auto [stx, srx] = runtime::unbounded_channel<std::string>();
    stx.try_send("Bună ziua.");
    stx.try_send("Cu ce vă pot ajuta?");
    stx.close();
    SpeechTaskInput in{std::string("ro-RO"), std::move(srx), tx, 2, std::make_shared<TtsChain>(w.chain(false))};
    auto task = w.rt.spawn(session_tts_task(std::move(in)));
    w.primary->call(0).complete(one_second(rate, 8000));
    w.primary->call(1).complete(one_second(rate, 8000));
    ASSERT_TRUE(task.wait().ok());
    ReplyAudio got;
    got.read(rx);
    ASSERT_EQ(got.sentences.size(), 2u);
    for (const auto& s : got.sentences) {
      SCOPED_TRACE(s.text);
      EXPECT_NEAR(static_cast<double>(s.samples.size()), 16000.0, 1.0);
      ASSERT_TRUE(s.timing_ms);
      EXPECT_EQ(*s.timing_ms, 1000u);
      // The sentence's own audio right to its end: a level input holds its
      // level where the window no longer reaches the start.
      EXPECT_EQ(s.samples.back(), 8000);
    }
  }
}

TEST(ReplySynthesis, NoSentenceCarriesThePreviousOnesTail) {
  // A loud sentence followed by a silent one, both at 24 kHz: the silent
  // sentence comes out silent from its first sample, so nothing the
  // converter held back of the first sentence leaks into the second.
  SpeechWorld w;
  auto [tx, rx] = runtime::unbounded_channel<MailboxItem>();
  auto [stx, srx] = runtime::unbounded_channel<std::string>();
  stx.try_send("Bună ziua.");
  stx.try_send("...");
  stx.close();
  SpeechTaskInput in{std::string("ro-RO"), std::move(srx), tx, 2, std::make_shared<TtsChain>(w.chain(false))};
  auto task = w.rt.spawn(session_tts_task(std::move(in)));
  w.primary->call(0).complete(one_second(24000, 20000));
  w.primary->call(1).complete(one_second(24000, 0));
  ASSERT_TRUE(task.wait().ok());
  ReplyAudio got;
  got.read(rx);
  ASSERT_EQ(got.sentences.size(), 2u);
  EXPECT_EQ(got.sentences[0].samples.back(), 20000);
  EXPECT_EQ(got.sentences[1].samples.size(), 16000u);
  EXPECT_EQ(std::count(got.sentences[1].samples.begin(), got.sentences[1].samples.end(), 0), 16000);
}

TEST(ReplySynthesis, ARestartOnTheReserveKeepsTheSentencesAudioWhole) {
  // The primary (24 kHz) is heard for 100 ms and then stalls; the reserve
  // speaks the whole sentence again. At the primary's rate the sentence's
  // converter goes on from where the primary stopped (the primary's held
  // tail comes out first, nothing is lost or doubled); at another rate a
  // fresh converter starts, so the reserve's audio begins from silence.
  struct Row {
    std::uint32_t reserve_rate;
    std::size_t reserve_in;
    std::size_t expected_total;  // 16 kHz samples of the whole sentence
  };
  for (const Row& row : {Row{24000, 24000, (2400 + 24000) * 2 / 3}, Row{22050, 22050, 1600 + 16000}}) {
    SCOPED_TRACE(row.reserve_rate);
    SpeechWorld w;
    log::Capture cap;
    auto [tx, rx] = runtime::unbounded_channel<MailboxItem>();
    auto [stx, srx] = runtime::unbounded_channel<std::string>();
    stx.try_send("Bună ziua.");
    stx.close();
    SpeechTaskInput in{std::string("ro-RO"), std::move(srx), tx, 4, std::make_shared<TtsChain>(w.chain())};
    auto task = w.rt.spawn(session_tts_task(std::move(in)));
    auto feed = w.primary->call(0).stream({chunk(2400, 24000, 12000)});
    ReplyAudio got;
    ASSERT_TRUE(eventually([&] {
      got.read(rx);
      return !got.sentences.empty() && got.sentences[0].samples.size() >= 1500;
    }));
    const std::size_t heard = got.sentences[0].samples.size();
    ASSERT_TRUE(w.clock.wait_pending(1));
    w.clock.advance(4s);
    w.reserve->call(0).complete({chunk(row.reserve_in, row.reserve_rate, -12000)});
    auto r = task.wait();
    ASSERT_TRUE(r.ok());
    got.read(rx);
    ASSERT_EQ(got.sentences.size(), 1u);
    const auto& s = got.sentences[0];
    EXPECT_NEAR(static_cast<double>(s.samples.size()), static_cast<double>(row.expected_total), 1.0);
    ASSERT_TRUE(s.timing_ms);
    EXPECT_EQ(*s.timing_ms, s.samples.size() / 16);
    EXPECT_EQ(info_lines(cap, kRestartLine), 1u);
    ASSERT_GT(s.samples.size(), heard);
    if (row.reserve_rate == 24000) {
      EXPECT_GT(s.samples[heard], 6000);  // the primary's last words, then the reserve
    } else {
      EXPECT_EQ(s.samples[heard], 0);  // a fresh converter: silence before the reserve's first sample
    }
    EXPECT_EQ(s.samples.back(), -12000);
  }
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
