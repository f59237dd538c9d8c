#pragma once
// The call leg of a voice call under test, in process:
// - `RecordingLeg`, a `CallTransport` that keeps every piece of agent audio
//   with the instant (on the session's clock) it was handed over, every
//   flush and every transfer, whose outcome the test scripts;
// - `CallerFeeder`, which plays caller WAV files and silences into the
//   session as 20 ms `Audio` messages, moving the session's manual clock by
//   20 ms per message, as a phone line would deliver them.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "audio/convert.hpp"
#include "audio/wav_file.hpp"
#include "engine/session/session.hpp"
#include "base/app_error.hpp"
#include "runtime/clock.hpp"

namespace corvane::testing_leg {

using namespace std::chrono_literals;

class RecordingLeg final : public engine::CallTransport {
 public:
  struct Piece {
    runtime::TimePoint at;
    std::vector<std::int16_t> samples;
  };
  struct Flush {
    runtime::TimePoint at;
    std::size_t samples_before = 0;  // agent samples handed over before it
  };

  explicit RecordingLeg(const runtime::Clock& clock, bool can_transfer = false)
      : clock_(clock), can_transfer_(can_transfer) {}

  void send_audio(std::span<const std::int16_t> samples) override {
    std::lock_guard lock(mu_);
    pieces_.push_back(Piece{clock_.now(), std::vector<std::int16_t>(samples.begin(), samples.end())});
    total_ += samples.size();
  }
  void clear() override {
    std::lock_guard lock(mu_);
    flushes_.push_back(Flush{clock_.now(), total_});
  }
  void end(CallStatus status, std::string_view note) override {
    std::lock_guard lock(mu_);
    ended_ = std::make_pair(status, std::string(note));
  }
  bool can_transfer() const override { return can_transfer_; }
  boost::asio::awaitable<Status> transfer(std::string target) override {
    Status outcome = Status();
    {
      std::lock_guard lock(mu_);
      transfers_.push_back(target);
      if (transfer_error_) outcome = *transfer_error_;
    }
    co_return outcome;
  }

  // The next transfers fail with `error`.
  void fail_transfers(AppError error) {
    std::lock_guard lock(mu_);
    transfer_error_ = std::move(error);
  }

  std::vector<Piece> pieces() const {
    std::lock_guard lock(mu_);
    return pieces_;
  }
  std::vector<Flush> flushes() const {
    std::lock_guard lock(mu_);
    return flushes_;
  }
  std::vector<std::string> transfers() const {
    std::lock_guard lock(mu_);
    return transfers_;
  }
  std::optional<std::pair<CallStatus, std::string>> ended() const {
    std::lock_guard lock(mu_);
    return ended_;
  }
  std::size_t total_samples() const {
    std::lock_guard lock(mu_);
    return total_;
  }

 private:
  const runtime::Clock& clock_;
  bool can_transfer_;
  mutable std::mutex mu_;
  std::vector<Piece> pieces_;
  std::vector<Flush> flushes_;
  std::vector<std::string> transfers_;
  std::optional<AppError> transfer_error_;
  std::optional<std::pair<CallStatus, std::string>> ended_;
  std::size_t total_ = 0;
};

// 16 kHz mono samples of a WAV file (resampled when the file has another
// rate); empty with a test failure message when it cannot be read.
inline std::vector<std::int16_t> caller_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  auto wav = engine::audio::wav_read_pcm16(buf.str());
  if (!wav) return {};
  if (wav.value().sample_rate == 16000) return std::move(wav.value().samples);
  return engine::audio::resample_pcm16(wav.value().samples, wav.value().sample_rate, 16000);
}

// Plays caller audio into a session 20 ms at a time. `post` delivers one
// message (the session inbox's `post`, or a handler called directly);
// `advance` moves the session's clock by 20 ms after each message and lets
// the session catch up (a test's own settle step).
class CallerFeeder {
 public:
  static constexpr std::size_t kFrame = 320;  // 20 ms at 16 kHz

  CallerFeeder(std::function<void(engine::TransportMessage)> post, std::function<void()> advance)
      : post_(std::move(post)), advance_(std::move(advance)) {}

  void play(std::span<const std::int16_t> samples) {
    for (std::size_t i = 0; i < samples.size(); i += kFrame) {
      std::size_t n = std::min(kFrame, samples.size() - i);
      std::vector<std::int16_t> frame(samples.begin() + i, samples.begin() + i + n);
      frame.resize(kFrame, 0);
      step(std::move(frame));
    }
  }
  void silence(std::chrono::milliseconds d) {
    for (auto t = 0ms; t < d; t += 20ms) step(std::vector<std::int16_t>(kFrame, 0));
  }
  // A steady tone, loud enough for the level detector (a stand-in for a
  // caller's voice where the words do not matter).
  void tone(std::chrono::milliseconds d, double hz = 220.0, std::int16_t amplitude = 8000) {
    std::vector<std::int16_t> v(static_cast<std::size_t>(d.count()) * 16);
    for (std::size_t i = 0; i < v.size(); ++i) {
      // A rough voice: the tone with a slow swell, so that it is not read
      // as constant noise.
      double t = static_cast<double>(phase_++) / 16000.0;
      double swell = 0.6 + 0.4 * std::sin(2 * 3.14159265358979 * 3.0 * t);
      v[i] = static_cast<std::int16_t>(amplitude * swell * std::sin(2 * 3.14159265358979 * hz * t));
    }
    play(v);
  }
  std::uint64_t fed_ms() const { return frames_ * 20; }

 private:
  void step(std::vector<std::int16_t> frame) {
    post_(engine::TransportMessage(engine::transport::Audio{std::move(frame)}));
    ++frames_;
    advance_();
  }
  std::function<void(engine::TransportMessage)> post_;
  std::function<void()> advance_;
  std::uint64_t frames_ = 0;
  std::uint64_t phase_ = 0;
};

}  // namespace corvane::testing_leg
