// The session's voice handlers on the manual clock: silence rules, keypad,
// level meter, transfers, transcripts and turn taking, caller audio with
// barge-in, fillers.
#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "db/calls.hpp"
#include "engine/session/audio_in.hpp"
#include "engine/session/housekeeping.hpp"
#include "engine/session/lifecycle.hpp"
#include "engine/session/recording.hpp"
#include "engine/session/speech.hpp"
#include "engine/session/teardown.hpp"
#include "engine/session/turn_taking.hpp"
#include "engine/session/voice_build.hpp"
#include "engine/session/voice_out.hpp"
#include "audio/convert.hpp"
#include "common/file_bytes.hpp"
#include "common/temp_dir.hpp"
#include "engine/audio/recorder.hpp"
#include "engine_session/session_world.hpp"
#include "i18n/language.hpp"
#include "base/log.hpp"
#include "providers/hub.hpp"
#include "app/contexts/providers_context.hpp"
#include "support/call_leg.hpp"
#include "support/gated_speech.hpp"
#include "telephony/routes/media_stream.hpp"
#include "util/base64.hpp"

namespace corvane {
namespace {

using namespace session_testing;
using testing_leg::CallerFeeder;
using testing_leg::RecordingLeg;

struct Voice {
  std::unique_ptr<engine::CallSession> s;
  engine::MailboxReceiver rx;
  std::shared_ptr<RecordingLeg> leg;
};

Voice voice_session(World& w, AgentInput agent = World::agent()) {
  Voice v;
  auto s = std::make_unique<engine::CallSession>();
  db::NewCall row;
  row.agent_name = "Ana";
  row.source = CallSource::test_voice;
  auto stored = db::db_call_insert(*w.app->db, row);
  EXPECT_TRUE(stored.ok());
  s->env = w.env;
  s->context = engine_context(w.app);
  s->call_id = stored->id;
  s->agent = std::move(agent);
  s->source = CallSource::test_voice;
  s->voice_input = true;
  s->voice_output = true;
  s->live_state = std::make_shared<engine::LiveCallState>();
  auto [tx, rx] = runtime::unbounded_channel<engine::MailboxItem>();
  s->events_tx = tx;
  v.rx = std::move(rx);
  s->writer = engine::CallWriter::start(w.rt);
  s->started = s->last_playout_end = s->last_caller_activity = s->last_level_event = s->caller_speech_end =
      w.clock.now();
  ProviderContext ctx = provider_context_for_app(*w.app);
  engine::LlmChainSpec spec{s->agent.llm, {}, false, 0};
  auto llm = engine::single_link_llm_chain(*w.app->providers, ctx, spec);
  EXPECT_TRUE(llm.ok());
  s->llm = std::move(llm).value();
  s->voice.playout.paced = true;
  v.leg = std::make_shared<RecordingLeg>(w.clock);
  s->transport = v.leg;
  v.s = std::move(s);
  return v;
}

bool logged(const log::Capture& cap, std::string_view text) {
  for (const auto& r : cap.records())
    if (r.text == text) return true;
  return false;
}

// ---- housekeeping ----

TEST(Housekeeping, InactivityPromptsThenTheEnd) {
  World w;
  LanguageOverride en(1);
  ui_language_set(UiLanguage::En);
  AgentInput agent = World::agent();
  agent.advanced.silence_timeout_s = 20;
  agent.advanced.inactivity_after_s = 3;
  Voice v = voice_session(w, agent);
  auto& s = *v.s;
  std::vector<std::int64_t> prompts_at_ms;
  auto t0 = w.clock.now();
  for (int tick = 1; tick <= 200 && !s.pending_end; ++tick) {
    w.clock.advance(100ms);
    engine::session_housekeeping(s);
    if (s.reply) {
      EXPECT_TRUE(s.reply->scripted);
      EXPECT_EQ(s.reply->segment_kind, 1);  // never interruptible
      // The prompt was spoken and heard at once.
      prompts_at_ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(w.clock.now() - t0).count());
      engine::reply_cancel(s);
      s.last_playout_end = w.clock.now();
    }
  }
  ui_language_set(UiLanguage::Ro);
  EXPECT_EQ(prompts_at_ms, (std::vector<std::int64_t>{5000, 10000}));
  ASSERT_TRUE(s.pending_end);
  EXPECT_EQ(s.pending_end->status, CallStatus::hangup);
  EXPECT_EQ(s.pending_end->reason.kind, EndReasonKind::inactivity_prompts);
  EXPECT_EQ(s.pending_end->reason.detail, std::optional<std::string>("2 prompts in a row with no answer"));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(w.clock.now() - t0).count(), 15000);
}

TEST(Housekeeping, SilenceRuleTable) {
  struct Row {
    const char* name;
    std::uint32_t timeout_s;
    std::uint32_t after_s;
    bool armed;
    EndReasonKind kind;
    std::int64_t end_ms;
  };
  for (auto r : {Row{"prompt never before the time-out", 8, 8, false, EndReasonKind::silence_timeout, 8000},
                 Row{"closing silence needs a 10 s time-out", 8, 30, true, EndReasonKind::silence_timeout, 8000},
                 Row{"closing silence after 9 s", 20, 30, true, EndReasonKind::closing_silence, 9000}}) {
    World w;
    AgentInput agent = World::agent();
    agent.advanced.silence_timeout_s = r.timeout_s;
    agent.advanced.inactivity_after_s = r.after_s;
    Voice v = voice_session(w, agent);
    auto& s = *v.s;
    s.closing_armed = r.armed;
    auto t0 = w.clock.now();
    for (int tick = 0; tick < 300 && !s.pending_end; ++tick) {
      w.clock.advance(100ms);
      engine::session_housekeeping(s);
      ASSERT_FALSE(s.reply) << r.name;
    }
    ASSERT_TRUE(s.pending_end) << r.name;
    EXPECT_EQ(s.pending_end->reason.kind, r.kind) << r.name;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(w.clock.now() - t0).count(), r.end_ms) << r.name;
  }
}

// Once the agent's closing line has been heard, the call ends after 9 s of
// silence, but not while the caller's audio stands well above the line's
// quiet, whatever the detector makes of it: sounds too short to start an
// utterance (120 ms every 300 ms for 15 s) keep it open, and the 9 s count
// from the last of them.
TEST(Housekeeping, ClosingSilenceWaitsWhileTheCallerSounds) {
  World w;
  AgentInput agent = World::agent();
  agent.advanced.silence_timeout_s = 30;
  agent.advanced.inactivity_after_s = 30;
  Voice v = voice_session(w, agent);
  auto& s = *v.s;
  s.closing_armed = true;
  int ticks = 0;
  CallerFeeder caller([&](engine::TransportMessage m) { engine::session_transport_message(s, std::move(m)); },
                      [&] {
                        w.clock.advance(20ms);
                        if (++ticks % 5 == 0) engine::session_housekeeping(s);
                      });
  const auto t0 = w.clock.now();
  for (int i = 0; i < 50 && !s.pending_end; ++i) {
    caller.tone(120ms);
    caller.silence(180ms);
  }
  EXPECT_FALSE(s.pending_end) << "ended while the caller sounded";
  EXPECT_FALSE(s.voice.detector.in_utterance);
  EXPECT_EQ(s.caller_turns, 0u);
  // The last sound was heard as its frame came, 200 ms ago.
  const auto last_sound = w.clock.now() - 200ms;
  for (int i = 0; i < 1000 && !s.pending_end; ++i) caller.silence(20ms);
  ASSERT_TRUE(s.pending_end);
  EXPECT_EQ(s.pending_end->reason.kind, EndReasonKind::closing_silence);
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(w.clock.now() - last_sound).count();
  EXPECT_GE(after, 9000);
  EXPECT_LE(after, 10100);
  EXPECT_GE(w.clock.now() - t0, 23s);
}

TEST(Housekeeping, KeypadDigitsBecomeOneLine) {
  World w;
  AgentInput agent = World::agent();
  agent.advanced.dtmf_enabled = true;
  Voice v = voice_session(w, agent);
  auto& s = *v.s;
  s.reply = engine::ReplyInFlight{};
  s.reply->scripted = true;  // the line is deferred, not answered
  w.clock.advance(2s);
  for (auto d : {"1", "2", "3"}) {
    engine::session_transport_message(s, engine::transport::Dtmf{d});
    w.clock.advance(400ms);
    engine::session_housekeeping(s);
  }
  EXPECT_TRUE(s.deferred_caller_texts.empty());
  w.clock.advance(1000ms);
  engine::session_housekeeping(s);
  EXPECT_TRUE(s.deferred_caller_texts.empty());  // 1.4 s after the "3"
  w.clock.advance(100ms);
  engine::session_housekeeping(s);
  ASSERT_EQ(s.deferred_caller_texts, std::vector<std::string>{"[Clientul a tastat pe telefon: 123]"});
  w.rt.block_on(s.writer->drain());
  auto turns = w.turns(s.call_id);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].at_ms, 2000);
  // "#" hands the digits over at once, without itself.
  engine::session_transport_message(s, engine::transport::Dtmf{"45"});
  engine::session_transport_message(s, engine::transport::Dtmf{"#"});
  EXPECT_EQ(s.deferred_caller_texts.back(), "[Clientul a tastat pe telefon: 45]");
  EXPECT_FALSE(s.voice.keypad);
}

TEST(Housekeeping, TransferWithoutTransportEndsWithError) {
  World w;
  ui_language_set(UiLanguage::En);
  Voice v = voice_session(w);
  auto& s = *v.s;
  s.transport.reset();
  s.pending_transfer = engine::closing::Transfer{"+40700000001", std::nullopt,
                                                 CallEndReason{EndReasonKind::transferred, std::nullopt}};
  w.clock.advance(300ms);
  auto transfer = engine::session_housekeeping(s);
  ASSERT_TRUE(transfer);
  w.rt.block_on(engine::closing_transfer_run(s, std::move(*transfer)));
  ui_language_set(UiLanguage::Ro);
  ASSERT_TRUE(s.pending_end);
  EXPECT_EQ(s.pending_end->status, CallStatus::error);
  EXPECT_EQ(s.pending_end->note, std::optional<std::string>("The transfer failed: The call has no transport."));
  EXPECT_EQ(s.pending_end->reason.kind, EndReasonKind::error);
}

TEST(Housekeeping, TransferOnTheLegEndsAsTransferred) {
  World w;
  Voice v = voice_session(w);
  auto& s = *v.s;
  s.pending_transfer = engine::closing::Transfer{"+40700000001", std::string("programare"),
                                                 CallEndReason{EndReasonKind::transferred, std::nullopt}};
  // Not before 250 ms after the last agent audio.
  w.clock.advance(200ms);
  EXPECT_FALSE(engine::session_housekeeping(s));
  w.clock.advance(100ms);
  auto transfer = engine::session_housekeeping(s);
  ASSERT_TRUE(transfer);
  w.rt.block_on(engine::closing_transfer_run(s, std::move(*transfer)));
  EXPECT_EQ(v.leg->transfers(), std::vector<std::string>{"+40700000001"});
  ASSERT_TRUE(s.pending_end);
  EXPECT_EQ(s.pending_end->status, CallStatus::transferred);
  ASSERT_EQ(w.host->notes().size(), 1u);
}

TEST(Housekeeping, LevelAtMostEvery100ms) {
  World w;
  Voice v = voice_session(w);
  auto& s = *v.s;
  for (int i = 0; i < 10; ++i) {
    s.voice.caller_peak = 0.5f;
    w.clock.advance(50ms);
    engine::session_housekeeping(s);
  }
  EXPECT_EQ(w.host->named("call:level").size(), 5u);
}

// ---- transcripts and turn taking ----

engine::event::Transcript transcript(std::string text, std::uint64_t start_ms) {
  engine::event::Transcript t;
  t.text = std::move(text);
  t.utterance_start_ms = start_ms;
  t.transcription_ms = 300;
  return t;
}

// A reply segment of 3 s playing for 1 s, paused by the caller.
void paused_reply(engine::CallSession& s, World& w, bool question = false) {
  auto& p = s.voice.playout;
  engine::playout_open_segment(p, 2, question ? "Doriți să continuăm?" : "Vă ascult.");
  engine::playout_push(p, std::vector<std::int16_t>(48000, 200));
  // The question is heard once 60 % of it has played.
  p.sent = p.played = question ? 30000 : 16000;
  engine::barge_in_pause(s);
  (void)w;
}

TEST(TurnTaking, InterruptionNeedsLengthStopWordOrQuestion) {
  struct Row {
    const char* text;
    std::uint32_t speech_ms;
    bool question;
    bool takes_turn;
  };
  for (auto r : {Row{"Aș vrea altceva", 700, false, true}, Row{"Aș vrea altceva", 500, false, false},
                 Row{"Nu, stai puțin", 500, false, true}, Row{"Da", 300, false, false},
                 Row{"Da", 300, true, true}, Row{"Da, da", 900, false, false}}) {
    World w;
    Voice v = voice_session(w);
    auto& s = *v.s;
    paused_reply(s, w, r.question);
    ASSERT_TRUE(s.voice.pause);
    // The utterance holds its place in the pause, as the audio path gives it.
    ++s.voice.pause->transcribing;
    engine::TurnAudioFacts facts{engine::BargeState::interrupted, r.speech_ms, false};
    facts.pause_place = s.voice.pause->opened;
    s.voice.turn_facts[1000] = facts;
    engine::transcript_handle(s, transcript(r.text, 1000));
    EXPECT_EQ(s.caller_turns, r.takes_turn ? 1u : 0u) << r.text << " " << r.speech_ms;
    EXPECT_FALSE(s.voice.pause) << r.text;
    if (r.takes_turn) {
      EXPECT_TRUE(s.voice.playout.samples.empty()) << r.text;  // cut off
      EXPECT_EQ(v.leg->flushes().size(), 1u) << r.text;       // at the pause only
    } else {
      EXPECT_FALSE(s.voice.playout.paused) << r.text;         // resumed
      EXPECT_EQ(s.voice.playout.played, 0u) << r.text;  // from the segment's start
    }
  }
}

TEST(TurnTaking, HeldFragmentIsJoinedWithin8Seconds) {
  for (auto [start, expected] : {std::pair<std::uint64_t, const char*>{5000, "Da aș vrea o programare"},
                                 {9500, "aș vrea o programare"}}) {
    World w;
    Voice v = voice_session(w);
    auto& s = *v.s;
    s.reply = engine::ReplyInFlight{};
    s.reply->scripted = true;
    s.voice.held = engine::HeldFragment{"Da", 1000, 300};
    engine::transcript_handle(s, transcript("aș vrea o programare", start));
    w.rt.block_on(s.writer->drain());
    auto turns = w.turns(s.call_id);
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0].text, expected);
    EXPECT_EQ(turns[0].at_ms, start == 5000 ? 1000 : 9500);
  }
}

TEST(TurnTaking, GreetingOverTheGreetingGivesNoTurn) {
  World w;
  log::Capture cap;
  Voice v = voice_session(w);
  auto& s = *v.s;
  s.voice.turn_facts[400] = engine::TurnAudioFacts{engine::BargeState::shielded, 400, true};
  engine::transcript_handle(s, transcript("Alo?", 400));
  EXPECT_EQ(s.caller_turns, 0u);
  EXPECT_FALSE(s.reply);
  bool found = false;
  for (const auto& r : cap.records()) found = found || r.text.ends_with("„Alo?” peste salut, fără răspuns separat");
  EXPECT_TRUE(found);
}

TEST(TurnTaking, CutReplyKeepsWhatWasSaid) {
  World w;
  Voice v = voice_session(w);
  auto& s = *v.s;
  s.reply = engine::ReplyInFlight{};
  s.reply->generation = 3;
  s.reply->audio_started = true;
  s.reply->text_so_far = "Avem liber marți la ora zece ";
  s.reply->first_text_ms = 4200;
  engine::barge_in_interrupt(s, "Clientul a întrerupt");
  EXPECT_FALSE(s.reply);
  ASSERT_FALSE(s.history.empty());
  EXPECT_EQ(s.history.back().content, "Avem liber marți la ora zece …");
  w.rt.block_on(s.writer->drain());
  auto turns = w.turns(s.call_id);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_TRUE(turns[0].meta.interrupted);
  EXPECT_EQ(turns[0].at_ms, 4200);
}

// A reply cut after its text went into the history (its round done, its
// end yet to come): the line keeps the part of it that was heard.
TEST(TurnTaking, ACutReplyWhoseLineIsInTheHistoryKeepsWhatWasHeard) {
  World w;
  Voice v = voice_session(w);
  auto& s = *v.s;
  s.history.push_back(ChatMessage{ChatRole::assistant, "unu doi trei patru", {}, {}, {}});
  engine::playout_open_segment(s.voice.playout, 2, "unu doi trei patru");
  engine::playout_push(s.voice.playout, std::vector<std::int16_t>(32000, 300));
  s.voice.playout.sent = s.voice.playout.played = 16000;
  s.reply = engine::ReplyInFlight{};
  s.reply->audio_started = true;
  engine::barge_in_interrupt(s, "Clientul a întrerupt");
  EXPECT_FALSE(s.reply);
  ASSERT_EQ(s.history.size(), 1u);
  EXPECT_EQ(s.history.back().content, "unu doi … [întrerupt de client; restul nu s-a auzit]");
}

TEST(TurnTaking, HistoryIsCutOnceWithItsMarker) {
  std::vector<ChatMessage> h{ChatMessage{ChatRole::assistant, "unu doi trei patru cinci", {}, {}, {}}};
  engine::history_truncate_interrupted(h, 0.5, 0);
  EXPECT_EQ(h[0].content, "unu doi trei … [întrerupt de client; restul nu s-a auzit]");
  engine::history_truncate_interrupted(h, 0.1, 0);
  EXPECT_EQ(h[0].content, "unu doi trei … [întrerupt de client; restul nu s-a auzit]");
  std::vector<ChatMessage> en{ChatMessage{ChatRole::assistant, "one two", {}, {}, {}}};
  engine::history_truncate_interrupted(en, 0.0, 1);
  EXPECT_EQ(en[0].content, "one … [interrupted by the caller; the rest was not heard]");
}

TEST(TurnTaking, TranscribedAudioIsPricedAtTheEnd) {
  World w;
  Voice v = voice_session(w);
  auto& s = *v.s;
  auto stt = std::make_shared<testing_speech::GatedStt>("deepgram");
  s.voice.stt = testing_speech::chain_of<SpeechToText>(w.rt, PipelineStage::stt, {stt});
  struct Heard {
    engine::LinkIdentity link;
    std::uint64_t audio_ms;
  };
  for (const auto& h : {Heard{{"deepgram", "m", std::nullopt, false}, 90000},
                        Heard{{"local_whisper", "small", std::nullopt, true}, 60000}}) {
    auto t = transcript("Bună ziua", s.elapsed_ms());
    t.link = h.link;
    t.audio_ms = h.audio_ms;
    engine::transcript_handle(s, std::move(t));
  }
  CallUsage usage = engine::session_usage(s);
  ASSERT_EQ(usage.stt.size(), 2u);
  EXPECT_EQ(usage.stt[0], (SttUse{UsageEngine{"deepgram", "m", std::nullopt, false}, 90000}));
  EXPECT_TRUE(usage.stt[1].engine.local);
  // 1.5 minutes of Deepgram; the local engine is free.
  std::vector<PriceRate> pricing = {{"deepgram", "", PipelineStage::stt, PriceUnit::minute, 0.0077}};
  auto cost = call_cost_compute(usage, pricing);
  ASSERT_TRUE(cost);
  EXPECT_NEAR(*cost, 0.01155, 1e-12);
  // Without a price for the transcription the call has no price.
  EXPECT_FALSE(call_cost_compute(usage, {}));
}

TEST(TurnTaking, FactsOfLostTranscriptsAreForgotten) {
  engine::VoiceState v;
  v.turn_facts[1000] = {};
  v.turn_facts[100000] = {};
  v.turn_facts[121001] = {};
  engine::turn_facts_prune(v);
  EXPECT_EQ(v.turn_facts.size(), 2u);
  EXPECT_FALSE(v.turn_facts.count(1000));
}

// ---- caller audio ----

struct AudioCall {
  World w;
  Voice v;
  log::Capture cap;
  std::unique_ptr<CallerFeeder> feeder;

  explicit AudioCall(AgentInput agent = World::agent()) : v(voice_session(w, std::move(agent))) {
    feeder = std::make_unique<CallerFeeder>(
        [this](engine::TransportMessage m) { engine::session_transport_message(*v.s, std::move(m)); },
        [this] {
          w.clock.advance(20ms);
          engine::playout_tick(*v.s);
        });
  }
  // Agent audio of `kind` queued: `ms` long.
  void agent_speaks(std::uint8_t kind, std::uint32_t ms, std::string text = "Bună ziua, sunt Ana.") {
    engine::playout_open_segment(v.s->voice.playout, kind, std::move(text));
    engine::playout_push(v.s->voice.playout, std::vector<std::int16_t>(ms * 16, 300));
    engine::playout_tick(*v.s);
  }
};

TEST(CallerAudio, LateBargeInOverAGreetingAfterStart) {
  AgentInput agent = World::agent();
  agent.advanced.conversation.greeting_barge = GreetingBarge::after_start;
  AudioCall c(agent);
  auto& s = *c.v.s;
  c.agent_speaks(0, 6000);
  c.feeder->silence(1000ms);
  c.feeder->tone(400ms);
  EXPECT_EQ(s.voice.barge, engine::BargeState::shielded);  // started before 2 s of greeting
  EXPECT_FALSE(s.voice.pause);
  c.feeder->tone(800ms);  // still talking once 2 s have played
  ASSERT_TRUE(s.voice.pause);
  EXPECT_TRUE(s.voice.playout.paused);
  EXPECT_EQ(s.voice.barge, engine::BargeState::interrupted);
  EXPECT_EQ(c.v.leg->flushes().size(), 1u);
}

TEST(CallerAudio, NotInterruptibleIgnoresSpeechOverAReply) {
  AgentInput agent = World::agent();
  agent.advanced.interruptible = false;
  AudioCall c(agent);
  auto& s = *c.v.s;
  auto stt = std::make_shared<testing_speech::GatedStt>("stt");
  s.voice.stt = testing_speech::chain_of<SpeechToText>(c.w.rt, PipelineStage::stt, {stt});
  c.agent_speaks(2, 5000);
  c.feeder->tone(800ms);
  c.feeder->silence(1000ms);
  EXPECT_FALSE(s.voice.pause);
  EXPECT_EQ(s.transcriptions_in_flight, 0u);
  EXPECT_EQ(stt->calls(), 0u);
}

TEST(CallerAudio, ACoughLetsTheAgentGoOn) {
  AudioCall c;
  auto& s = *c.v.s;
  c.agent_speaks(2, 5000);
  c.feeder->silence(200ms);
  c.feeder->tone(220ms);
  ASSERT_TRUE(s.voice.pause);
  c.feeder->silence(400ms);
  EXPECT_TRUE(logged(c.cap, "apel " + s.call_id + ": sunet scurt peste agent, agentul reia"));
  EXPECT_FALSE(s.voice.pause);
  EXPECT_FALSE(s.voice.playout.paused);
  EXPECT_EQ(s.transcriptions_in_flight, 0u);
}

TEST(CallerAudio, SpeechIsTranscribedAfterItsEnd) {
  AudioCall c;
  auto& s = *c.v.s;
  auto stt = std::make_shared<testing_speech::GatedStt>("stt");
  s.voice.stt = testing_speech::chain_of<SpeechToText>(c.w.rt, PipelineStage::stt, {stt});
  c.feeder->silence(500ms);
  c.feeder->tone(900ms);
  c.feeder->silence(900ms);
  EXPECT_EQ(s.transcriptions_in_flight, 1u);
  auto& call = stt->call(0);
  EXPECT_GT(call.clip.samples.size(), 900u * 16);
  EXPECT_EQ(s.voice.turn_facts.size(), 1u);
}

TEST(CallerAudio, TheTurnIsDatedByItsCapturedAudio) {
  // Speech from 2 s on: the utterance holds the 500 ms heard before it, so
  // the turn (and its facts) start at 1.5 s, the first sample sent to
  // transcription (within the frame the detector opened it in).
  AudioCall c;
  auto& s = *c.v.s;
  auto stt = std::make_shared<testing_speech::GatedStt>("stt");
  s.voice.stt = testing_speech::chain_of<SpeechToText>(c.w.rt, PipelineStage::stt, {stt});
  c.feeder->silence(2000ms);
  c.feeder->tone(900ms);
  c.feeder->silence(900ms);
  ASSERT_EQ(s.voice.turn_facts.size(), 1u);
  const std::uint64_t start = s.voice.turn_facts.begin()->first;
  EXPECT_NEAR(static_cast<double>(start), 1500.0, 20.0);
  s.transcriptions_in_flight = 0;
  engine::transcript_handle(s, transcript("Aș vrea o programare luni", start));
  c.w.rt.block_on(s.writer->drain());
  auto turns = c.w.turns(s.call_id);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].at_ms, static_cast<std::int64_t>(start));
}

TEST(CallerAudio, AReplyHeldWhileTheCallerTalksIsNotTalkedOver) {
  // The reply's first audio arrives while the caller speaks: it is held
  // back, unheard, so the caller talking on neither pauses nor flushes
  // anything; at the end of the line the reply is overtaken and waits for
  // the transcript, whose turn then drops it without an interrupted turn.
  AudioCall c;
  auto& s = *c.v.s;
  auto stt = std::make_shared<testing_speech::GatedStt>("stt");
  s.voice.stt = testing_speech::chain_of<SpeechToText>(c.w.rt, PipelineStage::stt, {stt});
  s.reply = engine::ReplyInFlight{};
  s.reply->generation = 1;
  s.reply->has_speech = true;
  s.reply->text_so_far = "Sigur, vă pot ajuta.";
  c.feeder->silence(300ms);
  c.feeder->tone(400ms);
  ASSERT_TRUE(s.voice.detector.in_utterance);
  s.reply->pending.push_back(engine::reply::Segment{"Sigur, vă pot ajuta."});
  s.reply->pending.push_back(engine::reply::Audio{std::vector<std::int16_t>(16000, 500)});
  c.feeder->tone(800ms);
  EXPECT_FALSE(s.voice.pause);
  EXPECT_TRUE(c.v.leg->flushes().empty());
  c.feeder->silence(900ms);
  ASSERT_EQ(s.transcriptions_in_flight, 1u);
  ASSERT_TRUE(s.reply);
  ASSERT_TRUE(s.reply->overtaken_at_ms);
  EXPECT_FALSE(s.reply->audio_started);  // still held: its transcript is awaited
  EXPECT_TRUE(s.voice.playout.samples.empty());
  EXPECT_EQ(c.v.leg->total_samples(), 0u);

  engine::transcript_handle(s, transcript("Aș vrea o programare luni", *s.reply->overtaken_at_ms));
  c.w.rt.block_on(s.writer->drain());
  auto turns = c.w.turns(s.call_id);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].role, TurnRole::caller);
  EXPECT_TRUE(c.v.leg->flushes().empty());
  EXPECT_EQ(s.history.back().content, "Aș vrea o programare luni");
}

// A network stall in the middle of the caller's sentence: 500 ms of voice,
// no frames for 2 s, the frames of the stall at once (their timeline
// unbroken), 300 ms more, then silence. On a leg whose audio runs without
// pauses (a carrier's stream) that time is the network's: one utterance,
// transcribed once with all its audio. On a phone's RTP the turn ends on
// the clock after the grace and the patience; the held frames, following
// on while the first part is still being transcribed, take the utterance up
// again whole: its one transcription has the same audio, and the first
// part's transcript is dropped when it comes. One caller turn either way.
TEST(CallerAudio, AStalledSentenceIsTranscribedWhole) {
  std::vector<std::size_t> whole;
  for (const bool steady : {true, false}) {
    AudioCall c;
    auto& s = *c.v.s;
    auto stt = std::make_shared<testing_speech::GatedStt>("stt");
    s.voice.stt = testing_speech::chain_of<SpeechToText>(c.w.rt, PipelineStage::stt, {stt});
    const auto post = [&](engine::TransportMessage m) {
      std::get<engine::transport::Audio>(m).steady = steady;
      engine::session_transport_message(s, std::move(m));
    };
    // The clock runs as the session's loop runs it: the ticks, and the
    // caller's gap once it is due.
    const auto tick = [&] {
      c.w.clock.advance(20ms);
      engine::playout_tick(s);
      if (auto due = engine::session_caller_gap_due(s); due && c.w.clock.now() >= *due) engine::session_caller_gap(s);
    };
    CallerFeeder live(post, tick);
    CallerFeeder burst(post, [] {});
    live.silence(500ms);
    live.tone(500ms);
    for (int i = 0; i < 100; ++i) tick();
    EXPECT_EQ(s.transcriptions_in_flight, steady ? 0u : 1u) << "steady " << steady;
    // (A voice pauses: a tone as long as a sentence is constant noise.)
    burst.tone(800ms);
    burst.silence(300ms);
    burst.tone(600ms);
    burst.silence(300ms);
    live.tone(300ms);
    live.silence(1000ms);
    ASSERT_EQ(s.transcriptions_in_flight, steady ? 1u : 2u) << "steady " << steady;
    // (The two transcriptions run as tasks of their own: either may reach
    // the transcriber first.) The first part has no audio of the stall.
    std::vector<std::size_t> clips;
    for (std::size_t i = 0; i < s.transcriptions_in_flight; ++i) clips.push_back(stt->call(i).clip.samples.size());
    std::sort(clips.begin(), clips.end());
    whole.push_back(clips.back());
    if (!steady) EXPECT_NEAR(double(clips.front()) / 16, 500 + 500, 60);
    ASSERT_EQ(s.voice.turn_facts.size(), 1u);
    const std::uint64_t start = s.voice.turn_facts.begin()->first;
    s.transcriptions_in_flight = 0;
    if (!steady) {
      auto first = transcript("Aș vrea", start);
      first.utterance_seq = 1;
      engine::transcript_handle(s, first);
    }
    auto all = transcript("Aș vrea o programare luni", start);
    all.utterance_seq = steady ? 1 : 2;
    engine::transcript_handle(s, all);
    c.w.rt.block_on(s.writer->drain());
    auto turns = c.w.turns(s.call_id);
    ASSERT_EQ(turns.size(), 1u) << "steady " << steady;
    EXPECT_EQ(turns[0].text, "Aș vrea o programare luni");
    EXPECT_EQ(s.history.back().content, "Aș vrea o programare luni");
  }
  // The pre-roll, the voice and the stall's frames, the patience: no
  // silence made up for the stall.
  EXPECT_EQ(whole[0], whole[1]);
  EXPECT_NEAR(double(whole[0]) / 16, 500 + 500 + 2000 + 300 + 700, 60);
}

// A call whose caller line a network may hold back, with gated
// transcription. The clock runs as the session's loop runs it: the
// playout, the caller's gap once it is due, the housekeeping every 100 ms
// and the events its tasks sent. `live` plays the caller's audio in time,
// `burst` hands over frames the network held, at once.
struct StallCall : AudioCall {
  explicit StallCall(AgentInput agent = World::agent())
      : AudioCall(std::move(agent)), live([this](auto m) { post(std::move(m)); }, [this] { tick(); }),
        burst([this](auto m) { post(std::move(m)); }, [] {}) {
    v.s->voice.stt = testing_speech::chain_of<SpeechToText>(w.rt, PipelineStage::stt, {stt});
  }
  void post(engine::TransportMessage m) { engine::session_transport_message(*v.s, std::move(m)); }
  void tick() {
    engine::CallSession& s = *v.s;
    w.clock.advance(20ms);
    engine::playout_tick(s);
    if (auto due = engine::session_caller_gap_due(s); due && w.clock.now() >= *due) engine::session_caller_gap(s);
    if (++ticks % 5 == 0) engine::session_housekeeping(s);
    events();
  }
  // Hands the session what its tasks have sent so far.
  void events() {
    for (auto got = v.rx.try_recv(); got.has_item(); got = v.rx.try_recv())
      if (auto* e = std::get_if<engine::SessionEvent>(&*got.item)) engine::session_event_handle(*v.s, std::move(*e));
  }
  // Waits for the next event of a task and hands it over.
  void next_event() {
    std::optional<engine::SessionEvent> e;
    ASSERT_TRUE(testing::wait_until([&] {
      auto got = v.rx.try_recv();
      if (got.has_item()) e = std::get<engine::SessionEvent>(std::move(*got.item));
      return e.has_value();
    })) << "no event came";
    engine::session_event_handle(*v.s, std::move(*e));
  }
  // Hands over what the tasks sent until a transcription's outcome came
  // (the reply's events may come before it).
  void next_transcription() {
    bool came = false;
    ASSERT_TRUE(testing::wait_until([&] {
      while (!came) {
        auto got = v.rx.try_recv();
        if (!got.has_item()) break;
        auto* e = std::get_if<engine::SessionEvent>(&*got.item);
        if (!e) continue;
        came = std::holds_alternative<engine::event::Transcript>(*e) || std::holds_alternative<engine::event::SttFailed>(*e);
        engine::session_event_handle(*v.s, std::move(*e));
      }
      return came;
    })) << "no transcription came";
  }
  // The transcriptions asked for so far, shortest audio first.
  std::vector<testing_speech::GatedStt::Call*> transcriptions(std::size_t n) {
    std::vector<testing_speech::GatedStt::Call*> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(&stt->call(i));
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->clip.samples.size() < b->clip.samples.size(); });
    return out;
  }

  std::shared_ptr<testing_speech::GatedStt> stt = std::make_shared<testing_speech::GatedStt>("stt");
  CallerFeeder live, burst;
  int ticks = 0;
};

// The caller talks over the agent's reply (it pauses) and their audio stops
// for 2 s, so that the turn ends on the clock; the held frames come back
// while that first part is still being transcribed, and the sentence is
// taken up again whole. The whole is a confirmation ("Da") or no speech:
// the agent resumes, the caller hears the rest of the reply, and the
// reprompt comes once the caller stays quiet, as in the same call without
// the stall. Whatever the first part's transcription gives (a transcript,
// no speech, a failure) and whenever it comes, it counts for nothing: no
// caller turn, no failure of the call.
TEST(CallerAudio, AStallOverThePausedAgentLetsItResume) {
  enum class First { said, no_speech, failed };
  struct Row {
    const char* name;
    bool stall;
    const char* whole;
    First first;
    bool first_last;  // the first part's outcome comes after the whole's
  };
  const Row rows[] = {
      {"no stall, a confirmation", false, "Da", First::said, false},
      {"no stall, no speech", false, "", First::said, false},
      {"a confirmation, the first part's transcript last", true, "Da", First::said, true},
      {"a confirmation, the first part's transcript first", true, "Da", First::said, false},
      {"no speech, the first part none either, last", true, "", First::no_speech, true},
      {"a confirmation, the first part's transcription failing last", true, "Da", First::failed, true},
      {"no speech, the first part's transcription failing first", true, "", First::failed, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    AgentInput agent = World::agent();
    agent.advanced.inactivity_after_s = 5;
    agent.advanced.silence_timeout_s = 30;
    StallCall c(agent);
    auto& s = *c.v.s;
    c.agent_speaks(2, 4000, "Vă pot propune marți la ora zece.");
    c.live.silence(300ms);
    c.live.tone(600ms);
    ASSERT_TRUE(s.voice.pause);
    const std::uint64_t unheard = s.voice.playout.samples.size() - s.voice.playout.played;
    CallerFeeder& held = r.stall ? c.burst : c.live;
    if (r.stall) {
      for (int i = 0; i < 100; ++i) c.tick();
      ASSERT_EQ(s.transcriptions_in_flight, 1u) << "the turn did not end on the clock";
    }
    held.tone(800ms);
    held.silence(300ms);
    held.tone(600ms);
    held.silence(300ms);
    c.live.tone(300ms);
    c.live.silence(1000ms);
    ASSERT_EQ(s.transcriptions_in_flight, r.stall ? 2u : 1u);
    ASSERT_TRUE(s.voice.pause);
    auto calls = c.transcriptions(s.transcriptions_in_flight);
    auto first_outcome = [&] {
      auto* first = calls.front();
      switch (r.first) {
        case First::said:
          first->answer("Da");
          break;
        case First::no_speech:
          first->answer("");
          break;
        case First::failed:
          first->fail(app_error_new("stt", "Transcrierea a eșuat."));
          break;
      }
      c.next_event();
    };
    if (r.stall && !r.first_last) first_outcome();
    calls.back()->answer(r.whole);
    c.next_event();
    if (r.stall && r.first_last) first_outcome();
    EXPECT_FALSE(s.voice.pause) << "still paused";
    EXPECT_FALSE(s.voice.playout.paused);
    const std::size_t leg_at_resume = c.v.leg->total_samples();
    // The reprompt comes 5 s after the reply has been heard out.
    std::optional<runtime::TimePoint> heard_out;
    for (int i = 0; i < 1000 && s.reprompt_count == 0 && !s.pending_end; ++i) {
      c.tick();
      if (!heard_out && s.voice.playout.drained()) heard_out = c.w.clock.now();
    }
    ASSERT_EQ(s.reprompt_count, 1u) << "no reprompt";
    ASSERT_TRUE(heard_out);
    EXPECT_NEAR(std::chrono::duration<double>(c.w.clock.now() - *heard_out).count(), 5.0, 0.2);
    EXPECT_GE(c.v.leg->total_samples() - leg_at_resume, unheard) << "the rest of the reply was not heard";
    EXPECT_EQ(s.caller_turns, 0u);
    EXPECT_FALSE(s.failure);
    EXPECT_FALSE(s.pending_end);
  }
}

// The caller asks something (A); while the model prepares its answer they
// make a sound that is no speech, their audio is held back 2 s so that the
// turn ends on the clock, the sound's transcript (none) comes, and then the
// held frames with the rest of their sentence (B). B has no first part to
// join: it is a caller turn of its own, after A. The model gets A and B as
// two lines, and its answer is heard.
TEST(CallerAudio, TheRestOfASoundCutByAStallIsALineOfItsOwn) {
  StallCall c;
  auto& s = *c.v.s;
  auto tts = std::make_shared<testing_speech::GatedTts>("tts");
  s.voice.tts = std::make_shared<engine::TtsChain>(testing_speech::chain_of<TextToSpeech>(c.w.rt, PipelineStage::tts, {tts}));
  session_testing::Answer slow = session_testing::text_answer("Desigur.");
  slow.delay = 60s;
  c.w.model->push(std::move(slow));
  c.w.model->push(session_testing::text_answer("Luni la nouă."));
  c.live.silence(300ms);
  c.live.tone(900ms);
  c.live.silence(1000ms);
  c.transcriptions(1).front()->answer("Aș vrea o programare");
  c.next_event();
  ASSERT_TRUE(c.w.model->wait_requests(1));
  ASSERT_TRUE(s.reply);
  c.live.tone(500ms);
  for (int i = 0; i < 100; ++i) c.tick();
  ASSERT_EQ(s.transcriptions_in_flight, 1u) << "the turn did not end on the clock";
  c.stt->call(1).answer("");
  c.next_event();
  c.burst.tone(800ms);
  c.burst.silence(300ms);
  c.burst.tone(600ms);
  c.live.tone(300ms);
  c.live.silence(1000ms);
  ASSERT_EQ(s.transcriptions_in_flight, 1u);
  c.stt->call(2).answer("pentru luni dimineață");
  c.next_event();
  ASSERT_TRUE(c.w.model->wait_requests(2));
  const ChatRequest asked = c.w.model->requests().back();
  std::vector<std::string> lines;
  for (const auto& m : asked.messages)
    if (m.role == ChatRole::user) lines.push_back(m.content);
  EXPECT_EQ(lines, (std::vector<std::string>{"Aș vrea o programare", "pentru luni dimineață"}));
  c.w.rt.block_on(s.writer->drain());
  std::vector<std::string> said;
  for (const auto& t : c.w.turns(s.call_id)) said.push_back(t.text);
  EXPECT_EQ(said, (std::vector<std::string>{"Aș vrea o programare", "pentru luni dimineață"}));
  // The answer is spoken and reaches the caller.
  EXPECT_EQ(tts->call(0).text, "Luni la nouă.");
  tts->call(0).complete({testing_speech::chunk(8000)});
  EXPECT_TRUE(testing::wait_until([&] {
    c.tick();
    return c.v.leg->total_samples() >= 8000;
  })) << "the answer was not heard";
  EXPECT_EQ(c.v.leg->total_samples(), 8000u);
}

// The last user message of each request the model got.
std::vector<std::string> model_lines(World& w) {
  std::vector<std::string> out;
  for (const auto& r : w.model->requests()) {
    std::string last;
    for (const auto& m : r.messages)
      if (m.role == ChatRole::user) last = m.content;
    out.push_back(last);
  }
  return out;
}

// A stall cuts the caller's sentence (the turn ends on the clock) and the
// model answers its first part; the rest comes back too short to be
// confirmed speech (220 ms), and while it is transcribed the answer to the
// first part plays; the caller talks over it, and a pause opens for those
// words. Whatever the rest brings (nothing, or words) and whichever of the
// two transcripts comes first, the rest ends no pause it took no place in:
// the agent stays silent until the caller's newest words are transcribed,
// and the model is asked once for them. Without the newer words, the rest
// whose first part's answer is being heard is a line of its own after that
// answer. The model gets the lines in the order they were said, each answer
// after its own question.
TEST(CallerAudio, TheRestOfACutSentenceEndsNoPauseOfOtherWords) {
  struct Row {
    const char* name;
    const char* rest;
    bool talks_over;
    bool rest_first;
  };
  const Row rows[] = {
      {"no speech in the rest, its transcript first", "", true, true},
      {"no speech in the rest, its transcript last", "", true, false},
      {"words in the rest, its transcript first", "mâine", true, true},
      {"words in the rest, its transcript last", "mâine", true, false},
      {"words in the rest while the answer plays, nothing over it", "mâine", false, true},
  };
  const std::string newest = "Nu, aș vrea luni dimineață";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    StallCall c;
    auto& s = *c.v.s;
    auto tts = std::make_shared<testing_speech::GatedTts>("tts");
    s.voice.tts =
        std::make_shared<engine::TtsChain>(testing_speech::chain_of<TextToSpeech>(c.w.rt, PipelineStage::tts, {tts}));
    c.w.model->push(session_testing::text_answer("Desigur, vă pot programa."));
    c.live.silence(300ms);
    c.live.tone(900ms);
    for (int i = 0; i < 100; ++i) c.tick();
    ASSERT_EQ(s.transcriptions_in_flight, 1u) << "the turn did not end on the clock";
    c.stt->call(0).answer("Aș vrea o programare");
    c.next_transcription();
    ASSERT_TRUE(c.w.model->wait_requests(1));
    // The rest, on the caller's timeline: no confirmed speech.
    c.burst.tone(220ms);
    c.live.silence(1000ms);
    ASSERT_EQ(s.transcriptions_in_flight, 1u) << "the rest was not transcribed";
    EXPECT_FALSE(s.voice.utterance_confirmed);
    // The answer to the first part plays, and the caller talks over it.
    tts->call(0).complete({testing_speech::chunk(48000)});
    ASSERT_TRUE(testing::wait_until([&] {
      c.tick();
      return engine::agent_audible(s);
    })) << "the answer to the first part did not play";
    if (r.talks_over) {
      c.live.tone(900ms);
      ASSERT_TRUE(s.voice.pause) << "the caller's words did not pause the agent";
      c.live.silence(1000ms);
      ASSERT_EQ(s.transcriptions_in_flight, 2u);
    }
    const std::size_t heard = c.v.leg->total_samples();
    // The rest and the newer words reach the transcriber in either order
    // (each on a task of its own): the rest is the shorter.
    testing_speech::GatedStt::Call* rest_call = &c.stt->call(1);
    testing_speech::GatedStt::Call* newest_call = nullptr;
    if (r.talks_over) {
      newest_call = &c.stt->call(2);
      if (rest_call->clip.samples.size() > newest_call->clip.samples.size()) std::swap(rest_call, newest_call);
    }
    auto& rest = *rest_call;
    // Any speech the model's answers bring is ready at once.
    std::size_t spoken = 1;
    const auto speak_ready = [&] {
      for (; spoken < tts->calls(); ++spoken) tts->call(spoken).complete({testing_speech::chunk(8000)});
    };
    const auto run_a_while = [&] {
      for (int i = 0; i < 50; ++i) {
        c.tick();
        speak_ready();
      }
    };
    if (r.talks_over && r.rest_first) {
      rest.answer(r.rest);
      c.next_transcription();
      if (*r.rest) {
        // The rest is a line the model answers: its answer is ready to be
        // heard, and waits.
        ASSERT_TRUE(c.w.model->wait_requests(2));
        ASSERT_TRUE(testing::wait_until([&] {
          c.tick();
          return tts->calls() >= 2;
        })) << "the answer to the rest was not spoken";
      }
      run_a_while();
      EXPECT_EQ(c.v.leg->total_samples(), heard) << "the agent spoke while the caller's words were transcribed";
      EXPECT_EQ(s.transcriptions_in_flight, 1u);
    }
    if (r.talks_over) {
      newest_call->answer(newest);
      c.next_transcription();
    }
    if (!r.talks_over || !r.rest_first) {
      EXPECT_EQ(c.v.leg->total_samples(), heard);
      rest.answer(r.rest);
      c.next_transcription();
    }
    // The answer to the caller's newest words, heard.
    const std::string last_line = r.talks_over ? newest : r.rest;
    ASSERT_TRUE(testing::wait_until([&] {
      c.tick();
      speak_ready();
      return c.v.leg->total_samples() > heard && tts->calls() > 1;
    })) << "no answer was heard";
    run_a_while();
    const auto lines = model_lines(c.w);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), last_line), 1) << "the model was asked " << lines.size() << " times";
    EXPECT_EQ(lines.back(), last_line);
    // What the model was asked last: the lines in the order they were said.
    std::vector<std::string> said;
    const ChatRequest last = c.w.model->requests().back();
    for (const auto& m : last.messages)
      if (m.role == ChatRole::user || m.role == ChatRole::assistant) said.push_back(m.content);
    // (The answer to the first part as far as it was heard, marked as cut:
    // the words so far, or the words heard and the marker once the model
    // had finished it.)
    if (said.size() < 2) {
      ADD_FAILURE() << "the model was asked " << said.size() << " lines";
      continue;
    }
    EXPECT_EQ(said[1].rfind("Desigur,", 0), 0u) << said[1];
    EXPECT_NE(said[1].find(" …"), std::string::npos) << said[1];
    said[1] = "the cut answer";
    std::vector<std::string> want{"Aș vrea o programare", "the cut answer"};
    if (*r.rest) want.push_back(r.rest);
    if (r.talks_over) want.push_back(newest);
    EXPECT_EQ(said, want);
    EXPECT_FALSE(s.failure);
  }
}

TEST(CallerAudio, PatienceTable) {
  struct Row {
    const char* name;
    bool pause;
    DictationPatience patience;
    std::uint8_t expected;
    bool dictating;
    std::uint32_t base;
    std::uint32_t ms;
    bool short_answer;
  };
  for (auto r : {Row{"barge-in pause", true, DictationPatience::high, 1, false, 1300, 450, false},
                 Row{"dictation off", false, DictationPatience::off, 1, true, 700, 700, false},
                 Row{"dictation asked", false, DictationPatience::normal, 1, false, 700, 1600, false},
                 Row{"caller dictating, high", false, DictationPatience::high, 0, true, 700, 2300, false},
                 Row{"long base kept", false, DictationPatience::normal, 1, false, 1300, 1600, false},
                 Row{"yes/no question", false, DictationPatience::normal, 2, false, 700, 700, true},
                 Row{"nothing special", false, DictationPatience::normal, 0, false, 1300, 1300, false}}) {
    engine::CallSession s;
    if (r.pause) s.voice.pause = engine::BargePause{};
    s.agent.advanced.conversation.dictation_patience = r.patience;
    s.expected_answer = r.expected;
    s.caller_dictating = r.dictating;
    s.end_of_turn_ms = r.base;
    auto p = engine::vad_patience_for(s);
    EXPECT_EQ(p.end_of_turn_ms, r.ms) << r.name;
    EXPECT_EQ(p.short_answer, r.short_answer) << r.name;
  }
}

// ---- recording ----

// Records the session into `dir`/call.wav from the clock's now.
void record_into(World& w, engine::CallSession& s, const testing::TempFolder& dir) {
  auto made = engine::audio::wav_recorder_create(dir.path / "call.wav");
  ASSERT_TRUE(std::holds_alternative<engine::audio::WavRecorder>(made));
  s.voice.recording = std::make_shared<engine::audio::WavRecorder>(std::move(std::get<0>(made)));
  s.voice.recording_batch.origin = w.clock.now();
}

// Ends the recording and reads back its 16 kHz samples.
std::vector<std::int16_t> recorded_samples(World& w, engine::CallSession& s) {
  const auto path = w.rt.block_on(engine::voice_recording_finish(s));
  if (!path) {
    ADD_FAILURE() << "no recording";
    return {};
  }
  const std::string bytes = testing::file_bytes(*path);
  if (bytes.size() <= 44) {
    ADD_FAILURE() << "the recording holds no audio";
    return {};
  }
  std::vector<std::int16_t> pcm((bytes.size() - 44) / 2);
  std::memcpy(pcm.data(), bytes.data() + 44, pcm.size() * 2);
  return pcm;
}

// 1 s of caller audio, then 1 s in which no caller packet comes while the
// agent speaks 0.5 s from 1.4 s, 0.6 s of caller audio again, and the call
// ends 0.4 s later: the recording lasts the call's 3 s and the agent is
// where it was heard. When the caller's phone paused (its timestamps say
// so: keypad events, silence suppression), that second is silence and the
// second stretch is where it came; when the network held the packets back
// and delivered them at once, the caller's side has no silence inside it.
TEST(Recording, KeepsTheCallsTimeThroughCallerGaps) {
  struct Case {
    const char* what;
    bool held;  // the second's packets came late, in a burst
    std::vector<std::pair<int, std::int16_t>> levels;  // ms, sample
  };
  const Case cases[] = {
      {"the phone paused",
       false,
       {{500, 1000}, {1200, 0}, {1300, 0}, {1420, 4000}, {1860, 4000}, {1940, 0}, {2100, 1000}, {2560, 1000}, {2700, 0}}},
      {"the network held the packets",
       true,
       {{500, 1000}, {1200, 1000}, {1300, 1000}, {1420, 5000}, {1860, 5000}, {1940, 1000}, {2100, 1000}, {2560, 1000},
        {2700, 0}}},
  };
  for (const Case& c : cases) {
    World w;
    testing::TempFolder dir("corvane-recording");
    Voice v = voice_session(w);
    auto& s = *v.s;
    ASSERT_NO_FATAL_FAILURE(record_into(w, s, dir));
    const std::vector<std::int16_t> caller(320, 1000), agent(320, 4000);
    auto caller_for = [&](int frames, std::uint32_t silent_before_ms) {
      for (int i = 0; i < frames; ++i) {
        w.clock.advance(20ms);
        engine::recording_caller_frame(s, caller, engine::CallerFrameGap{i == 0 ? silent_before_ms : 0});
      }
    };
    caller_for(50, 0);
    w.clock.advance(400ms);
    for (int i = 0; i < 25; ++i) {
      engine::recording_agent_audio(s, agent);
      w.clock.advance(20ms);
    }
    w.clock.advance(100ms);
    if (c.held) {
      for (int i = 0; i < 50; ++i) engine::recording_caller_frame(s, caller);
      caller_for(30, 0);
    } else {
      caller_for(30, 1000);
    }
    w.clock.advance(400ms);
    const std::vector<std::int16_t> pcm = recorded_samples(w, s);
    EXPECT_EQ(pcm.size(), 48000u) << c.what;
    // Where each voice is, to the 20 ms frame.
    for (const auto& [ms, level] : c.levels) {
      EXPECT_EQ(pcm.at(std::size_t(ms) * 16 + 160), level) << c.what << " at " << ms << " ms";
    }
  }
}

// The caller's side of a carrier's media stream: Twilio's media messages
// (20 ms of µ-law at 8 kHz with their timestamps), read as the stream's
// route reads them and handed to the session's inbox, which stamps them.
// `posted` keeps every caller sample the route handed over.
class CarrierLine {
 public:
  CarrierLine(runtime::Clock& clock, engine::SessionInbox& inbox)
      : transport_(std::make_shared<telephony::TwilioStreamTransport>("MZ1", "CA1", stream_tx(),
                                                                      telephony::CarrierAccess{}, end_, stopped_)),
        incoming_(engine::audio::resampler_new(8000, 16000)),
        ctx_{*transport_, incoming_, *end_, [this, &inbox](engine::TransportMessage m) {
               const auto& a = std::get<engine::transport::Audio>(m);
               posted.insert(posted.end(), a.samples.begin(), a.samples.end());
               EXPECT_TRUE(inbox.post(std::move(m)));
             }} {
    ctx_.clock = &clock;
  }
  // The next frame of the caller's voice, each one its own.
  void frame() {
    std::string mulaw(160, '\0');
    for (std::size_t i = 0; i < mulaw.size(); ++i) {
      const int level = 50 + int((frames_ * 37 + i * 13) % 500);
      mulaw[i] = char(engine::audio::mulaw_encode(std::int16_t(i % 2 ? level : -level)));
    }
    const nlohmann::json media = {{"event", "media"},
                                  {"media",
                                   {{"track", "inbound"},
                                    {"timestamp", std::to_string(frames_ * 20)},
                                    {"payload", util::base64_encode(mulaw)}}}};
    ++frames_;
    EXPECT_TRUE(telephony::twilio_stream_message(ctx_, media.dump()));
  }
  std::vector<std::int16_t> posted;

 private:
  telephony::StreamOutSender stream_tx() {
    auto [tx, rx] = runtime::unbounded_channel<telephony::StreamOut>();
    out_ = std::move(rx);
    return tx;
  }
  runtime::Receiver<telephony::StreamOut> out_;
  std::shared_ptr<telephony::StreamEndSignal> end_ = std::make_shared<telephony::StreamEndSignal>();
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<telephony::TwilioStreamTransport> transport_;
  engine::audio::AudioResampler incoming_;
  telephony::StreamContext ctx_;
  std::uint64_t frames_ = 0;
};

// A sentence whose frames a carrier's stream holds back for seconds, then
// delivers at once: 1 s of frames in real time, nothing for the hold, the
// frames of the hold at once, 0.6 s in real time, the end 0.4 s later. The
// caller's side is every sample the stream brought, as one exact run from
// the start, and the recording lasts the call, however long the hold. When
// the agent speaks 1 s during the hold, at 10.5 s behind the caller's side,
// its audio waits no longer than 10 s: the side goes on in silence so that
// the agent's audio reaches the file, and the held frames follow it, every
// one of them in order; the recording then runs longer than the call by
// that silence.
TEST(Recording, EveryCallerSampleOfAHeldSentenceIsKept) {
  struct Case {
    int hold_ms;
    bool agent_speaks;  // 1 s from 11.5 s on
  };
  constexpr std::int16_t kAgent = 10000;
  for (const Case c : {Case{3000, false}, Case{12000, false}, Case{12000, true}}) {
    SCOPED_TRACE(::testing::Message() << "hold " << c.hold_ms << " ms, agent " << c.agent_speaks);
    World w;
    testing::TempFolder dir("corvane-recording");
    Voice v = voice_session(w);
    auto& s = *v.s;
    ASSERT_NO_FATAL_FAILURE(record_into(w, s, dir));
    auto [tx, rx] = runtime::unbounded_channel<engine::MailboxItem>();
    engine::SessionInbox inbox(tx, {}, &w.clock);
    CarrierLine line(w.clock, inbox);
    auto take_all = [&] {
      for (auto got = rx.try_recv(); got.has_item(); got = rx.try_recv())
        engine::session_transport_message(s, std::get<engine::TransportMessage>(std::move(*got.item)));
    };
    auto step = [&] {
      w.clock.advance(20ms);
      engine::playout_tick(s);
    };
    for (int i = 0; i < 50; ++i) {
      step();
      line.frame();
      take_all();
    }
    for (int t = 0; t < c.hold_ms; t += 20) {
      if (c.agent_speaks && t == 10500) {
        engine::playout_open_segment(s.voice.playout, 2, "Vă ascult.");
        engine::playout_push(s.voice.playout, std::vector<std::int16_t>(16000, kAgent));
      }
      step();
    }
    for (int i = 0; i < c.hold_ms / 20; ++i) line.frame();
    take_all();
    for (int i = 0; i < 30; ++i) {
      step();
      line.frame();
      take_all();
    }
    w.clock.advance(400ms);
    const std::vector<std::int16_t>& sent = line.posted;
    ASSERT_EQ(sent.size(), std::size_t(50 + c.hold_ms / 20 + 30) * 320);
    const std::vector<std::int16_t> pcm = recorded_samples(w, s);
    // The caller's part of each sample, and how much of the agent's audio
    // the recording holds.
    std::vector<std::int16_t> caller;
    std::size_t agent = 0;
    for (const std::int16_t x : pcm) {
      const bool mixed = x >= kAgent / 2;
      agent += mixed;
      caller.push_back(mixed ? std::int16_t(x - kAgent) : x);
    }
    EXPECT_EQ(agent, c.agent_speaks ? 16000u : 0u);
    // Every sample sent, in order, with nothing but silence between them.
    std::size_t at = 0, matched = 0, stray = 0;
    for (; at < caller.size() && matched < sent.size(); ++at) {
      if (caller[at] == sent[matched]) {
        ++matched;
      } else if (caller[at] != 0) {
        ++stray;
      }
    }
    EXPECT_EQ(matched, sent.size()) << "caller samples lost";
    EXPECT_EQ(stray, 0u) << "caller samples out of order";
    for (; at < caller.size(); ++at) stray += caller[at] != 0;
    EXPECT_EQ(stray, 0u) << "sound after the last frame";
    const std::size_t call_samples = std::size_t(1000 + c.hold_ms + 600 + 400) * 16;
    if (!c.agent_speaks) {
      EXPECT_EQ(pcm.size(), call_samples);
      // One exact run from the start.
      EXPECT_TRUE(std::equal(sent.begin(), sent.end(), pcm.begin())) << "silence inside the sentence";
    } else {
      // The side went on in silence while the agent spoke, from 10 s
      // behind its first sample (at 1.5 s) to 10 s behind its last.
      EXPECT_GT(pcm.size(), call_samples + 1000 * 16);
      EXPECT_LE(pcm.size(), call_samples + 2000 * 16);
    }
  }
}

// The caller's line opens with the call, but the session, still starting,
// takes its first 0.5 s of audio from the inbox only then, at once; the
// next 0.5 s comes and is taken frame by frame, and the call ends at 1 s.
// The early audio stays where it came: the recording lasts the call's 1 s,
// with no silence before the caller.
TEST(Recording, CallerAudioTakenLateStaysWhereItCame) {
  World w;
  testing::TempFolder dir("corvane-recording");
  Voice v = voice_session(w);
  auto& s = *v.s;
  ASSERT_NO_FATAL_FAILURE(record_into(w, s, dir));
  auto [tx, rx] = runtime::unbounded_channel<engine::MailboxItem>();
  engine::SessionInbox inbox(tx, {}, &w.clock);
  auto take_all = [&] {
    for (auto got = rx.try_recv(); got.has_item(); got = rx.try_recv())
      engine::session_transport_message(s, std::get<engine::TransportMessage>(std::move(*got.item)));
  };
  auto line = [&](int frames, std::int16_t level, bool taken) {
    for (int i = 0; i < frames; ++i) {
      w.clock.advance(20ms);
      ASSERT_TRUE(inbox.post(engine::transport::Audio{std::vector<std::int16_t>(320, level)}));
      if (taken) take_all();
    }
  };
  line(25, 1000, false);
  take_all();
  line(25, 2000, true);
  const std::vector<std::int16_t> pcm = recorded_samples(w, s);
  EXPECT_EQ(pcm.size(), 16000u);
  for (const auto& [ms, level] : std::vector<std::pair<int, std::int16_t>>{{10, 1000}, {490, 1000}, {510, 2000}, {990, 2000}})
    EXPECT_EQ(pcm.at(std::size_t(ms) * 16), level) << "at " << ms << " ms";
}

// ---- fillers ----

TEST(Fillers, AKeypadTurnWaitsFromItsLastKey) {
  // Nothing said since the call began, then 1 2 3 #: the reply's filler
  // waits its 2 s from the "#", not from the start of the call.
  World w;
  AgentInput agent = World::agent();
  agent.advanced.dtmf_enabled = true;
  agent.advanced.conversation.fillers_for_replies = true;
  agent.advanced.conversation.filler_after_ms = 2000;
  Voice v = voice_session(w, agent);
  auto& s = *v.s;
  s.voice.fillers.push_back(engine::FillerClip{"Un moment…", std::vector<std::int16_t>(8000, 400), "reply"});
  w.clock.advance(5s);
  for (auto d : {"1", "2", "3", "#"}) {
    w.clock.advance(300ms);
    engine::session_transport_message(s, engine::transport::Dtmf{d});
  }
  ASSERT_TRUE(s.reply);
  ASSERT_FALSE(s.reply->scripted);
  auto after_hash = 0ms;
  while (!s.filler_played && after_hash < 3s) {
    engine::session_filler_check(s);
    if (s.filler_played) break;
    w.clock.advance(20ms);
    after_hash += 20ms;
  }
  EXPECT_TRUE(s.filler_played);
  EXPECT_EQ(after_hash, 2000ms);
}

// ---- call phases around the agent's audio ----

std::vector<std::string> phases(const World& w) {
  std::vector<std::string> out;
  for (const auto& e : w.host->named("call:state")) {
    auto at = e.payload.find("\"phase\":\"");
    if (at == std::string::npos) continue;
    at += 9;
    out.push_back(e.payload.substr(at, e.payload.find('"', at) - at));
  }
  return out;
}

TEST(ReplyPhases, TheCallListensOnceTheLastAudioHasBeenHeard) {
  // A reply of one second, all of it (text, audio, end) reported before
  // it plays: the call speaks until the second has been heard, then
  // listens — unless the reply closes the call, or a caller line is still
  // being transcribed, whose transcript then decides (here "alo" over the
  // greeting, dropped: the call listens).
  struct Row {
    const char* name;
    bool closing;
    bool transcribing;
    std::vector<std::string> while_playing;
    std::vector<std::string> after;
  };
  const Row rows[] = {
      {"plain reply", false, false, {"thinking", "speaking"}, {"thinking", "speaking", "listening"}},
      {"goodbye", true, false, {"thinking", "ending"}, {"thinking", "ending"}},
      {"caller line being transcribed", false, true, {"thinking", "speaking"}, {"thinking", "speaking"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    World w;
    Voice v = voice_session(w);
    auto& s = *v.s;
    engine::session_call_state(s, CallPhase::thinking);
    s.reply = engine::ReplyInFlight{};
    s.reply->generation = 1;
    s.reply->has_speech = true;
    if (row.transcribing) {
      s.transcriptions_in_flight = 1;
      s.voice.turn_facts[400] = engine::TurnAudioFacts{engine::BargeState::shielded, 400, true};
    }
    s.reply->pending.push_back(engine::reply::Segment{"Bună ziua."});
    s.reply->pending.push_back(engine::reply::Audio{std::vector<std::int16_t>(16000, 500)});
    std::optional<engine::ClosingRequest> closing;
    if (row.closing) closing = engine::ClosingRequest{};
    s.reply->pending.push_back(engine::reply::Final{closing});
    engine::playout_tick(s);
    EXPECT_FALSE(s.reply);
    for (int i = 0; i < 45; ++i) {  // 900 ms of the second
      w.clock.advance(20ms);
      engine::playout_tick(s);
    }
    EXPECT_EQ(phases(w), row.while_playing);
    for (int i = 0; i < 15; ++i) {
      w.clock.advance(20ms);
      engine::playout_tick(s);
    }
    EXPECT_EQ(v.leg->total_samples(), 16000u);
    EXPECT_EQ(phases(w), row.after);
    EXPECT_EQ(s.phase == CallPhase::speaking, row.after.back() == "speaking");
    if (row.transcribing) {
      s.transcriptions_in_flight = 0;
      engine::transcript_handle(s, transcript("Alo?", 400));
      EXPECT_EQ(phases(w).back(), "listening");
    }
  }
}

TEST(ReplyPhases, AFillerHeardWhileTheReplyIsPreparedGoesBackToThinking) {
  World w;
  Voice v = voice_session(w);
  auto& s = *v.s;
  engine::session_call_state(s, CallPhase::thinking);
  s.reply = engine::ReplyInFlight{};
  s.reply->generation = 1;
  s.voice.fillers.push_back(engine::FillerClip{"O clipă…", std::vector<std::int16_t>(8000, 400), "reply"});
  engine::filler_play(s, 0);
  for (int i = 0; i < 30; ++i) {  // the half-second filler and a little more
    w.clock.advance(20ms);
    engine::playout_tick(s);
  }
  EXPECT_EQ(phases(w), (std::vector<std::string>{"thinking", "thinking", "speaking", "thinking"}));
  // The reply's own audio then speaks; the call listens once it is heard.
  s.reply->pending.push_back(engine::reply::Segment{"Sigur."});
  s.reply->pending.push_back(engine::reply::Audio{std::vector<std::int16_t>(4800, 500)});
  s.reply->pending.push_back(engine::reply::Final{});
  engine::playout_tick(s);
  for (int i = 0; i < 20; ++i) {
    w.clock.advance(20ms);
    engine::playout_tick(s);
  }
  EXPECT_EQ(phases(w), (std::vector<std::string>{"thinking", "thinking", "speaking", "thinking", "speaking",
                                                 "listening"}));
}

TEST(Fillers, RomanianDefaultsInAnEnglishCall) {
  engine::CallSession s;
  s.language_code = "en";
  s.language_index = 1;
  auto items = engine::filler_items_collect(s);
  std::vector<std::string> replies;
  for (auto& i : items)
    if (i.key == "reply") replies.push_back(i.text);
  EXPECT_EQ(replies, (std::vector<std::string>{"One moment…", "Just a second…"}));
  s.agent.advanced.conversation.filler_phrases = {"Stați așa"};
  s.agent.advanced.conversation.fillers_for_tools = false;
  items = engine::filler_items_collect(s);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, "Stați așa");  // an edited list stays as it is
}

TEST(Fillers, PickGoesRoundAndNeverRepeats) {
  engine::CallSession s;
  s.voice.fillers = {{"O clipă…", {}, "reply"}, {"Un moment…", {}, "reply"}, {"Caut…", {}, "tool"}};
  EXPECT_EQ(engine::filler_pick(s, "reply"), std::optional<std::size_t>(0));
  s.voice.last_filler_text = "O clipă…";
  EXPECT_EQ(engine::filler_pick(s, "reply"), std::optional<std::size_t>(1));
  s.voice.last_filler_text = "Un moment…";
  EXPECT_EQ(engine::filler_pick(s, "reply"), std::optional<std::size_t>(0));
  s.voice.last_filler_text = "Caut…";
  EXPECT_FALSE(engine::filler_pick(s, "tool"));
  EXPECT_FALSE(engine::filler_pick(s, "cauta_in_documente"));
}

}  // namespace
}  // namespace corvane
