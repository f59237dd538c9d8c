#include "engine/session/recording.hpp"

#include <chrono>
#include <utility>

#include "engine/audio/recorder.hpp"

namespace corvane::engine {

namespace {

constexpr std::size_t kBatchSamples = 1600;  // 100 ms at 16 kHz
// Caller audio comes 20 ms at a time and up to three packets wait out a
// reordering: a lag up to this is the network's, a longer one a gap.
constexpr std::uint64_t kJitterSamples = 120 * 16;
// How far the caller's side may lag the agent audio waiting to be mixed
// into it (kept in memory meanwhile): well past the time a steady stream
// may go without frames before the turn ends on the clock. Past it the side
// goes on in silence, so the agent's audio reaches the file; the caller's
// audio for that time, when it comes, follows that silence.
constexpr std::uint64_t kLagSamples = 10000 * 16;

void flush_when_full(CallSession& s) {
  if (s.voice.recording_batch.samples >= kBatchSamples) recording_flush(s);
}

// Samples of the call from the recording's start to `now`, at 16 kHz.
std::uint64_t samples_due(const CallSession& s, runtime::TimePoint now) {
  const runtime::TimePoint origin = s.voice.recording_batch.origin;
  if (now <= origin) return 0;
  return std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now - origin).count()) * 16 / 1000;
}
std::uint64_t samples_due(const CallSession& s) { return samples_due(s, s.clock().now()); }

void silence_add(RecordingBatch& b, std::uint64_t n) {
  if (n == 0) return;
  b.pieces.push_back({false, std::vector<std::int16_t>(std::size_t(n), 0)});
  b.samples += std::size_t(n);
  b.caller_samples += n;
}

// How far the caller's side lags `due`.
std::uint64_t lag_behind(const RecordingBatch& b, std::uint64_t due) {
  return due > b.caller_samples ? due - b.caller_samples : 0;
}

// Silence on the caller's side up to `due`, when it lags by more than
// `allowed` samples.
void fill_gap(CallSession& s, std::uint64_t due, std::uint64_t allowed) {
  RecordingBatch& b = s.voice.recording_batch;
  const std::uint64_t lag = lag_behind(b, due);
  if (lag > allowed) silence_add(b, lag);
}

// The caller's side lags `due` by at most kLagSamples: the silence that
// fills the rest runs ahead of the caller's time.
void lag_cap(CallSession& s, std::uint64_t due) {
  RecordingBatch& b = s.voice.recording_batch;
  const std::uint64_t lag = lag_behind(b, due);
  if (lag <= kLagSamples) return;
  silence_add(b, lag - kLagSamples);
  b.caller_ahead += lag - kLagSamples;
}

// `n` samples of the caller's silence pass: what the side ran ahead covers
// them first. Returns how many are left to add.
std::uint64_t caller_silence_pass(RecordingBatch& b, std::uint64_t n) {
  const std::uint64_t covered = std::min(b.caller_ahead, n);
  b.caller_ahead -= covered;
  return n - covered;
}

}  // namespace

void recording_caller_frame(CallSession& s, std::span<const std::int16_t> samples, CallerFrameGap gap) {
  if (!s.voice.recording) return;
  RecordingBatch& b = s.voice.recording_batch;
  // The frame ends when it came at the latest (the session may take it
  // later): the time before it ends where it begins.
  const std::uint64_t now = samples_due(s, gap.received.value_or(s.clock().now()));
  const std::uint64_t due = now > samples.size() ? now - samples.size() : 0;
  if (!gap.silent_ms) {
    // A new stream: its time starts where the side stands.
    b.caller_ahead = 0;
    fill_gap(s, due, kJitterSamples);
  } else {
    const std::uint64_t silent = caller_silence_pass(b, std::uint64_t(*gap.silent_ms) * 16);
    silence_add(b, std::min<std::uint64_t>(silent, lag_behind(b, due)));
  }
  // Every sample the caller sent is written, however late it came.
  b.pieces.push_back({false, std::vector<std::int16_t>(samples.begin(), samples.end())});
  b.samples += samples.size();
  b.caller_samples += samples.size();
  flush_when_full(s);
}

void recording_caller_silent(CallSession& s, std::optional<runtime::TimePoint> received) {
  if (!s.voice.recording) return;
  fill_gap(s, samples_due(s, received.value_or(s.clock().now())), 0);
  flush_when_full(s);
}

void recording_agent_audio(CallSession& s, std::vector<std::int16_t> samples) {
  if (!s.voice.recording) return;
  // Heard now: placed at this moment, after the caller's audio that may still come.
  const std::uint64_t due = samples_due(s);
  lag_cap(s, due);
  RecordingBatch& b = s.voice.recording_batch;
  b.agent_end = std::max(b.agent_end, b.caller_samples);
  if (due > b.agent_end + kJitterSamples) {
    const std::size_t pad = std::size_t(due - b.agent_end);
    b.pieces.push_back({true, std::vector<std::int16_t>(pad, 0)});
    b.samples += pad;
    b.agent_end += pad;
  }
  b.agent_end += samples.size();
  b.samples += samples.size();
  b.pieces.push_back({true, std::move(samples)});
  flush_when_full(s);
}

void recording_close_gap(CallSession& s) {
  if (!s.voice.recording) return;
  fill_gap(s, samples_due(s), 0);
}

void recording_flush(CallSession& s) {
  RecordingBatch& b = s.voice.recording_batch;
  if (b.pieces.empty()) return;
  auto pieces = std::exchange(b.pieces, {});
  b.samples = 0;
  if (!s.voice.recording || !s.writer) return;
  s.writer->post([rec = s.voice.recording, pieces = std::move(pieces)] {
    for (const auto& p : pieces) {
      if (p.agent) {
        audio::wav_recorder_queue(*rec, p.samples);
      } else {
        audio::wav_recorder_write_mixed(*rec, p.samples);
      }
    }
  });
}

}  // namespace corvane::engine
