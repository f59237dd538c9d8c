#include "engine/session/recording.hpp"

#include <utility>

#include "engine/audio/recorder.hpp"

namespace corvane::engine {

namespace {

constexpr std::size_t kBatchSamples = 1600;  // 100 ms at 16 kHz

void flush_when_full(CallSession& s) {
  if (s.voice.recording_batch.samples >= kBatchSamples) recording_flush(s);
}

}  // namespace

void recording_caller_frame(CallSession& s, std::span<const std::int16_t> samples) {
  if (!s.voice.recording) return;
  RecordingBatch& b = s.voice.recording_batch;
  b.pieces.push_back({false, std::vector<std::int16_t>(samples.begin(), samples.end())});
  b.samples += samples.size();
  flush_when_full(s);
}

void recording_agent_audio(CallSession& s, std::vector<std::int16_t> samples) {
  if (!s.voice.recording) return;
  RecordingBatch& b = s.voice.recording_batch;
  b.samples += samples.size();
  b.pieces.push_back({true, std::move(samples)});
  flush_when_full(s);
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
