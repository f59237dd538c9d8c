#include "engine/session/recording.hpp"

#include <chrono>
#include <utility>

#include "engine/audio/recorder.hpp"

namespace corvane::engine {

namespace {

constexpr std::size_t kBatchSamples = 1600;  // 100 ms at 16 kHz
// Caller audio comes 20 ms at a time and up to three packets wait out a
// reordering: a lag up to this is the network's, a longer one a gap.
constexpr std::uint64_t kGapSamples = 120 * 16;

void flush_when_full(CallSession& s) {
  if (s.voice.recording_batch.samples >= kBatchSamples) recording_flush(s);
}

// Samples of the call from the recording's start to now, at 16 kHz.
std::uint64_t samples_due(const CallSession& s) {
  const runtime::TimePoint now = s.clock().now();
  const runtime::TimePoint origin = s.voice.recording_batch.origin;
  if (now <= origin) return 0;
  return std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now - origin).count()) * 16 / 1000;
}

// Silence on the caller's side up to `due`, when it lags by more than
// `allowed` samples.
void fill_gap(CallSession& s, std::uint64_t due, std::uint64_t allowed) {
  RecordingBatch& b = s.voice.recording_batch;
  if (due <= b.caller_samples || due - b.caller_samples <= allowed) return;
  const std::size_t n = std::size_t(due - b.caller_samples);
  b.pieces.push_back({false, std::vector<std::int16_t>(n, 0)});
  b.samples += n;
  b.caller_samples += n;
}

}  // namespace

void recording_caller_frame(CallSession& s, std::span<const std::int16_t> samples) {
  if (!s.voice.recording) return;
  RecordingBatch& b = s.voice.recording_batch;
  // The frame ends now: the silence before it ends where it begins.
  const std::uint64_t due = samples_due(s);
  fill_gap(s, due > samples.size() ? due - samples.size() : 0, kGapSamples);
  b.pieces.push_back({false, std::vector<std::int16_t>(samples.begin(), samples.end())});
  b.samples += samples.size();
  b.caller_samples += samples.size();
  flush_when_full(s);
}

void recording_agent_audio(CallSession& s, std::vector<std::int16_t> samples) {
  if (!s.voice.recording) return;
  // Heard now: mixed in where the caller's side stands at this moment.
  fill_gap(s, samples_due(s), kGapSamples);
  RecordingBatch& b = s.voice.recording_batch;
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
