// The transcription task on a hand-moved clock with gated providers.
#include <gtest/gtest.h>

#include "engine/session/transcribe.hpp"
#include "base/log.hpp"
#include "support/gated_speech.hpp"

namespace corvane::engine {
namespace {

using namespace testing_speech;

// Runs the transcription task against providers whose answers the tests release by hand, on a
// clock that moves only when advanced. A job carries the audio, the provider chain and a sender
// into the task; the task reports through that sender, and the test reads the event from the
// receiving end. That read does not wait, so tests let the task finish first. Dropping the
// receiver stands for a session that has ended.
struct SttWorld {
  runtime::ManualClock clock;
  runtime::Runtime rt{runtime::RuntimeOptions{2, 2, &clock}};
  std::shared_ptr<GatedStt> primary = std::make_shared<GatedStt>("primary");
  std::shared_ptr<GatedStt> reserve = std::make_shared<GatedStt>("reserve");
  MailboxSender tx;
  MailboxReceiver rx;

  SttWorld() {
    auto [t, r] = runtime::unbounded_channel<MailboxItem>();
    tx = std::move(t);
    rx = std::move(r);
  }
  // Link order is the order of trying. Without the reserve the primary is also the last link, and
  // a last link gets no time limit.
  std::shared_ptr<SttFallbackChain> chain(bool with_reserve = true) {
    std::vector<std::shared_ptr<SpeechToText>> links{primary};
    if (with_reserve) links.push_back(reserve);
    return chain_of<SpeechToText>(rt, PipelineStage::stt, links);
  }
  TranscriptionJob job(std::shared_ptr<SttFallbackChain> c, std::size_t samples) {
    TranscriptionJob j;
    j.samples = std::vector<std::int16_t>(samples, 300);
    j.call_id = "c1";
    j.terms = {SttTerm{"Corvane", 2.0f}};
    j.locale = "ro-RO";
    j.context = "Agent";
    j.chain = std::move(c);
    // The sender is copied, so the job can still send after a test replaces the world's own tx.
    j.events = tx;
    j.turn_start_ms = 4200;
    return j;
  }
  SessionEvent outcome() {
    auto got = rx.try_recv();
    EXPECT_EQ(got.status, runtime::RecvStatus::item);
    return std::get<SessionEvent>(*got.item);
  }
};

TEST(Transcription, AttemptLimits) {
  struct Row {
    bool last;
    std::uint64_t audio_ms;
    std::optional<std::int64_t> limit_ms;
  };
  // The limits fit 4000 ms plus half the audio length, capped at 12000: 1000 ms gives 4500, 16000
  // ms lands exactly on the cap, and 20000 ms would give 14000 but is cut. The last link has no
  // limit, as nothing is left to switch to.
  for (auto r : {Row{false, 1000, 4500}, Row{false, 20000, 12000}, Row{false, 0, 4000}, Row{false, 16000, 12000},
                 Row{true, 1000, std::nullopt}}) {
    auto limit = transcription_attempt_limit(r.last, r.audio_ms);
    // Fatal on purpose: the comparison below dereferences the expected limit, which is empty in
    // the last-link row.
    ASSERT_EQ(limit.has_value(), r.limit_ms.has_value()) << r.audio_ms;
    if (limit) EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*limit).count(), *r.limit_ms);
  }
}

TEST(Transcription, SlowPrimaryGivesWayAfterItsLimit) {
  SttWorld w;
  auto task = w.rt.spawn(session_transcription_task(w.job(w.chain(), 16000)));  // 1 s of audio
  auto& call = w.primary->call(0);
  EXPECT_EQ(call.clip.samples.size(), 16000u);
  EXPECT_EQ(call.options.model, "m");
  EXPECT_EQ(call.options.language, std::optional<std::string>("ro-RO"));
  EXPECT_EQ(call.options.prompt, std::optional<std::string>("Agent"));
  ASSERT_EQ(call.options.vocabulary.size(), 1u);
  // The limit's timer must be registered before the clock moves; otherwise it would start from the
  // advanced time and run out later than the test expects.
  ASSERT_TRUE(w.clock.wait_pending(1));
  w.clock.advance(4499ms);
  EXPECT_EQ(w.reserve->calls(), 0u);
  w.clock.advance(1ms);
  w.reserve->call(0).answer("Bună ziua");
  task.wait();
  auto ev = w.outcome();
  auto& t = std::get<event::Transcript>(ev);
  EXPECT_EQ(t.text, "Bună ziua");
  EXPECT_EQ(t.link.provider, "reserve");
  EXPECT_EQ(t.utterance_start_ms, 4200u);
  EXPECT_EQ(t.audio_ms, 1000u);
  // Counted from the start of the primary's attempt, so the 4499 + 1 ms spent waiting for it are
  // included although the reserve answered at once.
  EXPECT_EQ(t.transcription_ms, 4500u);
}

TEST(Transcription, BothLinksFailingReportThePrimarysError) {
  SttWorld w;
  auto task = w.rt.spawn(session_transcription_task(w.job(w.chain(), 3200)));
  w.primary->call(0).fail(app_error_new("auth", "Cheia e greșită."));
  w.reserve->call(0).fail(app_error_new("provider", "Rezerva a căzut."));
  task.wait();
  auto ev = w.outcome();
  // The reserve fails last, but its "provider" error does not replace the primary's "auth".
  EXPECT_EQ(std::get<event::SttFailed>(ev).error.code, "auth");
}

TEST(Transcription, SingleLinkWaitsWithoutLimit) {
  SttWorld w;
  // 320000 samples are 20 s of audio, which with a reserve behind it would be cut off after 12 s;
  // here the answer comes after 60 s and still counts.
  auto task = w.rt.spawn(session_transcription_task(w.job(w.chain(false), 320000)));
  auto& call = w.primary->call(0);
  EXPECT_EQ(w.clock.pending(), 0u);
  w.clock.advance(60s);
  call.answer("Da");
  task.wait();
  EXPECT_EQ(std::get<event::Transcript>(w.outcome()).link.provider, "primary");
}

TEST(Transcription, FailedStreamGoesOnPerUtterance) {
  SttWorld w;
  log::Capture cap;
  auto j = w.job(w.chain(), 8000);
  // The coroutine body runs only once the task awaits it, after this temporary lambda is gone.
  // That works because the lambda captures nothing; a capture would dangle.
  j.streamed = []() -> boost::asio::awaitable<Result<Transcript>> {
    co_return app_error_new("provider", "Fluxul s-a închis");
  }();
  auto task = w.rt.spawn(session_transcription_task(std::move(j)));
  w.primary->call(0).answer("Aș vrea o programare");
  task.wait();
  EXPECT_EQ(std::get<event::Transcript>(w.outcome()).link.provider, "primary");
  bool fell_back = false, per_utterance = false;
  for (const auto& r : cap.records()) {
    if (r.text == "apel c1: transcrierea în flux nu a mers (Fluxul s-a închis), trimit replica întreagă") fell_back = true;
    // Only the start and end of the line are compared, leaving the middle free; 8000 samples at 16
    // kHz give the 500 ms.
    if (r.text.starts_with("apel c1: transcriere la ") && r.text.ends_with("(500 ms audio, pe replică)"))
      per_utterance = true;
  }
  EXPECT_TRUE(fell_back);
  EXPECT_TRUE(per_utterance);
}

TEST(Transcription, StreamedResultNeedsNoProvider) {
  SttWorld w;
  auto j = w.job(w.chain(), 8000);
  j.streamed = []() -> boost::asio::awaitable<Result<Transcript>> {
    co_return Transcript{"Da, sigur", std::nullopt, std::nullopt};
  }();
  // Blocking here is possible because no provider has to be released from the test's side.
  w.rt.block_on(session_transcription_task(std::move(j)));
  EXPECT_EQ(std::get<event::Transcript>(w.outcome()).text, "Da, sigur");
  EXPECT_EQ(w.primary->calls(), 0u);
}

TEST(Transcription, DenoisedAudioKeepsItsLength) {
  SttWorld w;
  // 12345 is no multiple of 160: it makes 77 blocks of 10 ms and 25 samples over, so a filter that
  // dropped the partial block would fail here.
  auto j = w.job(w.chain(false), 12345);
  j.denoise = true;
  auto task = w.rt.spawn(session_transcription_task(std::move(j)));
  EXPECT_EQ(w.primary->call(0).clip.samples.size(), 12345u);
  w.primary->call(0).answer("x");
  task.wait();
}

TEST(Transcription, AnEndedSessionGetsNothingAndNothingFails) {
  SttWorld w;
  auto j = w.job(w.chain(false), 320);
  // Replacing the receiver destroys the channel's receiving end while the job keeps its sender, so
  // the task meets a closed mailbox when it reports.
  w.rx = MailboxReceiver();  // the session is gone
  auto task = w.rt.spawn(session_transcription_task(std::move(j)));
  w.primary->call(0).answer("Alo");
  EXPECT_NO_THROW(task.wait());
}

TEST(Transcription, ASessionEndingWhileTheProviderWorksLosesNothingElse) {
  // The session ends while the primary is at work; the primary then fails
  // and the reserve answers: the transcript is dropped, the task ends
  // quietly and lets go of the chain.
  SttWorld w;
  log::Capture cap;
  auto chain = w.chain();
  auto task = w.rt.spawn(session_transcription_task(w.job(chain, 16000)));
  auto& first = w.primary->call(0);
  // Both ends go while the primary's call is still open, so the switch to the reserve happens with
  // nobody listening.
  w.rx = MailboxReceiver();
  w.tx = MailboxSender();
  first.fail(app_error_new("provider", "Căzut."));
  w.reserve->call(0).answer("Alo");
  EXPECT_NO_THROW(task.wait());
  // The job was given a copy of the pointer; a count of 1 shows that the finished task kept none.
  EXPECT_EQ(chain.use_count(), 1);
  std::size_t reported = 0;
  for (const auto& r : cap.records())
    if (r.text.starts_with("apel c1: transcriere la ")) ++reported;
  // Two links were tried and the transcript was dropped, yet the log holds exactly one such line.
  EXPECT_EQ(reported, 1u);
}

}  // namespace
}  // namespace corvane::engine
