#pragma once
// The recording of one call: a 16-bit mono 16000 Hz WAV file written while
// the call runs, the caller's audio with the agent's played-out audio mixed
// in. The header says "empty" (36 and 0) until the call ends, so a file cut
// short by a crash is still a valid WAV; a recording with no samples, or
// whose closing steps fail, is deleted.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace corvane::engine::audio {

inline constexpr std::uint32_t kRecordingRate = 16000;
inline constexpr std::size_t kRecorderBufferBytes = 8192;

class WavRecorder {
 public:
  WavRecorder(WavRecorder&& other) noexcept;
  WavRecorder& operator=(WavRecorder&& other) noexcept;
  WavRecorder(const WavRecorder&) = delete;
  WavRecorder& operator=(const WavRecorder&) = delete;
  // Dropped without wav_recorder_finish: the file is closed as it stands.
  ~WavRecorder();

  const std::filesystem::path& path() const { return path_; }
  std::uint32_t data_bytes() const { return data_bytes_; }

  // The agent's audio waiting to be mixed into the next recorded chunks;
  // the playout appends every frame it sends to the caller.
  std::deque<std::int16_t> mix_queue;

 private:
  WavRecorder() = default;
  friend std::variant<WavRecorder, std::error_code> wav_recorder_create(const std::filesystem::path&);
  friend void wav_recorder_write(WavRecorder&, std::span<const std::int16_t>);
  friend std::optional<std::string> wav_recorder_finish(WavRecorder&&);

  // Appends through the buffer; false when the file refused bytes.
  bool put(const char* data, std::size_t n);
  bool flush();

  std::filesystem::path path_;
  int fd_ = -1;
  std::vector<char> buffer_;
  std::uint32_t data_bytes_ = 0;
};

// Creates (or empties) the file and buffers the header with empty sizes.
std::variant<WavRecorder, std::error_code> wav_recorder_create(const std::filesystem::path& path);

// Writes the samples. A write error is dropped (the call goes on) and the
// chunk is not counted; otherwise data_bytes grows by 2 per sample,
// saturating at 4294967295.
void wav_recorder_write(WavRecorder& r, std::span<const std::int16_t> samples);

// Mixes queued agent samples into the chunk, one each from the oldest, with
// saturating sums, then writes it. Samples left in the queue wait.
void wav_recorder_write_mixed(WavRecorder& r, std::span<const std::int16_t> samples);

// Appends the agent's played-out audio to the mix queue.
void wav_recorder_queue(WavRecorder& r, std::span<const std::int16_t> samples);

// Writes what is still queued (unmixed), flushes, rewrites the header with
// the final sizes and closes the file. Returns its path, or nothing (the
// file deleted) when no sample was recorded or a closing step failed.
std::optional<std::string> wav_recorder_finish(WavRecorder&& r);

}  // namespace corvane::engine::audio
