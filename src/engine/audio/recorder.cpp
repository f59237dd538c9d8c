/*
 * Records a call into a WAV file through a small memory buffer. Creation buffers a header with
 * zero sizes, writes append samples as bytes and count them, and finishing goes back to the start
 * to put in the real sizes. Agent audio waits in a queue until caller audio arrives to be mixed
 * with it. The recorder owns its file descriptor, with -1 meaning none, and passes it on when
 * moved.
 */
#include "engine/audio/recorder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "audio/wav_file.hpp"
#include "util/text.hpp"

namespace corvane::engine::audio {
namespace {

// A write may take only part of the data, so the loop goes on from where it stopped; an
// interruption by a signal is retried.
bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= std::size_t(w);
  }
  return true;
}

}  // namespace

WavRecorder::WavRecorder(WavRecorder&& o) noexcept
    : mix_queue(std::move(o.mix_queue)),
      path_(std::move(o.path_)),
      fd_(std::exchange(o.fd_, -1)),
      buffer_(std::move(o.buffer_)),
      data_bytes_(o.data_bytes_) {}

WavRecorder& WavRecorder::operator=(WavRecorder&& o) noexcept {
  if (this != &o) {
    // The recording being replaced is flushed and closed first, or its descriptor would leak. Its
    // header keeps the zero sizes.
    if (fd_ >= 0) {
      flush();
      ::close(fd_);
    }
    mix_queue = std::move(o.mix_queue);
    path_ = std::move(o.path_);
    fd_ = std::exchange(o.fd_, -1);
    buffer_ = std::move(o.buffer_);
    data_bytes_ = o.data_bytes_;
  }
  return *this;
}

WavRecorder::~WavRecorder() {
  if (fd_ >= 0) {
    flush();
    ::close(fd_);
  }
}

// The buffer is emptied even when the write fails, so bytes that partly reached the file are not
// written again.
bool WavRecorder::flush() {
  if (buffer_.empty()) return true;
  bool ok = write_all(fd_, buffer_.data(), buffer_.size());
  buffer_.clear();
  return ok;
}

bool WavRecorder::put(const char* data, std::size_t n) {
  // With 8000 bytes buffered, 512 more would pass 8192, so the 8000 are written first and the 512
  // then buffered. A block of 8192 or more skips the buffer, after the flush that keeps the order.
  if (buffer_.size() + n > kRecorderBufferBytes) {
    if (!flush()) return false;
    if (n >= kRecorderBufferBytes) return write_all(fd_, data, n);
  }
  buffer_.insert(buffer_.end(), data, data + n);
  return true;
}

std::variant<WavRecorder, std::error_code> wav_recorder_create(const std::filesystem::path& path) {
  // Only the owner may read or write a newly created file, and programs started by this process do
  // not inherit the descriptor.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  WavRecorder r;
  r.path_ = path;
  r.fd_ = fd;
  r.buffer_.reserve(kRecorderBufferBytes);
  std::string header = wav_header_pcm16(kRecordingRate, 0);
  r.buffer_.insert(r.buffer_.end(), header.begin(), header.end());
  return r;
}

void wav_recorder_write(WavRecorder& r, std::span<const std::int16_t> samples) {
  if (samples.empty() || r.fd_ < 0) return;
  // Room for 256 samples, so 600 samples go out as 256, 256 and 88.
  char bytes[512];
  std::size_t done = 0;
  bool ok = true;
  while (done < samples.size() && ok) {
    std::size_t n = std::min<std::size_t>(samples.size() - done, sizeof bytes / 2);
    for (std::size_t i = 0; i < n; ++i) {
      // WAV samples are little-endian; splitting them by hand gives that order on every machine.
      // -2 is 0xFFFE and is stored as FE FF.
      auto v = std::uint16_t(samples[done + i]);
      bytes[2 * i] = char(v & 0xFF);
      bytes[2 * i + 1] = char(v >> 8);
    }
    ok = r.put(bytes, n * 2);
    done += n;
  }
  if (!ok) return;
  // Summed in 64 bits so that the total can be capped instead of wrapping around.
  std::uint64_t grown = std::uint64_t(r.data_bytes_) + std::uint64_t(samples.size()) * 2;
  r.data_bytes_ = std::uint32_t(std::min<std::uint64_t>(grown, 0xFFFFFFFFull));
}

void wav_recorder_write_mixed(WavRecorder& r, std::span<const std::int16_t> samples) {
  std::vector<std::int16_t> mixed(samples.begin(), samples.end());
  for (auto& s : mixed) {
    // Once the queue is empty, the remaining caller samples stay as they are.
    if (r.mix_queue.empty()) break;
    int sum = int(s) + int(r.mix_queue.front());
    r.mix_queue.pop_front();
    // The sum is made as int and then limited: 30000 + 10000 becomes 32767 instead of wrapping to
    // a negative value.
    s = std::int16_t(std::clamp(sum, -32768, 32767));
  }
  wav_recorder_write(r, mixed);
}

void wav_recorder_queue(WavRecorder& r, std::span<const std::int16_t> samples) {
  r.mix_queue.insert(r.mix_queue.end(), samples.begin(), samples.end());
}

std::optional<std::string> wav_recorder_finish(WavRecorder&& rec) {
  // Taking the recorder over leaves the caller's object without a file, so finishing it again
  // returns nothing.
  WavRecorder r = std::move(rec);
  if (r.fd_ < 0) return std::nullopt;
  if (!r.mix_queue.empty()) {
    // A deque is not contiguous, so the samples are copied into a vector that can be passed as a
    // span.
    std::vector<std::int16_t> rest(r.mix_queue.begin(), r.mix_queue.end());
    r.mix_queue.clear();
    wav_recorder_write(r, rest);
  }
  // The flush must come before the seek, or the buffered tail would land at the start of the file.
  bool ok = r.flush();
  if (ok) ok = ::lseek(r.fd_, 0, SEEK_SET) == 0;
  if (ok) {
    // Overwrites the first header in place, which works only while both have the same length.
    std::string header = wav_header_pcm16(kRecordingRate, r.data_bytes_);
    ok = write_all(r.fd_, header.data(), header.size());
  }
  // Resetting the descriptor keeps the destructor from closing it twice. An error reported by
  // close also counts as a failed recording.
  if (::close(std::exchange(r.fd_, -1)) != 0) ok = false;
  if (!ok || r.data_bytes_ == 0) {
    std::error_code ignored;
    // The overload with an error code does not throw when the file cannot be removed.
    std::filesystem::remove(r.path_, ignored);
    return std::nullopt;
  }
  return util::utf8_lossy(r.path_.string());
}

}  // namespace corvane::engine::audio
