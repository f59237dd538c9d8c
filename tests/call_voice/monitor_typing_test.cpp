// A voice call's session feeding the call monitor and playing the typing
// sound, on the manual clock: a SIP call heard in stereo (caller left, the
// agent as played right), and the typing sound's start and stop as the
// session's own events and audio drive it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "db/calls.hpp"
#include "engine/monitor/monitor.hpp"
#include "engine/session/audio_in.hpp"
#include "engine/session/housekeeping.hpp"
#include "engine/session/lifecycle.hpp"
#include "engine/session/turn_taking.hpp"
#include "engine/session/voice_build.hpp"
#include "engine/session/voice_out.hpp"
#include "engine/typing_sound/clip.hpp"
#include "engine_session/session_world.hpp"
#include "providers/hub.hpp"
#include "app/contexts/providers_context.hpp"
#include "support/call_leg.hpp"

namespace corvane {
namespace {

using namespace session_testing;
using testing_leg::CallerFeeder;
using testing_leg::RecordingLeg;

// A voice call of the given source on the recording leg, with the call
// monitor on the test's clock and one listener attached to it.
struct MonitoredCall {
  World w;
  std::unique_ptr<engine::CallSession> s;
  engine::MailboxReceiver mailbox;
  std::shared_ptr<RecordingLeg> leg;
  std::optional<runtime::Receiver<engine::MonitorMessage>> listener;
  std::vector<std::int16_t> left, right;  // what the listener has heard
  std::uint64_t typed = 0;                // samples the leg got besides the agent's speech
  std::optional<runtime::TimePoint> first_typed_at;
  std::uint64_t typed_last_step = 0;

  explicit MonitoredCall(AgentInput agent = World::agent(), CallSource source = CallSource::sip) {
    w.app->engine.monitor = std::make_shared<engine::CallMonitor>(w.clock);
    db::NewCall row;
    row.agent_name = agent.name;
    row.source = source;
    auto stored = db::db_call_insert(*w.app->db, row);
    EXPECT_TRUE(stored.ok());
    s = std::make_unique<engine::CallSession>();
    s->env = w.env;
    s->context = engine_context(w.app);
    s->call_id = stored->id;
    s->agent = std::move(agent);
    s->source = source;
    s->voice_input = s->voice_output = true;
    s->live_state = std::make_shared<engine::LiveCallState>();
    auto [tx, rx] = runtime::unbounded_channel<engine::MailboxItem>();
    s->events_tx = tx;
    mailbox = std::move(rx);
    s->writer = engine::CallWriter::start(w.rt);
    s->started = s->last_playout_end = s->last_caller_activity = s->last_level_event = s->caller_speech_end =
        w.clock.now();
    ProviderContext ctx = provider_context_for_app(*w.app);
    auto llm = engine::single_link_llm_chain(*w.app->providers, ctx, engine::LlmChainSpec{s->agent.llm, {}, false, 0});
    EXPECT_TRUE(llm.ok());
    s->llm = std::move(llm).value();
    s->voice.playout.paced = true;
    leg = std::make_shared<RecordingLeg>(w.clock);
    s->transport = leg;
    if (source == CallSource::sip || source == CallSource::twilio) {
      s->monitor = w.app->engine.monitor->monitor_register(s->call_id);
      auto token = w.app->engine.monitor->monitor_listen_token(s->call_id);
      EXPECT_TRUE(token);
      auto redeemed = w.app->engine.monitor->monitor_redeem(*token);
      EXPECT_TRUE(redeemed);
      if (redeemed) listener = std::move(redeemed->messages);
    }
  }

  // Takes what the listener has been sent so far.
  void hear() {
    if (!listener) return;
    for (;;) {
      auto got = listener->try_recv();
      if (got.status != runtime::RecvStatus::item) return;
      auto* audio = std::get_if<engine::MonitorMessage::StereoAudio>(&got.item->body);
      if (!audio) continue;
      const std::string& b = *audio->bytes;
      EXPECT_EQ(b.size() % 4, 0u);
      for (std::size_t i = 0; i + 3 < b.size(); i += 4) {
        auto le = [&](std::size_t at) {
          return std::int16_t(std::uint16_t(std::uint8_t(b[at])) | std::uint16_t(std::uint8_t(b[at + 1])) << 8);
        };
        left.push_back(le(i));
        right.push_back(le(i + 2));
      }
    }
  }

  // 20 ms of the call after a caller frame (or none): the clock, the
  // playout tick, the listener; what went to the leg besides the agent's
  // queued speech is the typing sound.
  void tick() {
    const std::size_t leg_before = leg->total_samples();
    const std::uint64_t sent_before = s->voice.playout.sent;
    w.clock.advance(20ms);
    engine::playout_tick(*s);
    hear();
    const std::uint64_t sent = s->voice.playout.sent - sent_before;
    typed_last_step = leg->total_samples() - leg_before - sent;
    if (typed_last_step > 0 && !first_typed_at) first_typed_at = w.clock.now();
    typed += typed_last_step;
  }
  CallerFeeder feeder() {
    return CallerFeeder([this](engine::TransportMessage m) { engine::session_transport_message(*s, std::move(m)); },
                        [this] { tick(); });
  }

  void reply_event(engine::ReplyEvent e) {
    engine::session_event_handle(*s, engine::SessionEvent(engine::event::Reply{s->reply->generation, std::move(e)}));
  }
  // A model reply in flight, as `reply_start` leaves it.
  void reply_running() {
    s->reply = engine::ReplyInFlight{};
    s->reply->generation = ++s->reply_counter;
  }
  void typing_on() {
    auto prepare = engine::voice_typing_prepare(*s);
    w.rt.block_on(std::move(prepare));
    ASSERT_TRUE(s->voice.typing.enabled);
  }
};

engine::reply::Phase tool_phase(std::string name) { return engine::reply::Phase{CallPhase::tool, std::move(name)}; }

// Samples with no zero among them, so that a missing or shifted sample shows.
std::vector<std::int16_t> marked(std::size_t n, std::int16_t base, std::size_t from = 0) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::int16_t(base + std::int16_t((from + i) % 97));
  return v;
}

std::vector<std::int16_t> without_zeros(const std::vector<std::int16_t>& v) {
  std::vector<std::int16_t> out;
  for (auto x : v)
    if (x != 0) out.push_back(x);
  return out;
}

// ---- the monitor ----

TEST(MonitoredCall, SipCallIsHeardCallerLeftAndAgentAsPlayedRight) {
  MonitoredCall c;
  auto& s = *c.s;
  // A quiet caller line (far below the speech floor) and one second of the
  // agent's speech.
  const auto caller = marked(40 * 320, 1);
  const auto agent = marked(16000, 1000);
  engine::voice_segment_open(s, "Bună ziua.", 2);
  engine::voice_audio_queue(s, agent);
  auto feeder = c.feeder();
  std::uint64_t most_ahead = 0;
  for (std::size_t f = 0; f < 40; ++f) {
    feeder.play(std::span<const std::int16_t>(caller).subspan(f * 320, 320));
    // Never ahead of what the caller has heard, though the leg got more.
    const std::uint64_t heard = s.voice.playout.played_total;
    EXPECT_LE(without_zeros(c.right).size(), heard) << "frame " << f;
    most_ahead = std::max<std::uint64_t>(most_ahead, c.leg->total_samples() - heard);
  }
  EXPECT_GE(most_ahead, 320u);
  EXPECT_EQ(c.left, caller);
  // The agent's samples in order, none lost, none twice, each paired with
  // a caller frame that came after it was played.
  const auto heard = without_zeros(c.right);
  EXPECT_GE(heard.size(), 320u * 37);
  EXPECT_EQ(heard, std::vector<std::int16_t>(agent.begin(), agent.begin() + std::ptrdiff_t(heard.size())));
  EXPECT_EQ(c.right[0], 0);

  // The caller's side goes quiet (no frames): the housekeeping keeps the
  // agent coming, with a silent left channel.
  const std::size_t left_before = c.left.size();
  const auto more = marked(8000, 1000, 16000);
  engine::voice_audio_queue(s, more);
  for (int t = 1; t <= 50; ++t) {
    c.tick();
    if (t % 5 == 0) {
      engine::session_housekeeping(s);
      c.hear();
    }
  }
  ASSERT_GT(c.left.size(), left_before);
  EXPECT_EQ(without_zeros(std::vector<std::int16_t>(c.left.begin() + left_before, c.left.end())).size(), 0u);
  auto all = agent;
  all.insert(all.end(), more.begin(), more.end());
  EXPECT_EQ(without_zeros(c.right), all);
}

// ---- the typing sound inside a call ----

TEST(TypingInCall, OnlyCallsThatHearAndSpeakWithTheSettingOnGetIt) {
  struct Row {
    bool input, output, setting, wanted;
  };
  for (auto r : {Row{true, true, true, true}, Row{true, true, false, false}, Row{false, true, true, false},
                 Row{true, false, true, false}}) {
    AgentInput agent = World::agent();
    agent.advanced.conversation.typing_sound = r.setting;
    MonitoredCall c(agent);
    c.s->voice_input = r.input;
    c.s->voice_output = r.output;
    auto prepare = engine::voice_typing_prepare(*c.s);
    c.w.rt.block_on(std::move(prepare));
    EXPECT_EQ(c.s->voice.typing.enabled, r.wanted);
    EXPECT_EQ(c.s->voice.typing_clip != nullptr, r.wanted);
    if (!r.wanted) continue;
    // It starts at the burst its call id picks.
    const auto& clip = *c.s->voice.typing_clip;
    ASSERT_FALSE(clip.spans.empty());
    EXPECT_EQ(c.s->voice.typing.position,
              clip.spans[engine::typing_sound::fnv1a64(c.s->call_id) % clip.spans.size()].first);
  }
}

TEST(TypingInCall, AToolStartsItOnceTheSpeechAwaitedIsSynthesisedAndTheListenerHearsIt) {
  MonitoredCall c;
  c.typing_on();
  c.reply_running();
  const auto t0 = c.w.clock.now();
  // A sentence went to speech synthesis, then the model called a tool.
  c.reply_event(engine::reply::Segment{"Verific imediat."});
  c.reply_event(tool_phase("cauta_in_documente"));
  auto feeder = c.feeder();
  feeder.silence(600ms);
  EXPECT_EQ(c.typed, 0u);
  EXPECT_TRUE(without_zeros(c.right).empty());
  c.reply_event(engine::reply::TtsTiming{});
  feeder.silence(500ms);
  ASSERT_TRUE(c.first_typed_at);
  EXPECT_EQ(*c.first_typed_at - t0, 620ms);
  // 60 ms ahead of its playing time on the leg.
  EXPECT_EQ(c.typed, 24u * 320 + 960);
  // What has been played is what the listener hears on the agent's side, in
  // the leg's order; before it, silence.
  std::vector<std::int16_t> sent;
  for (const auto& piece : c.leg->pieces()) sent.insert(sent.end(), piece.samples.begin(), piece.samples.end());
  const std::size_t due = c.s->voice.typing.consumed - c.s->monitor->agent_audio().size();
  EXPECT_EQ(c.s->voice.typing.consumed, 24u * 320);
  ASSERT_GE(c.right.size(), due);
  const std::size_t silent = c.right.size() - due;
  EXPECT_EQ(without_zeros(std::vector<std::int16_t>(c.right.begin(), c.right.begin() + std::ptrdiff_t(silent))).size(),
            0u);
  EXPECT_EQ(std::vector<std::int16_t>(c.right.begin() + std::ptrdiff_t(silent), c.right.end()),
            std::vector<std::int16_t>(sent.begin(), sent.begin() + std::ptrdiff_t(due)));
  EXPECT_FALSE(without_zeros(c.right).empty());
}

TEST(TypingInCall, TheCallerSpeakingStopsItAtOnce) {
  MonitoredCall c;
  c.typing_on();
  c.reply_running();
  c.reply_event(tool_phase("cauta_in_documente"));
  auto feeder = c.feeder();
  feeder.silence(600ms);
  ASSERT_GT(c.typed_last_step, 0u);
  // The caller starts talking: the step in which the detector hears speech
  // sends nothing more, and nothing follows.
  bool speaking = false;
  std::uint64_t after = 0;
  CallerFeeder talk([&](engine::TransportMessage m) {
                      engine::session_transport_message(*c.s, std::move(m));
                      if (!speaking && c.s->voice.detector.in_utterance) speaking = true;
                    },
                    [&] {
                      c.tick();
                      if (speaking) after += c.typed_last_step;
                    });
  talk.tone(600ms);
  ASSERT_TRUE(speaking);
  EXPECT_EQ(after, 0u);
  EXPECT_TRUE(c.s->voice.typing.tail_leg.empty());
}

TEST(TypingInCall, TheAgentsAudioFadesItOutUnderTheSpeech) {
  MonitoredCall c;
  c.typing_on();
  c.reply_running();
  c.reply_event(tool_phase("cauta_in_documente"));
  auto feeder = c.feeder();
  feeder.silence(600ms);
  ASSERT_GT(c.typed_last_step, 0u);
  // On to a moment where the next 80 ms of the clip are keystrokes, not a
  // pause between them.
  const auto& clip = c.s->voice.typing_clip->samples;
  auto loud_ahead = [&] {
    double sum = 0;
    for (std::size_t i = 0; i < 1280; ++i) sum += std::abs(clip[(c.s->voice.typing.position + i) % clip.size()]);
    return sum / 1280 > 200;
  };
  for (int i = 0; i < 500 && !loud_ahead(); ++i) feeder.silence(20ms);
  ASSERT_TRUE(loud_ahead());
  // The agent's voice comes back: the last 80 ms of the sound, faded out,
  // under the start of the speech.
  const auto state = c.s->voice.typing;
  std::vector<std::int16_t> expected(1280);
  for (std::size_t i = 0; i < 1280; ++i) {
    const double v = double(clip[(state.position + i) % clip.size()]) * (1.0 - double(i) / 1280.0) *
                     std::min(double(state.produced + i) / 240.0, 1.0);
    expected[i] = std::int16_t(std::clamp(3000 + int(std::trunc(v)), -32768, 32767));
  }
  const std::size_t pieces_before = c.leg->pieces().size();
  const std::uint64_t typed_before = c.typed;
  c.reply_event(engine::reply::Audio{std::vector<std::int16_t>(16000, 3000)});
  feeder.silence(1200ms);
  EXPECT_EQ(c.typed, typed_before);  // no typing after the agent's voice came back
  auto pieces = c.leg->pieces();
  ASSERT_GT(pieces.size(), pieces_before);
  const auto& first = pieces[pieces_before].samples;
  ASSERT_GE(first.size(), 1280u);
  EXPECT_EQ(std::vector<std::int16_t>(first.begin(), first.begin() + 1280), expected);
  for (std::size_t i = 1280; i < first.size(); ++i) ASSERT_EQ(first[i], 3000) << i;
  for (std::size_t k = pieces_before + 1; k < pieces.size(); ++k)
    for (auto x : pieces[k].samples) ASSERT_EQ(x, 3000);
  // The listener hears the same: the tail under the agent's first samples,
  // then the agent alone.
  auto at = std::search(c.right.begin(), c.right.end(), expected.begin(), expected.end());
  ASSERT_NE(at, c.right.end());
  const auto rest = std::vector<std::int16_t>(at + 1280, c.right.end());
  EXPECT_EQ(without_zeros(rest), std::vector<std::int16_t>(16000 - 1280, 3000));
}

TEST(TypingInCall, NothingWhileTheAgentSpeaksThenAfterAQuarterSecondOfQuiet) {
  MonitoredCall c;
  c.typing_on();
  c.reply_running();
  c.reply_event(engine::reply::Audio{std::vector<std::int16_t>(16000, 3000)});
  c.reply_event(tool_phase("cauta_in_documente"));
  std::optional<runtime::TimePoint> last_audible;
  CallerFeeder feeder([&](engine::TransportMessage m) { engine::session_transport_message(*c.s, std::move(m)); },
                      [&] {
                        c.tick();
                        if (engine::agent_audible(*c.s)) {
                          last_audible = c.w.clock.now();
                          EXPECT_EQ(c.typed, 0u);
                        }
                      });
  feeder.silence(2s);
  ASSERT_TRUE(last_audible);
  ASSERT_TRUE(c.first_typed_at);
  EXPECT_GE(*c.first_typed_at - *last_audible, 250ms);
  EXPECT_LE(*c.first_typed_at - *last_audible, 270ms);
}

}  // namespace
}  // namespace corvane
