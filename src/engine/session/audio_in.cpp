#include "engine/session/audio_in.hpp"

#include <cmath>

#include "engine/session/lifecycle.hpp"
#include "engine/session/recording.hpp"
#include "engine/session/housekeeping.hpp"
#include "engine/session/reply.hpp"
#include "engine/session/transcribe.hpp"
#include "engine/session/turn_taking.hpp"
#include "engine/session/voice_out.hpp"
#include "base/log.hpp"
#include "runtime/runtime.hpp"

namespace corvane::engine {

namespace {

constexpr char kModule[] = "engine/session";
constexpr std::uint64_t kGreetingGraceSamples = 32000;  // 2 s
constexpr auto kFrame = std::chrono::milliseconds(20);

std::uint8_t kind_now(const CallSession& s) {
  const Playout& p = s.voice.playout;
  if (p.played < p.samples.size() && !p.segments.empty()) {
    std::uint8_t kind = p.segments.front().kind;
    for (const auto& seg : p.segments)
      if (seg.first <= p.played) kind = seg.kind;
    return kind;
  }
  if (s.reply) return s.reply->segment_kind;
  return static_cast<std::uint8_t>(SegmentKind::reply);
}

// The reply's speech has gone into the playout. Audio still held back in
// the reply (the caller was speaking, a hold deadline, an overtaking turn)
// has not been heard: it neither makes the agent speak nor spares the reply
// from being overtaken.
bool reply_has_queued_speech(const CallSession& s) { return s.reply && s.reply->audio_started; }

enum class Meeting { interrupt, shielded, ignored };

// What speech that starts now does to the agent's audio.
Meeting barge_rule(const CallSession& s) {
  const auto& adv = s.agent.advanced;
  switch (kind_now(s)) {
    case 0:
      if (!adv.interruptible) return Meeting::shielded;
      switch (adv.conversation.greeting_barge) {
        case GreetingBarge::always:
          return Meeting::interrupt;
        case GreetingBarge::never:
          return Meeting::shielded;
        case GreetingBarge::after_start:
          return playout_greeting_played_ms(s.voice.playout) >= 2000 ? Meeting::interrupt : Meeting::shielded;
      }
      return Meeting::shielded;
    case 1:
      return Meeting::shielded;
    default:
      return adv.interruptible ? Meeting::interrupt : Meeting::ignored;
  }
}

void close_live_utterance(VoiceState& v) {
  if (v.live_stream) v.live_stream->cancel_utterance();
  v.live_pushed = 0;
}

// Well above the line's quiet: the level detector's threshold over the
// noise floor it keeps (in either mode).
float caller_quiet_line_db(const vad::VoiceActivityDetector& d) {
  return std::max(d.noise_floor_db + d.noise_margin_db, d.speech_floor_db);
}

float threshold_db(const vad::VoiceActivityDetector& d) {
  if (!d.silero) return caller_quiet_line_db(d);
  if (d.agent_speaking) return std::max(std::min(d.noise_floor_db, -45.0f) + d.noise_margin_db, d.speech_floor_db);
  return d.speech_floor_db;
}

void mic_log_and_clear(CallSession& s) {
  VoiceState& v = s.voice;
  log::info(kModule,
            "apel {}: microfon în timpul replicii agentului: {} ms, vârf {} dBFS, {} ms peste pragul de nivel ({} dBFS, "
            "zgomot {} dBFS), {} ms vorbire ({}), pauză: {}",
            s.call_id, v.mic.total_ms, v.mic.peak_db, v.mic.above_ms, v.mic.threshold_db, v.detector.noise_floor_db,
            v.mic.speech_ms, v.detector.silero ? "Silero" : "energie", v.mic.agent_paused);
  v.mic = MicStats{};
}

// How much of the caller's audio, come back after a turn ended on the
// clock, may pass before its speech starts for that speech to carry the
// sentence on.
constexpr std::uint32_t kCarryOnWaitMs = 1000;

void speech_start_meet(CallSession& s) {
  VoiceState& v = s.voice;
  if (v.renew_live_stream) {
    v.renew_live_stream = false;
    v.live_stream.reset();
    v.live_pushed = 0;
    stt_stream_open(s);
  }
  s.last_caller_activity = s.clock().now();
  v.caller_turn_start_ms =
      static_cast<std::int64_t>(s.elapsed_ms()) - static_cast<std::int64_t>(v.detector.utterance.size() * 1000 / 16000);
  v.barge = BargeState::none;
  v.utterance_confirmed = false;
  v.short_sound_resumed = false;
  const Playout& p = v.playout;
  v.began_in_greeting = s.caller_turns == 0 && ((s.reply && s.reply->segment_kind == 0) ||
                                                (p.played < p.samples.size() && kind_now(s) == 0));
  if (s.pending_transfer) {
    v.utterance_ignored = true;
    return;
  }
  if (v.pause) {
    v.barge = BargeState::interrupted;
    return;
  }
  if (!agent_speaking(s)) {
    if (v.began_in_greeting) v.barge = BargeState::shielded;
    return;
  }
  switch (barge_rule(s)) {
    case Meeting::interrupt:
      barge_in_pause(s);
      v.barge = BargeState::interrupted;
      break;
    case Meeting::shielded:
      v.barge = BargeState::shielded;
      break;
    case Meeting::ignored:
      v.utterance_ignored = true;
      break;
  }
}

void on_speech_start(CallSession& s) {
  VoiceState& v = s.voice;
  v.utterance_carries_on = std::exchange(v.carry_on, CarriesOn::no);
  v.utterance_carried_from_ms = v.carry_on_from_ms;
  speech_start_meet(s);
  if (v.utterance_carries_on == CarriesOn::no || s.pending_transfer) return;
  // The rest of the caller's sentence: its words are heard out, never
  // dropped as a sound over the agent.
  if (v.utterance_ignored) {
    v.utterance_ignored = false;
    v.barge = BargeState::shielded;
  }
  if (v.pause) v.pause->spoke_on = true;
}

void on_speech_confirmed(CallSession& s) {
  VoiceState& v = s.voice;
  v.utterance_confirmed = true;
  if (v.barge != BargeState::interrupted) return;
  if (v.pause) {
    v.pause->spoke_on = true;
    return;
  }
  if (!v.short_sound_resumed) return;
  v.short_sound_resumed = false;
  v.utterance_ignored = false;
  if (v.playout.paused || !agent_speaking(s)) {
    v.barge = BargeState::none;
    return;
  }
  if (barge_rule(s) == Meeting::interrupt) {
    barge_in_pause(s);
    if (v.pause) v.pause->spoke_on = true;
  }
}

void on_speech_end(CallSession& s, std::vector<std::int16_t> u) {
  VoiceState& v = s.voice;
  auto now = s.clock().now();
  s.last_caller_activity = now;
  s.caller_speech_end = now - std::chrono::milliseconds(v.detector.end_silence_ms);
  std::int64_t start = v.caller_turn_start_ms ? *v.caller_turn_start_ms : static_cast<std::int64_t>(s.elapsed_ms());
  v.caller_turn_start_ms.reset();
  const std::uint64_t t = start < 0 ? 0 : static_cast<std::uint64_t>(start);
  const BargeState b = v.barge;
  const bool confirmed = v.utterance_confirmed;
  const CarriesOn carries_on = std::exchange(v.utterance_carries_on, CarriesOn::no);
  const std::uint64_t carried_from = v.utterance_carried_from_ms;
  v.barge = BargeState::none;
  v.utterance_confirmed = false;
  if (confirmed) s.reprompt_count = 0;
  const std::uint64_t pushed = v.live_pushed;
  v.live_pushed = 0;

  if (v.utterance_ignored) {
    v.utterance_ignored = false;
    v.short_sound_resumed = false;
    if (v.live_stream) v.live_stream->cancel_utterance();
    return;
  }
  if (u.empty()) {
    if (v.live_stream) v.live_stream->cancel_utterance();
    if (b == BargeState::interrupted && v.pause) {
      log::info(kModule, "apel {}: întrerupere falsă ({})", s.call_id, "zgomot constant");
      if (v.pause->transcribing == 0 && !v.detector.in_utterance) agent_resume(s);
    } else if (b != BargeState::interrupted) {
      bool caller_last = !s.history.empty() && s.history.back().role == ChatRole::user;
      if (caller_last && !s.reply && !s.pending_transfer && s.transcriptions_in_flight == 0 && v.playout.drained()) {
        reply_start(s);
      } else if (!s.reply && s.transcriptions_in_flight == 0 && (v.playout.paused || v.playout.drained())) {
        session_call_state(s, CallPhase::listening);
      }
    }
    return;
  }
  std::optional<runtime::TimePoint> pause_place;
  if (b == BargeState::interrupted && v.pause) {
    if (v.pause->spoke_on || v.pause->question) {
      ++v.pause->transcribing;
      pause_place = v.pause->opened;
    } else {
      log::info(kModule, "apel {}: sunet scurt peste agent ({} ms), agentul reia", s.call_id, u.size() / 16);
      if (v.live_stream) v.live_stream->cancel_utterance();
      agent_resume(s);
      return;
    }
  }
  v.turn_facts[t] = TurnAudioFacts{b,           v.detector.utterance_speech_ms, v.began_in_greeting, carries_on,
                                    carried_from, pause_place,                   confirmed};
  turn_facts_prune(v);
  if (b != BargeState::interrupted && confirmed && s.reply && !reply_has_queued_speech(s) && !s.reply->scripted) {
    s.reply->overtaken_at_ms = t;
  }
  std::optional<boost::asio::awaitable<Result<Transcript>>> streamed;
  if (v.live_stream) {
    if (u.size() < pushed) {
      v.live_stream->cancel_utterance();
    } else {
      v.live_stream->push_audio(std::span<const std::int16_t>(u).subspan(pushed));
      streamed = v.live_stream->finish_utterance();
    }
  }
  if (!v.stt) return;
  ++s.transcriptions_in_flight;
  if (!s.reply) session_call_state(s, CallPhase::thinking);
  TranscriptionJob job;
  job.samples = std::move(u);
  job.call_id = s.call_id;
  job.terms = s.stt_terms;
  job.locale = session_locale_tag(s);
  job.context = s.stt_context_text.empty() ? s.agent.name : s.stt_context_text;
  job.chain = v.stt;
  job.events = s.events_tx;
  job.streamed = std::move(streamed);
  job.turn_start_ms = t;
  job.utterance_seq = ++v.transcription_seq;
  job.denoise = s.agent.advanced.stt_tuning.denoise;
  s.env.rt->spawn(session_transcription_task(std::move(job)),
                  runtime::SpawnOptions{runtime::current_language_override()})
      .detach();
}

// The caller's audio came back on its own timeline after the turn `cut`
// ended on the clock: the network had held it, and the sentence goes on.
// While its first part is still being transcribed, the utterance is taken up
// again whole (that transcription is dropped when it comes, and gives back
// its place in a barge-in pause's count: the whole takes its own); once the
// model has been asked about the first part, the rest joins its line for the
// model (the answer not heard yet is dropped when the rest becomes a turn);
// once the answer has been heard, or when the first part left no line, the
// rest is a caller turn of its own.
void caller_sentence_resumed(CallSession& s, ClockCut cut) {
  VoiceState& v = s.voice;
  vad::VoiceActivityDetector& d = v.detector;
  const bool answer_heard = s.agent_turns > cut.agent_turns ||
                            (s.reply && s.reply->generation > cut.reply_counter && s.reply->audio_started);
  v.carry_on_wait_ms = 0;
  v.carry_on_from_ms = cut.start_ms;
  if (answer_heard) {
    log::info(kModule, "apel {}: sunetul clientului revine după o oprire a rețelei; restul replicii e o replică nouă",
              s.call_id);
    v.carry_on = CarriesOn::own_turn;
    return;
  }
  auto facts = v.turn_facts.find(cut.start_ms);
  if (facts == v.turn_facts.end() || d.in_utterance || !d.tentative.empty()) {
    log::info(kModule,
              "apel {}: sunetul clientului revine după o oprire a rețelei; restul replicii i se alătură pentru model",
              s.call_id);
    v.carry_on = CarriesOn::joined;
    return;
  }
  log::info(kModule, "apel {}: sunetul clientului revine după o oprire a rețelei; replica e reluată întreagă",
            s.call_id);
  const std::optional<runtime::TimePoint> place = facts->second.pause_place;
  v.turn_facts.erase(facts);
  if (cut.seq) {
    v.superseded[cut.seq] = place;
  } else if (place && v.pause && v.pause->opened == *place && v.pause->transcribing > 0) {
    // Nothing transcribes the first part: its place goes back at once.
    --v.pause->transcribing;
  }
  // The live stream gets the whole utterance anew.
  v.live_pushed = 0;
  vad::vad_utterance_resume(d, std::move(cut.samples), cut.state);
  v.caller_turn_start_ms = std::int64_t(cut.start_ms);
  v.barge = cut.barge;
  v.utterance_confirmed = cut.confirmed;
  v.began_in_greeting = cut.began_in_greeting;
  v.utterance_ignored = false;
  v.short_sound_resumed = false;
}

// The detector's settings of the moment: whether the agent speaks, and
// the patience.
void detector_prepare(CallSession& s) {
  VoiceState& v = s.voice;
  vad::VoiceActivityDetector& d = v.detector;
  const Playout& p = v.playout;
  if (p.paused) {
    d.agent_speaking = false;
  } else if (p.played < p.samples.size()) {
    d.agent_speaking = true;
  } else {
    d.agent_speaking = s.reply ? s.reply->has_speech : false;
  }

  VadPatience patience = vad_patience_for(s);
  d.end_of_turn_ms = patience.end_of_turn_ms;
  d.short_answer_mode = patience.short_answer;
  d.short_answer_speech_limit_ms = 700;
  d.short_answer_patience_ms = 450;
}

// Acts on the detector's events, then on where the utterance stands: the
// live stream, a late barge-in, a short sound over the agent.
void detector_events(CallSession& s, std::vector<vad::VadEvent> events) {
  VoiceState& v = s.voice;
  vad::VoiceActivityDetector& d = v.detector;
  for (auto& e : events) {
    switch (e.kind) {
      case vad::VadEvent::Kind::SpeechStart:
        on_speech_start(s);
        break;
      case vad::VadEvent::Kind::SpeechConfirmed:
        on_speech_confirmed(s);
        break;
      case vad::VadEvent::Kind::SpeechEnd:
        on_speech_end(s, std::move(e.samples));
        break;
    }
    if (s.pending_end) return;
  }

  if (v.live_stream && d.in_utterance) {
    if (d.utterance.size() < v.live_pushed) close_live_utterance(v);
    if (d.utterance.size() > v.live_pushed) {
      v.live_stream->push_audio(std::span<const std::int16_t>(d.utterance).subspan(v.live_pushed));
      v.live_pushed = d.utterance.size();
    }
  }

  const bool sounding = d.in_utterance && d.trailing_silence_ms == 0;
  if (!v.pause && !s.pending_transfer && !v.utterance_ignored && v.utterance_confirmed && sounding &&
      v.barge != BargeState::interrupted && !v.playout.paused && agent_speaking(s) && !playout_barge_guard(s)) {
    log::info(kModule,
              "apel {}: clientul vorbește în continuare ({} ms de vorbire), iar replica agentului se poate întrerupe "
              "acum",
              s.call_id, d.utterance_speech_ms);
    barge_in_pause(s);
    if (v.pause) v.pause->spoke_on = true;
    v.barge = BargeState::interrupted;
  }

  if (v.pause && v.barge == BargeState::interrupted && !v.pause->spoke_on && !v.pause->question &&
      v.pause->transcribing == 0 && d.in_utterance && d.trailing_silence_ms >= 300) {
    log::info(kModule, "apel {}: sunet scurt peste agent, agentul reia", s.call_id);
    v.utterance_ignored = true;
    v.short_sound_resumed = true;
    agent_resume(s);
  }
}

}  // namespace

bool agent_speaking(const CallSession& s) {
  const Playout& p = s.voice.playout;
  return !p.paused && (p.played < p.samples.size() || reply_has_queued_speech(s));
}

std::uint64_t playout_greeting_played_ms(const Playout& p) {
  std::uint64_t samples = 0;
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    if (p.segments[i].kind != 0) continue;
    std::uint64_t end = i + 1 < p.segments.size() ? p.segments[i + 1].first : p.samples.size();
    end = std::min<std::uint64_t>(end, p.played);
    if (end > p.segments[i].first) samples += end - p.segments[i].first;
  }
  return samples * 125 / 2000;
}

bool playout_barge_guard(const CallSession& s) {
  const auto& adv = s.agent.advanced;
  switch (kind_now(s)) {
    case 0:
      if (!adv.interruptible) return true;
      switch (adv.conversation.greeting_barge) {
        case GreetingBarge::always:
          return false;
        case GreetingBarge::never:
          return true;
        case GreetingBarge::after_start:
          return playout_greeting_played_ms(s.voice.playout) * 16 < kGreetingGraceSamples;
      }
      return true;
    case 1:
      return true;
    default:
      return !adv.interruptible;
  }
}

VadPatience vad_patience_for(const CallSession& s) {
  const std::uint32_t base = s.end_of_turn_ms;
  const auto patience = s.agent.advanced.conversation.dictation_patience;
  if (s.voice.pause) return {std::min<std::uint32_t>(base, 450), false};
  if (patience == DictationPatience::off) return {base, false};
  if (s.expected_answer == 1 || s.caller_dictating)
    return {std::max<std::uint32_t>(base, patience == DictationPatience::high ? 2300 : 1600), false};
  return {base, s.expected_answer == 2};
}

void session_dtmf_in(CallSession& s, const std::string& digits) {
  if (!s.agent.advanced.dtmf_enabled) return;
  VoiceState& v = s.voice;
  auto now = s.clock().now();
  s.last_caller_activity = now;
  if (!v.keypad) v.keypad = KeypadBuffer{"", s.elapsed_ms(), now};
  v.keypad->last = now;
  if (digits == "#") {
    session_dtmf_flush(s);
    return;
  }
  v.keypad->digits += digits;
}

void session_audio_in(CallSession& s, transport::Audio audio) {
  if (!s.voice_input) return;
  VoiceState& v = s.voice;
  vad::VoiceActivityDetector& d = v.detector;
  if (audio.silent) {
    v.caller_silent = true;
    v.clock_cut.reset();
    v.carry_on = CarriesOn::no;
    recording_caller_silent(s, audio.received);
    return;
  }
  std::vector<std::int16_t>& samples = audio.samples;
  const std::size_t n = samples.size();
  const bool stream_start = audio.stream_start || !v.caller_heard;
  v.caller_heard = true;
  v.caller_steady = audio.steady;
  if (v.clock_cut) {
    ClockCut cut = std::move(*v.clock_cut);
    v.clock_cut.reset();
    // Audio that follows on the caller's own timeline: the sentence goes on.
    if (!stream_start && audio.paused_ms == 0) caller_sentence_resumed(s, std::move(cut));
  }
  recording_caller_frame(
      s, samples,
      CallerFrameGap{stream_start ? std::nullopt : std::optional<std::uint32_t>(audio.paused_ms + audio.missing_ms),
                     audio.received});
  // The listeners hear the caller on the left, paired with the agent audio
  // queued for them.
  if (s.monitor) monitor_caller_frame(*s.monitor, samples, s.clock().now());

  double sum = 0;
  for (auto x : samples) sum += static_cast<double>(x) * x;
  const float rms = n ? static_cast<float>(std::sqrt(sum / static_cast<double>(n)) / 32768.0) : 0.0f;
  v.caller_peak = std::max(v.caller_peak, rms);

  const bool stats = agent_speaking(s) || v.pause.has_value();
  if (stats) {
    if (n > 0) {
      const float t = threshold_db(d);
      const float level = 20.0f * std::log10(std::max(rms, 0.00001f));
      if (v.mic.messages == 0 || level > v.mic.peak_db) v.mic.peak_db = level;
      ++v.mic.messages;
      const std::uint64_t ms = n * 1000 / 16000;
      v.mic.total_ms += ms;
      v.mic.threshold_db = t;
      if (level > t) v.mic.above_ms += ms;
    }
  } else if (v.mic.messages > 0) {
    mic_log_and_clear(s);
  }

  detector_prepare(s);
  const auto now = s.clock().now();
  if (audio.paused_ms > 0 && !stream_start) {
    // The caller's phone sent nothing for that long: silence, as time. It
    // may end the utterance, just before these samples.
    const std::uint32_t trailing = d.trailing_silence_ms;
    auto events = vad::vad_process_time(d, audio.paused_ms);
    if (!events.empty() && !d.in_utterance) d.end_silence_ms = trailing + audio.paused_ms;
    detector_events(s, std::move(events));
    if (s.pending_end) return;
    detector_prepare(s);
  }
  const std::uint64_t speech_before = d.speech_ms_total;
  auto events = vad::vad_process(d, samples);
  if (stats && n > 0) v.mic.speech_ms += d.speech_ms_total - speech_before;
  // The audio lasts as long as its samples from now on.
  if (n > 0) {
    v.caller_audio_end = now + std::chrono::microseconds(std::uint64_t(n) * 1000000 / 16000);
    v.caller_silent = false;
  }
  if (n > 0 && 20.0f * std::log10(std::max(rms, 0.00001f)) > caller_quiet_line_db(d)) v.caller_sounding = now;
  detector_events(s, std::move(events));
  if (v.carry_on != CarriesOn::no && !d.in_utterance && d.tentative.empty()) {
    v.carry_on_wait_ms += std::uint32_t(n * 1000 / 16000);
    if (v.carry_on_wait_ms > kCarryOnWaitMs) v.carry_on = CarriesOn::no;
  }
}

namespace {

// The trailing silence that ends the open utterance, with the patience of
// the moment.
std::uint32_t patience_now(const CallSession& s) {
  const VadPatience p = vad_patience_for(s);
  return vad::vad_patience_ms(s.voice.detector, p.end_of_turn_ms, p.short_answer);
}

runtime::Duration caller_gap_grace(const VoiceState& v) {
  if (v.caller_silent) return runtime::Duration::zero();
  return v.caller_steady ? runtime::Duration(kSteadyStallLimit) : runtime::Duration(kCallerGapGrace);
}

}  // namespace

std::optional<runtime::TimePoint> session_caller_gap_due(const CallSession& s) {
  const VoiceState& v = s.voice;
  if (!s.voice_input || !v.detector.in_utterance) return std::nullopt;
  const std::uint32_t patience = patience_now(s);
  const std::uint32_t trailing = v.detector.trailing_silence_ms;
  const std::uint32_t left = patience > trailing ? patience - trailing : 0;
  return v.caller_audio_end + caller_gap_grace(v) + std::chrono::milliseconds(left);
}

void session_caller_gap(CallSession& s) {
  const auto due = session_caller_gap_due(s);
  const runtime::TimePoint now = s.clock().now();
  if (!due || now < *due) return;
  VoiceState& v = s.voice;
  vad::VoiceActivityDetector& d = v.detector;
  detector_prepare(s);
  // What is left of the patience, in whole frames (at least one): the
  // utterance ends on it, with the audio that came and nothing more.
  const std::uint32_t patience = vad::vad_patience_ms(d, d.end_of_turn_ms, d.short_answer_mode);
  const std::uint32_t trailing = d.trailing_silence_ms;
  const std::uint32_t left = patience > trailing ? patience - trailing : 0;
  // As the utterance stands, should the caller's audio come back on its timeline.
  ClockCut cut;
  cut.state = vad::vad_utterance_state(d);
  cut.start_ms = v.caller_turn_start_ms ? std::uint64_t(std::max<std::int64_t>(*v.caller_turn_start_ms, 0))
                                        : s.elapsed_ms();
  cut.barge = v.barge;
  cut.confirmed = v.utterance_confirmed;
  cut.began_in_greeting = v.began_in_greeting;
  const std::uint64_t seq_before = v.transcription_seq;
  auto events = vad::vad_process_time(d, std::max<std::uint32_t>((left + 19) / 20 * 20, 20));
  // The caller's speech ended when its audio did, a trailing silence before.
  if (!d.in_utterance) {
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - v.caller_audio_end).count();
    d.end_silence_ms = trailing + std::uint32_t(std::max<std::int64_t>(quiet, 0));
  }
  for (const auto& e : events) {
    if (e.kind == vad::VadEvent::Kind::SpeechEnd) cut.samples = e.samples;
  }
  detector_events(s, std::move(events));
  if (d.in_utterance || cut.samples.empty() || !v.turn_facts.count(cut.start_ms)) return;
  cut.seq = v.transcription_seq != seq_before ? v.transcription_seq : 0;
  cut.reply_counter = s.reply_counter;
  cut.agent_turns = s.agent_turns;
  v.clock_cut = std::move(cut);
}

}  // namespace corvane::engine
