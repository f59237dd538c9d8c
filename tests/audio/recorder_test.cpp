// The call recording: header sizes, mixing of the agent's audio, and the
// rule that a stored path always names a complete file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>

#include "common/temp_dir.hpp"
#include "engine/audio/recorder.hpp"
#include "audio/wav_file.hpp"

namespace corvane::engine::audio {
namespace {

// Takes a recorder through create, write or queue, and finish, then reads the file back from disk
// and compares its bytes or samples. Finishing consumes the recorder by move and returns the
// stored path, or nothing when no file is kept. Failures are provoked with a real limit on file
// size, which applies to the whole process and is lifted when its guard goes out of scope.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
// Reads a little-endian field. Each char goes through uint8_t first, because a signed char of 0x80
// or more would spread its sign into the higher bytes. Bytes 00 7D 00 00 give 32000.
std::uint32_t u32_at(const std::string& s, std::size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 16 | std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}
// On an error the failure is recorded first; std::get then throws, which ends the test instead of
// going on without a recorder.
WavRecorder create(const std::filesystem::path& p) {
  auto r = wav_recorder_create(p);
  if (auto* e = std::get_if<std::error_code>(&r)) ADD_FAILURE() << e->message();
  return std::move(std::get<WavRecorder>(r));
}

TEST(WavRecorder, OneSecondRecording) {
  corvane::testing::TempFolder dir("audio");
  auto path = dir.path / "call.wav";
  WavRecorder r = create(path);
  // 50 chunks of 320 samples are 16000 samples, or 32000 bytes. Chunk i holds the value i, so
  // samples 319 and 320 mark the first chunk border.
  for (int i = 0; i < 50; ++i) wav_recorder_write(r, std::vector<std::int16_t>(320, std::int16_t(i)));
  EXPECT_EQ(r.data_bytes(), 32000u);
  auto stored = wav_recorder_finish(std::move(r));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, path.string());
  std::string file = read_file(path);
  ASSERT_EQ(file.size(), 32044u);
  // The RIFF size leaves out its own first 8 bytes: 32044 − 8.
  EXPECT_EQ(u32_at(file, 4), 32036u);
  EXPECT_EQ(u32_at(file, 40), 32000u);
  EXPECT_EQ(file.substr(0, 44), wav_header_pcm16(16000, 32000));
  auto wav = wav_read_pcm16(file);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->samples[319], 0);
  EXPECT_EQ(wav->samples[320], 1);
}

TEST(WavRecorder, HeaderSaysEmptyWhileTheCallRuns) {
  corvane::testing::TempFolder dir("audio");
  auto path = dir.path / "call.wav";
  WavRecorder r = create(path);
  // More than the write buffer, so the start reaches the disk.
  wav_recorder_write(r, std::vector<std::int16_t>(8000, 5));
  std::string partial = read_file(path);
  ASSERT_GE(partial.size(), 44u);
  // 36 is the 44-byte header less 8, with no data: the real sizes are written only at the end.
  EXPECT_EQ(u32_at(partial, 4), 36u);
  EXPECT_EQ(u32_at(partial, 40), 0u);
  EXPECT_TRUE(wav_recorder_finish(std::move(r)));
}

TEST(WavRecorder, MixesQueuedAgentAudioWithSaturation) {
  corvane::testing::TempFolder dir("audio");
  auto path = dir.path / "call.wav";
  WavRecorder r = create(path);
  wav_recorder_queue(r, std::vector<std::int16_t>{10000, -20000, 5});
  wav_recorder_write_mixed(r, std::vector<std::int16_t>{30000, -20000, 1, 2, 3});
  EXPECT_TRUE(r.mix_queue.empty());
  // Queued samples beyond the chunk wait, and whatever is left at the end
  // is appended unmixed.
  wav_recorder_queue(r, std::vector<std::int16_t>{7, 8, 9});
  wav_recorder_write_mixed(r, std::vector<std::int16_t>{100});
  ASSERT_TRUE(wav_recorder_finish(std::move(r)));
  auto wav = wav_read_pcm16(read_file(path));
  ASSERT_TRUE(wav);
  // 30000 + 10000 and −20000 − 20000 saturate, 1 + 5 is 6, and 2 and 3 find the queue empty. Then
  // 100 + 7 is 107, and 8 and 9 are the appended rest.
  EXPECT_EQ(wav->samples, (std::vector<std::int16_t>{32767, -32768, 6, 2, 3, 107, 8, 9}));
}

TEST(WavRecorder, NoSamplesLeavesNoFile) {
  corvane::testing::TempFolder dir("audio");
  auto path = dir.path / "call.wav";
  WavRecorder r = create(path);
  wav_recorder_write(r, {});
  EXPECT_FALSE(wav_recorder_finish(std::move(r)));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(WavRecorder, CreationErrorIsReturned) {
  auto r = wav_recorder_create("/nonexistent-folder/call.wav");
  ASSERT_TRUE(std::holds_alternative<std::error_code>(r));
  EXPECT_EQ(std::get<std::error_code>(r).value(), ENOENT);
}

// Files may grow only to a few bytes: the final flush fails for real.
struct FileSizeLimit {
  rlimit old{};
  // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the process.
  explicit FileSizeLimit(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without privileges.
    rlimit l = old;
    l.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old); }
};

TEST(WavRecorder, FailedFinalFlushDeletesTheFile) {
  corvane::testing::TempFolder dir("audio");
  auto path = dir.path / "call.wav";
  WavRecorder r = create(path);
  {
    FileSizeLimit limit(100);
    // Header and samples make 444 bytes, past the limit of 100, but the error shows only when the
    // buffer is flushed.
    wav_recorder_write(r, std::vector<std::int16_t>(200, 1));  // buffered: counted
    EXPECT_EQ(r.data_bytes(), 400u);
    EXPECT_FALSE(wav_recorder_finish(std::move(r)));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(WavRecorder, FailedChunkIsNotCountedAndTheCallGoesOn) {
  corvane::testing::TempFolder dir("audio");
  auto path = dir.path / "call.wav";
  WavRecorder r = create(path);
  // Declared after the recorder, so it is destroyed first and the limit is lifted before the
  // recorder goes.
  FileSizeLimit limit(10000);
  wav_recorder_write(r, std::vector<std::int16_t>(3000, 1));  // 6044 bytes buffered or written
  std::uint32_t before = r.data_bytes();
  EXPECT_EQ(before, 6000u);
  // These 40000 bytes would bring the file to 46044, over the 10000 allowed.
  wav_recorder_write(r, std::vector<std::int16_t>(20000, 1));  // passes the limit
  EXPECT_EQ(r.data_bytes(), before);
}

}  // namespace
}  // namespace corvane::engine::audio
