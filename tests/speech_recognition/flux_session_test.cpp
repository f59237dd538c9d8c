// The Flux exchange's deadlines on a manual clock, and a sending side that
// fails, against the fake Deepgram's websocket.
#include <condition_variable>
#include <mutex>

#include "providers/flux/flux.hpp"
#include "providers/http/base_url.hpp"
#include "providers/voice/deepgram.hpp"
#include "providers/voice/deepgram_stt.hpp"
#include "runtime/clock.hpp"
#include "speech_recognition/transcribe_util.hpp"

namespace corvane {
namespace {

using namespace stt_test;
using namespace std::chrono_literals;
using testing::FakeProvider;
using testing::FakeProviderOptions;

// The exchange runs as a task on rt while the test's own thread moves the clock. The list of waits
// ties the two together: a test advances the time only after it has seen the wait it expects.
struct FluxSession : ::testing::Test {
  LangScope en{1};
  runtime::ManualClock clock;
  runtime::Runtime rt;
  std::unique_ptr<FakeProvider> fake;

  // Guards waits, which the exchange's callback appends to while the test reads it.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<runtime::Duration> waits;

  // Must come before start, whose task reads the fake's address.
  void start_fake(njson steps) {
    fake = std::make_unique<FakeProvider>(
        FakeProviderOptions{.routes = {route("GET", "/v2/listen", {{"ws", std::move(steps)}})}});
  }

  runtime::JoinHandle<FluxExchange> start(std::string audio) {
    // The fixture and the audio are passed as parameters, not captured: a coroutine copies its
    // parameters into its frame, while the captures of this temporary lambda would be gone after
    // the first suspension.
    return rt.spawn([](FluxSession* self, std::string bytes) -> Async<FluxExchange> {
      WsConnectOptions o;
      o.clock = &self->clock;
      auto open = ws_connect(normalize_base_url(self->fake->base()) + "/v2/listen?model=flux-general-en", o);
      WsConnectResult opened = co_await std::move(open);
      // A failed connection is returned as a send error without turns, so opened.value() is never
      // reached without a socket.
      if (!opened) co_return FluxExchange{"not connected", FluxTurns{}};
      auto session = flux_stream_session(opened.value(), std::move(bytes), 2560, self->clock,
                                         [self](runtime::Duration d) {
                                           std::lock_guard lock(self->mu);
                                           self->waits.push_back(d);
                                           self->cv.notify_all();
                                         });
      co_return co_await std::move(session);
    }(this, std::move(audio)));
  }

  // Blocks until the exchange's `nth` wait (one per event it took in, after
  // the first) is `d`, with its timer armed.
  void await_wait(std::size_t nth, runtime::Duration d) {
    std::unique_lock lock(mu);
    // The count must match exactly, so an unexpected extra event fails the test instead of passing
    // for the wait that was meant. The ten seconds are real time, not the manual clock's.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return waits.size() == nth && waits.back() == d; }))
        << "last wait " << (waits.empty() ? -1 : std::chrono::duration_cast<std::chrono::milliseconds>(waits.back()).count());
    // The lock is released first, because the exchange's callback needs it to report a wait. The
    // pending timer matters just as much: time advanced before it is armed would not count towards
    // it, and the session would never end.
    lock.unlock();
    ASSERT_TRUE(clock.wait_pending(1));
  }
};

// 1600 bytes fit in one chunk of 2560, so the scripts can expect exactly one binary frame before
// the text.
const std::string kOneChunk(1600, '\x01');

TEST_F(FluxSession, OpenTurnAfterTheAudioWaitsEightSeconds) {
  start_fake(njson::array({
      {{"expect", "binary"}},
      {{"expect", "text"}},
      {{"send_text", R"({"type":"TurnInfo","event":"Update","turn_index":0,"transcript":"pe jumătate"})"}},
  }));
  auto session = start(kOneChunk);
  // The audio's end and the turn: the third wait.
  await_wait(3, 8s);
  clock.advance(8s);
  FluxExchange done = session.wait();
  EXPECT_EQ(done.send_error, std::nullopt);
  ASSERT_TRUE(done.turns.ok()) << done.turns.error().text();
  // Running out of time after the audio isn't an error when there is text: the open turn comes
  // back as it stands, still not marked as ended.
  EXPECT_EQ(*done.turns, (FluxTurns{{0, {"pe jumătate", false}}}));
}

TEST_F(FluxSession, EndedTurnsAfterTheAudioWaitOneAndAHalfSeconds) {
  start_fake(njson::array({
      {{"expect", "binary"}},
      {{"expect", "text"}},
      {{"send_text", R"({"type":"TurnInfo","event":"EndOfTurn","turn_index":0,"transcript":"gata"})"}},
  }));
  auto session = start(kOneChunk);
  // With its only turn ended, the exchange waits just briefly for more, 1.5 seconds instead of the
  // 8 given to an open turn.
  await_wait(3, 1500ms);
  clock.advance(1500ms);
  FluxExchange done = session.wait();
  ASSERT_TRUE(done.turns.ok()) << done.turns.error().text();
  EXPECT_EQ(*done.turns, (FluxTurns{{0, {"gata", true}}}));
  EXPECT_EQ(waits.front(), 32s) << "while the audio goes out";
}

TEST_F(FluxSession, NoTranscriptWhileTheAudioIsStuckTimesOutAfterThirtyTwoSeconds) {
  // The peer reads nothing: once the socket buffers are full the audio
  // can't go out, and the answer is the time-out, not a hang.
  start_fake(njson::array({{{"pause_ms", 60000}}}));
  // 48 MiB is meant to be more than the socket buffers hold, so the sending side stays blocked.
  auto session = start(std::string(48u << 20, '\x02'));
  // No event comes in, so the first wait, the one for the sending phase, is still the current one.
  await_wait(1, 32s);
  clock.advance(32s);
  FluxExchange done = session.wait();
  ASSERT_FALSE(done.turns.ok());
  EXPECT_EQ(done.turns.error().code, "timeout");
  EXPECT_EQ(done.turns.error().message, "Deepgram Flux didn't send the transcript in time.");
}

// Works on real time and through the whole client: here the peer ends the exchange, not a
// deadline.
struct FluxCutOff : ::testing::Test {
  LangScope en{1};
  HttpClient http;
  runtime::Runtime rt;
};

TEST_F(FluxCutOff, AManualEndWhileTheAudioGoesOutKeepsTheTurn) {
  // The peer ends the turn by hand after the first chunk: reading stops
  // there, the rest of the audio and the end-of-turn request still go out,
  // then the stream is closed.
  FakeProvider fake({.routes = {route("GET", "/v2/listen",
                                      {{"ws", njson::array({
                                                  {{"expect", "binary"}},
                                                  {{"send_text", R"({"type":"TurnInfo","event":"EndOfTurn",)"
                                                                 R"("turn_index":0,"transcript":"păstrat",)"
                                                                 R"("trigger":"manual"})"}},
                                                  {{"send_text", R"({"type":"TurnInfo","event":"Update",)"
                                                                 R"("turn_index":1,"transcript":"ignorat"})"}},
                                              })}})}});
  DeepgramClient client(ProviderEndpoint{fake.base(), "dg-key", http, 1.0f});
  AudioClip clip;
  // About a million samples, 2 MiB, so that plenty of audio is still to be sent when the manual
  // end arrives after the first chunk.
  clip.samples.assign(1u << 20, 7);
  auto got = transcribe(rt, client, std::move(clip), opts("flux-general-en", std::nullopt));
  ASSERT_TRUE(got.ok()) << got.error().text();
  // The Update for turn 1 follows the manual end and must not reach the text.
  EXPECT_EQ(got->text, "păstrat");
  // The close is the last frame sent; once it is logged, the audio and texts counted below are
  // complete.
  ASSERT_TRUE(fake.wait_for([](const njson& l) { return field(l, "data") == R"({"type":"CloseStream"})"; }));
  std::size_t audio = 0;
  std::vector<std::string> texts;
  for (auto& l : fake.log()) {
    if (field(l, "ws") == "binary") audio += l["hex"].get<std::string>().size() / 2;
    if (field(l, "ws") == "text") texts.push_back(l["data"]);
  }
  // 2^20 samples of two bytes: nothing was cut although reading had already stopped.
  EXPECT_EQ(audio, 2u << 20);
  EXPECT_EQ(texts, (std::vector<std::string>{R"({"type":"ForceEndTurn"})", R"({"type":"CloseStream"})"}));
}

TEST(FluxOutcome, SendFailureWithAndWithoutATurn) {
  LangScope en{1};
  // A text that was heard outweighs a broken sending side, even from a turn that hasn't ended; it
  // is trimmed like any other.
  auto kept = deepgram_flux_outcome(FluxExchange{"Broken pipe", FluxTurns{{0, {" păstrat ", false}}}});
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, "păstrat");
  // With no turn to fall back on, the send error becomes the answer.
  auto lost = deepgram_flux_outcome(FluxExchange{"Broken pipe", FluxTurns{}});
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().code, "network");
  EXPECT_EQ(lost.error().message, "Couldn't send the audio to Deepgram Flux: Broken pipe");
  // No failure and no turns means that nothing was said, which is a success with an empty text.
  auto empty = deepgram_flux_outcome(FluxExchange{std::nullopt, FluxTurns{}});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
  auto failed = deepgram_flux_outcome(
      FluxExchange{"Broken pipe", app_error_with_message(codes::timeout, "late")});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, "timeout") << "the reading error wins";
}

}  // namespace
}  // namespace corvane
