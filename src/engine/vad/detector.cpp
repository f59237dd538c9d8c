/*
 * Cuts incoming samples into frames and turns them into speech start, confirm and end events.
 * vad_process queues samples in pending and passes each whole frame to process_frame, which
 * measures its level, judges it, updates the noise floor and calls utterance_step. That function
 * moves the detector from idle through a tentative start to an open utterance and back;
 * vad_process_time drives it without audio. The state lives in the VoiceActivityDetector passed
 * in, with no lock. When vad_model_step runs ahead, it must get the same samples as the next
 * vad_process, because verdicts are matched to frames by order alone.
 */
#include "engine/vad/detector.hpp"

#include <algorithm>
#include <cmath>

namespace corvane::engine::vad {
namespace {

// The millisecond counters advance by this fixed amount per frame, so frame_samples must hold 20
// ms at sample_rate (320 at 16000 Hz) for them to be true.
constexpr std::uint32_t kFrameMs = 20;
constexpr std::size_t kHistoryCap = 76;
constexpr float kHistoryFloorDb = -90.0f;
constexpr std::uint32_t kBridgeMs = 80;
constexpr std::uint32_t kLongPauseMs = 200;
constexpr std::uint32_t kConstantNoiseMs = 3000;

// The model's verdict for one frame (step 2 of the frame).
bool silero_frame(SileroDetector& m, std::span<const std::int16_t> frame) {
  if (frame.empty()) return m.stream.speaking;
  m.samples.clear();
  for (std::int16_t s : frame) m.samples.push_back(float(s) / 32768.0f);
  vad_inference_hook_run();
  return silero_stream_accept(m.weights(), m.stream, m.samples);
}

void trim_pre_roll(VoiceActivityDetector& d) {
  // Widened to 64 bits before multiplying; 500 ms at 16000 Hz keeps the newest 8000 samples.
  std::size_t keep = std::size_t(std::uint64_t(d.pre_roll_ms) * d.sample_rate / 1000);
  if (d.pre_roll.size() > keep) d.pre_roll.erase(d.pre_roll.begin(), d.pre_roll.end() - std::ptrdiff_t(keep));
}

// Steps 6 and 7: the utterance states for one frame judged speech or not.
// An empty `frame` is 20 ms of time without audio: counted, never stored.
void utterance_step(VoiceActivityDetector& d, std::span<const std::int16_t> frame, bool speech, float level,
                    float threshold, std::vector<VadEvent>& events) {
  const bool silero_mode = d.silero.has_value();
  // 6. Utterance states.
  if (speech) d.speech_ms_total += kFrameMs;
  if (!d.in_utterance) {
    if (speech) {
      d.speech_run_ms += kFrameMs;
      d.tentative_gap_ms = 0;
      d.tentative_peak_db = std::max(d.tentative_peak_db, level);
      d.tentative.insert(d.tentative.end(), frame.begin(), frame.end());
      bool open = d.speech_run_ms >= d.speech_start_ms;
      // While the agent speaks, frames up to 8 dB under the threshold count as speech, but the
      // start opens only once one of its frames has passed the threshold itself.
      if (silero_mode && d.agent_speaking) open = open && d.tentative_peak_db > threshold;
      if (open) {
        d.in_utterance = true;
        d.confirmed = false;
        d.tentative_gap_ms = 0;
        d.silence_run_ms = 0;
        d.trailing_silence_ms = 0;
        d.utterance.clear();
        // The pre-roll is not extended while a start is tentative, so the two join in time order.
        // The current frame is already in tentative, and the return below keeps it from being
        // added twice.
        d.utterance.insert(d.utterance.end(), d.pre_roll.begin(), d.pre_roll.end());
        d.pre_roll.clear();
        d.utterance.insert(d.utterance.end(), d.tentative.begin(), d.tentative.end());
        d.tentative.clear();
        d.tentative_peak_db = -100.0f;
        d.utterance_speech_ms = d.speech_run_ms;
        events.push_back({VadEvent::Kind::SpeechStart, {}});
        if (d.speech_run_ms >= d.speech_confirm_ms) {
          d.confirmed = true;
          events.push_back({VadEvent::Kind::SpeechConfirmed, {}});
        }
      }
      return;
    }
    // The + 1 lets a gap of exactly kBridgeMs through: with 60 ms counted, 60 + 20 = 80 < 81
    // bridges a fourth frame, while a fifth gives 100 and abandons the start.
    if (!d.tentative.empty() && d.tentative_gap_ms + kFrameMs < kBridgeMs + 1) {
      d.tentative_gap_ms += kFrameMs;
      d.tentative.insert(d.tentative.end(), frame.begin(), frame.end());
      return;
    }
    d.speech_run_ms = 0;
    d.tentative_gap_ms = 0;
    d.tentative_peak_db = -100.0f;
    // An abandoned start becomes pre-roll, ahead of the current frame, so a new start soon after
    // still carries that audio.
    d.pre_roll.insert(d.pre_roll.end(), d.tentative.begin(), d.tentative.end());
    d.tentative.clear();
    trim_pre_roll(d);
    d.pre_roll.insert(d.pre_roll.end(), frame.begin(), frame.end());
    trim_pre_roll(d);
    return;
  }

  d.utterance.insert(d.utterance.end(), frame.begin(), frame.end());
  if (speech) {
    d.silence_run_ms = 0;
    d.trailing_silence_ms = 0;
    d.speech_run_ms += kFrameMs;
    d.utterance_speech_ms += kFrameMs;
    if (!d.confirmed && d.speech_run_ms >= d.speech_confirm_ms) {
      d.confirmed = true;
      events.push_back({VadEvent::Kind::SpeechConfirmed, {}});
    }
  } else {
    d.silence_run_ms += kFrameMs;
    d.trailing_silence_ms += kFrameMs;
    // Pauses up to 200 ms keep the run towards confirmation; the eleventh silent frame in a row
    // makes 220 and restarts it.
    if (d.silence_run_ms > kLongPauseMs) d.speech_run_ms = 0;
  }

  // 7. End of the utterance.
  const std::uint64_t duration_ms = std::uint64_t(d.utterance.size()) * 1000 / d.sample_rate;
  if (duration_ms >= d.max_utterance_ms || d.trailing_silence_ms >= vad_patience_ms(d, d.end_of_turn_ms, d.short_answer_mode)) {
    d.end_silence_ms = d.trailing_silence_ms;
    d.in_utterance = false;
    d.confirmed = false;
    d.speech_run_ms = 0;
    d.silence_run_ms = 0;
    d.trailing_silence_ms = 0;
    VadEvent end{VadEvent::Kind::SpeechEnd, std::move(d.utterance)};
    d.utterance = {};
    events.push_back(std::move(end));
  }
}

void process_frame(VoiceActivityDetector& d, std::span<const std::int16_t> frame, std::vector<VadEvent>& events) {
  // 1. Level.
  const float level = vad_frame_level_db(frame);
  d.last_level_db = level;

  // 2. The model's verdict.
  const bool silero_mode = d.silero.has_value();
  bool detected = false;
  // The model's stream has already taken in a frame judged ahead, so running it here as well would
  // feed that frame twice.
  if (silero_mode && !d.model_verdicts.empty()) {
    detected = d.model_verdicts.front();
    d.model_verdicts.pop_front();
  } else if (silero_mode) {
    detected = silero_frame(*d.silero, frame);
  }

  // 3. Speech decision.
  const float floor_db = d.noise_floor_db;
  const float margin = d.noise_margin_db;
  const float speech_floor = d.speech_floor_db;
  // With a model the noise floor counts as at most -45: a floor of -30 with margin 12 gives -33,
  // not -18.
  const float threshold = silero_mode ? std::max(std::min(floor_db, -45.0f) + margin, speech_floor)
                                      : std::max(floor_db + margin, speech_floor);
  bool speech;
  if (!silero_mode) {
    // An open utterance goes on at lower levels than it starts at. With floor -60, margin 12 and
    // speech floor -45, a start needs more than -45 dB, but staying open only more than max(-53,
    // -54, -49) = -49.
    speech = d.in_utterance ? level > std::max({threshold - 8.0f, floor_db + 6.0f, speech_floor - 4.0f})
                            : level > threshold;
  } else if (d.agent_speaking) {
    speech = detected && level > threshold - 8.0f;
  } else {
    speech = detected && level > (d.in_utterance ? speech_floor - 4.0f : speech_floor);
  }

  // 4. Level history.
  d.level_history.push_back(std::max(level, kHistoryFloorDb));
  if (d.level_history.size() >= kHistoryCap) d.level_history.pop_front();
  const auto [lo, hi] = std::minmax_element(d.level_history.begin(), d.level_history.end());
  const float lowest = *lo;
  const float highest = *hi;
  const float floor_candidate = lowest + 3.0f;

  // 5. Noise floor and constant noise.
  if (!d.in_utterance) {
    // The floor follows the quietest recent frame only outside an utterance, so the caller's own
    // voice does not raise it. The decision above used the old value.
    d.noise_floor_db = floor_candidate;
    d.steady_loudness_ms = 0;
  } else if (!silero_mode) {
    // One frame that fails either test restarts the count. After 150 passing frames the 75-level
    // history holds only this sound: at a constant -40 dB the floor becomes -37 and, with margin
    // 12, the start threshold -25, so the same noise does not open again.
    if (level > highest - 15.0f && level > floor_db + margin) {
      d.steady_loudness_ms += kFrameMs;
      if (d.steady_loudness_ms >= kConstantNoiseMs) {
        d.noise_floor_db = floor_candidate;
        d.steady_loudness_ms = 0;
        d.utterance.clear();
        d.tentative.clear();
        d.speech_run_ms = 0;
        d.silence_run_ms = 0;
        d.trailing_silence_ms = 0;
        d.tentative_gap_ms = 0;
        d.tentative_peak_db = -100.0f;
        d.in_utterance = false;
        d.confirmed = false;
        events.push_back({VadEvent::Kind::SpeechEnd, {}});
        return;
      }
    } else {
      d.steady_loudness_ms = 0;
    }
  }

  utterance_step(d, frame, speech, level, threshold, events);
}

}  // namespace

void vad_apply_sensitivity(VoiceActivityDetector& d, bool custom, float sensitivity) {
  if (!custom) return;
  // NaN is replaced first because std::clamp would let it through to the integer conversion below.
  float s = std::clamp(std::isnan(sensitivity) ? 0.5f : sensitivity, 0.0f, 1.0f);
  d.noise_margin_db = 6.0f + 12.0f * s;
  d.speech_floor_db = -50.0f + 10.0f * s;
  d.silero_threshold = 0.35f + 0.4f * s;
  // At s = 0.25, k is 50, so a start takes 150 ms and confirmation 200 ms.
  std::uint32_t k = std::uint32_t(std::max(0.0f, std::trunc(200.0f * s)));
  d.speech_start_ms = k + 100;
  d.speech_confirm_ms = k + 150;
}

float vad_frame_level_db(std::span<const std::int16_t> frame) {
  if (frame.empty()) return -100.0f;
  double sum = 0.0;
  for (std::int16_t s : frame) sum += double(s) * double(s);
  double rms = std::sqrt(sum / double(frame.size())) / 32768.0;
  // This cutoff is where the formula itself reaches -100 dB, and it keeps zero away from log10.
  if (rms <= 0.00001) return -100.0f;
  return float(20.0 * std::log10(rms));
}

std::vector<VadEvent> vad_process(VoiceActivityDetector& d, std::span<const std::int16_t> samples) {
  std::vector<VadEvent> events;
  d.pending.insert(d.pending.end(), samples.begin(), samples.end());
  const std::size_t f = std::size_t(d.frame_samples);
  // A frame size of zero would keep the loop below from ever advancing.
  if (f == 0) return events;
  std::size_t at = 0;
  while (d.pending.size() - at >= f) {
    process_frame(d, std::span<const std::int16_t>(d.pending.data() + at, f), events);
    at += f;
  }
  if (at > 0) d.pending.erase(d.pending.begin(), d.pending.begin() + std::ptrdiff_t(at));
  // Verdicts are worked out for exactly these frames; none may reach later ones.
  d.model_verdicts.clear();
  return events;
}

std::vector<VadEvent> vad_process_time(VoiceActivityDetector& d, std::uint32_t ms) {
  std::vector<VadEvent> events;
  // Only whole frames of time count: 50 ms makes two steps, and the other 10 ms are not carried
  // over.
  for (std::uint32_t counted = 0; counted + kFrameMs <= ms; counted += kFrameMs) {
    d.steady_loudness_ms = 0;  // nothing loud came
    // (The threshold only matters to a speech frame.)
    utterance_step(d, {}, false, -100.0f, 0.0f, events);
    // Past the end of the utterance, or of a start, more time changes nothing.
    if (!d.in_utterance && d.tentative.empty()) break;
  }
  return events;
}

// Read this while the utterance is open: its end zeroes the runs and confirmed.
UtteranceState vad_utterance_state(const VoiceActivityDetector& d) {
  return {d.speech_run_ms, d.silence_run_ms, d.trailing_silence_ms, d.utterance_speech_ms, d.confirmed};
}

void vad_utterance_resume(VoiceActivityDetector& d, std::vector<std::int16_t> samples, const UtteranceState& state) {
  d.in_utterance = true;
  d.utterance = std::move(samples);
  d.speech_run_ms = state.speech_run_ms;
  d.silence_run_ms = state.silence_run_ms;
  d.trailing_silence_ms = state.trailing_silence_ms;
  d.utterance_speech_ms = state.utterance_speech_ms;
  d.confirmed = state.confirmed;
  d.steady_loudness_ms = 0;
  // Nothing came between: what the pre-roll holds is not before the utterance.
  d.pre_roll.clear();
  d.tentative.clear();
  d.tentative_gap_ms = 0;
  d.tentative_peak_db = -100.0f;
}

std::uint32_t vad_patience_ms(const VoiceActivityDetector& d, std::uint32_t end_of_turn_ms, bool short_answer_mode) {
  std::uint32_t patience = end_of_turn_ms;
  // With 600 ms of speech and a patience of 1300, the default limits give 450; a patience already
  // below 450 stays as it is.
  if (short_answer_mode && d.utterance_speech_ms <= d.short_answer_speech_limit_ms)
    patience = std::min(patience, d.short_answer_patience_ms);
  return patience;
}

bool vad_model_step_due(const VoiceActivityDetector& d, std::size_t n) {
  // Any whole frame: which frames the library runs the model on can't be
  // told from outside (its windows don't fall every 512 samples).
  return d.silero && d.frame_samples > 0 && d.pending.size() + n >= d.frame_samples;
}

void vad_model_step(VoiceActivityDetector& d, std::span<const std::int16_t> samples) {
  d.model_verdicts.clear();
  if (!d.silero) return;
  const std::size_t f = std::size_t(d.frame_samples);
  if (f == 0) return;
  std::vector<std::int16_t> frame;
  frame.reserve(f);
  std::size_t held = d.pending.size();  // samples waiting from earlier calls
  std::size_t used = 0;                 // of `samples`
  // Rebuilds the frames vad_process will cut, leaving pending untouched: with 200 samples pending
  // and 480 new, the first frame takes 200 + 120, the second 320, and 40 wait. It relies on
  // pending being shorter than a frame, as vad_process leaves it.
  while (held + (samples.size() - used) >= f) {
    frame.assign(d.pending.end() - std::ptrdiff_t(held), d.pending.end());
    const std::size_t take = f - frame.size();
    frame.insert(frame.end(), samples.begin() + std::ptrdiff_t(used), samples.begin() + std::ptrdiff_t(used + take));
    used += take;
    held = 0;
    d.model_verdicts.push_back(silero_frame(*d.silero, frame));
  }
}

void vad_attach_silero(VoiceActivityDetector& d, SileroDetector model) {
  // Dropped before the rate check, so a refused model does not leave the earlier one attached.
  d.silero.reset();
  d.model_verdicts.clear();
  if (d.sample_rate != 16000) return;  // `model` is destroyed on return
  d.silero.emplace(std::move(model));
}

}  // namespace corvane::engine::vad
