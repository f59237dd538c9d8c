#pragma once
// The caller's voice-activity detector: cuts 16 kHz caller audio into
// utterances. Works on 20 ms frames: measures each frame's level, tracks the
// background noise floor, decides whether the caller speaks (by level, or by
// level and the Silero model when one is attached), and reports when an
// utterance starts, when it has lasted long enough to be real speech, and
// when it ends, handing over its samples with 500 ms of audio from before
// its start. Loud steady sound that keeps an utterance open for 3 s (level
// mode) cancels it as constant noise.
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "engine/vad/model.hpp"

namespace corvane::engine::vad {

struct VadEvent {
  enum class Kind { SpeechStart, SpeechConfirmed, SpeechEnd };
  Kind kind;
  // SpeechEnd: the utterance's samples (pre-roll, start frames, speech and
  // trailing silence); empty when it was cancelled as constant noise.
  std::vector<std::int16_t> samples;
};

struct VoiceActivityDetector {
  // Settings (the session fills them; see vad_apply_sensitivity).
  std::uint64_t frame_samples = 320;
  std::uint32_t sample_rate = 16000;
  float noise_margin_db = 12.0f;
  float speech_floor_db = -45.0f;
  float silero_threshold = 0.55f;
  std::uint32_t speech_start_ms = 200;
  std::uint32_t speech_confirm_ms = 250;
  std::uint32_t end_of_turn_ms = 700;  // the patience; 1300 with a response delay
  std::uint32_t pre_roll_ms = 500;
  std::uint32_t max_utterance_ms = 30000;
  bool short_answer_mode = false;
  std::uint32_t short_answer_speech_limit_ms = 700;
  std::uint32_t short_answer_patience_ms = 450;
  bool agent_speaking = false;

  // State.
  std::vector<std::int16_t> pending;     // input not yet cut into frames
  std::deque<float> level_history;       // at most 75 levels, each >= -90 dB
  std::vector<std::int16_t> utterance;
  std::deque<std::int16_t> pre_roll;
  std::vector<std::int16_t> tentative;
  std::optional<SileroDetector> silero;
  std::uint64_t speech_ms_total = 0;
  float noise_floor_db = -60.0f;
  std::uint32_t speech_run_ms = 0;
  std::uint32_t silence_run_ms = 0;
  std::uint32_t trailing_silence_ms = 0;
  std::uint32_t tentative_gap_ms = 0;
  float tentative_peak_db = -100.0f;
  float last_level_db = -100.0f;
  std::uint32_t steady_loudness_ms = 0;
  std::uint32_t utterance_speech_ms = 0;
  std::uint32_t end_silence_ms = 0;
  bool in_utterance = false;
  bool confirmed = false;
  // The model's verdicts for the frames the next vad_process call
  // completes, worked out ahead by vad_model_step; taken in order, and a
  // frame without one runs the model itself.
  std::deque<bool> model_verdicts;
};

// The agent's own tuning: with `custom` on, s = sensitivity clamped to
// 0…1 sets margin 6 + 12s, floor -50 + 10s, model threshold 0.35 + 0.4s,
// start k + 100 and confirm k + 150 ms with k = trunc(200s). Off keeps the
// defaults (those of s = 0.5). Higher s is harder to trigger.
void vad_apply_sensitivity(VoiceActivityDetector& d, bool custom, float sensitivity);

// Feeds n samples; returns the events of the frames they complete, in
// order. A partial frame waits for the next call.
std::vector<VadEvent> vad_process(VoiceActivityDetector& d, std::span<const std::int16_t> samples);

// Time in which the caller sent no audio (its phone paused: silence
// suppression, keypad events), as `ms` of silence counted without samples:
// the open utterance's trailing silence grows and it ends at the patience,
// a start is abandoned; nothing goes into the utterance or the pre-roll,
// and the noise floor, the level history and the model are left as they
// were, since no audio says nothing of the line's background. Input waiting
// in `pending` stays for the next vad_process.
std::vector<VadEvent> vad_process_time(VoiceActivityDetector& d, std::uint32_t ms);

// Where an open utterance stands (its samples aside), to take it up again.
struct UtteranceState {
  std::uint32_t speech_run_ms = 0;
  std::uint32_t silence_run_ms = 0;
  std::uint32_t trailing_silence_ms = 0;
  std::uint32_t utterance_speech_ms = 0;
  bool confirmed = false;
};
UtteranceState vad_utterance_state(const VoiceActivityDetector& d);
// Opens `samples` again as the open utterance, standing as `state` says: the
// audio that follows goes on from it, as if it had never ended. Only outside
// an utterance and a start.
void vad_utterance_resume(VoiceActivityDetector& d, std::vector<std::int16_t> samples, const UtteranceState& state);

// The trailing silence that ends the open utterance with this patience:
// it, or the short-answer one for a short answer when short answers may
// end sooner.
std::uint32_t vad_patience_ms(const VoiceActivityDetector& d, std::uint32_t end_of_turn_ms, bool short_answer_mode);

// Whether feeding `n` samples completes a frame the model must judge.
bool vad_model_step_due(const VoiceActivityDetector& d, std::size_t n);

// Feeds the model the frames that the next vad_process(d, samples) will
// complete and keeps their verdicts for it. It touches only the model and
// those verdicts, so it may run on another thread while the detector's owner
// waits for it (model inference must not hold a network thread).
void vad_model_step(VoiceActivityDetector& d, std::span<const std::int16_t> samples);

// Attaches a loaded model when the detector runs at 16000 Hz (replacing and
// destroying an earlier one); at any other rate the model is destroyed and
// the detector stays level-only.
void vad_attach_silero(VoiceActivityDetector& d, SileroDetector model);

// A frame's level in dBFS (-100 for silence or an empty frame).
float vad_frame_level_db(std::span<const std::int16_t> frame);

}  // namespace corvane::engine::vad
