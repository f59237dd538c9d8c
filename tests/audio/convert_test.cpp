// Sample conversions: mu-law against sox's own decoder, little-endian
// packing, whole-buffer resampling lengths and the WAV files (read back by
// our reader and by soxi).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "common/temp_dir.hpp"
#include "audio/convert.hpp"
#include "audio/wav_file.hpp"

namespace corvane::engine::audio {
namespace {

// Checks the sample conversions and the WAV code against known values and against the sox and soxi
// programs. Bytes go into a temporary folder through write_file, run starts the tool in a shell,
// and read_file or the text run returns brings the result back. A command that exits non-zero
// fails the test but does not stop it, so later size checks guard the indexing. The resampling and
// header tests stay in memory.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  EXPECT_EQ(rc, 0) << cmd;
  return out;
}

// The stream closes on return, so a tool started next finds the whole file on disk.
void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(MuLaw, AllBytesDecodeAsSoxDoes) {
  corvane::testing::TempFolder dir("audio");
  std::string bytes;
  // Byte b sits at position b, so sample b of the output is the decoding of b.
  for (int b = 0; b < 256; ++b) bytes.push_back(char(b));
  write_file(dir.path / "in.ul", bytes);
  // Raw mu-law has no header, so rate and channels are given here; -D turns dither off, which
  // would spoil an exact comparison.
  run("sox -D -t ul -r 8000 -c 1 " + (dir.path / "in.ul").string() + " -t s16 -e signed-integer -b 16 " +
      (dir.path / "out.s16").string());
  std::string pcm = read_file(dir.path / "out.s16");
  // 256 samples of two bytes; the loop below indexes up to byte 511.
  ASSERT_EQ(pcm.size(), 512u);
  for (int b = 0; b < 256; ++b) {
    // Each half goes through uint8_t because a signed char would spread its sign over the other
    // half. For byte 0x00, 0x84 and 0x82 join to 0x8284, which is -32124.
    auto want = std::int16_t(std::uint8_t(pcm[2 * b]) | (std::uint8_t(pcm[2 * b + 1]) << 8));
    EXPECT_EQ(mulaw_decode(std::uint8_t(b)), want) << "byte " << b;
  }
  // Mu-law has two zeros, one per sign; a set top bit means positive.
  EXPECT_EQ(mulaw_decode(0xFF), 0);
  EXPECT_EQ(mulaw_decode(0x7F), 0);
  EXPECT_EQ(mulaw_decode(0x00), -32124);
  EXPECT_EQ(mulaw_decode(0x80), 32124);
}

TEST(MuLaw, DecodeResampleFeedsTheCallersStream) {
  AudioResampler r = resampler_new(8000, 16000);
  std::vector<std::uint8_t> frame(160, 0x80);
  // 160 bytes are 20 ms at 8000 Hz, so 320 samples at 16000 Hz, with none held back on the first
  // call.
  EXPECT_EQ(mulaw_decode_resample(frame, r).size(), 320u);
  EXPECT_EQ(mulaw_decode_resample(frame, r).size(), 320u);
  EXPECT_TRUE(mulaw_decode_resample({}, r).empty());
}

TEST(Pcm16, LittleEndianBytes) {
  EXPECT_EQ(pcm16_to_le_bytes({}), "");
  std::vector<std::int16_t> s{0x0201, -1, -32768};
  // The length is explicit because the expected bytes contain a zero, which would end a plain
  // literal.
  EXPECT_EQ(pcm16_to_le_bytes(s), std::string("\x01\x02\xFF\xFF\x00\x80", 6));
}

TEST(ResamplePcm16, Lengths) {
  struct Case {
    std::size_t n;
    std::uint32_t a, b;
    std::size_t want;
  };
  // The length is n × b / a, rounded: 333 × 8000 / 16000 = 166.5 gives 167. A zero rate counts as
  // 1, so 7 × 2 / 1 = 14.
  for (const Case& c : {Case{160, 8000, 16000, 320}, Case{1000, 16000, 48000, 3000}, Case{1, 16000, 48000, 3},
                        Case{0, 8000, 16000, 0}, Case{441, 44100, 16000, 160}, Case{22050, 22050, 16000, 16000},
                        Case{24000, 24000, 16000, 16000}, Case{333, 16000, 8000, 167}, Case{7, 0, 2, 14}}) {
    std::vector<std::int16_t> s(c.n, 1000);
    EXPECT_EQ(resample_pcm16(s, c.a, c.b).size(), c.want) << c.n << " " << c.a << "->" << c.b;
  }
  std::vector<std::int16_t> same{1, 2, 3};
  EXPECT_EQ(resample_pcm16(same, 16000, 16000), same);
}

TEST(ResamplePcm16, DelayIsRemoved) {
  // An impulse stays where it was: the peak of 8000 -> 16000 lands at 2 × i.
  std::vector<std::int16_t> s(400, 0);
  s[100] = 20000;
  auto up = resample_pcm16(s, 8000, 16000);
  auto peak = std::max_element(up.begin(), up.end()) - up.begin();
  EXPECT_EQ(peak, 200);
  auto down = resample_pcm16(up, 16000, 8000);
  EXPECT_EQ(std::max_element(down.begin(), down.end()) - down.begin(), 100);
}

TEST(Wav, EmptyFileIsTheHeaderAlone) {
  std::string w = wav_from_pcm16({}, 16000);
  ASSERT_EQ(w.size(), 44u);
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  // 0x24 is 36: the 44-byte header less the 8 bytes of the RIFF tag and this size.
  EXPECT_EQ(w.substr(4, 4), std::string("\x24\x00\x00\x00", 4));
  EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(w.substr(36, 4), "data");
  EXPECT_EQ(w.substr(40, 4), std::string("\x00\x00\x00\x00", 4));
}

TEST(Wav, HeaderFieldsAndSaturatedRiffSize) {
  std::string h = wav_header_pcm16(8000, 0xFFFFFFF0u);
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(h[at])) | std::uint32_t(std::uint8_t(h[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(h[at + 2])) << 16 | std::uint32_t(std::uint8_t(h[at + 3])) << 24;
  };
  // Data size plus 36 does not fit in 32 bits and would wrap to 20; the field holds the maximum
  // instead, while the data size below stays exact.
  EXPECT_EQ(u32(4), 0xFFFFFFFFu);
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(u32(24), 8000u);
  EXPECT_EQ(u32(28), 16000u);
  EXPECT_EQ(u32(40), 0xFFFFFFF0u);
}

TEST(Wav, SoxReadsWhatWeWriteAndWeReadItBack) {
  corvane::testing::TempFolder dir("audio");
  std::vector<std::int16_t> s(2205);
  // The unsigned subtraction wraps for small i, and the cast brings it back: i = 0 gives -9000.
  // The last value, 19652, still fits.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::int16_t(i * 13 - 9000);
  auto path = dir.path / "out.wav";
  write_file(path, wav_from_pcm16(s, 22050));
  std::string info;
  for (const char* option : {"-r", "-c", "-b", "-s", "-e"}) info += run(std::string("soxi ") + option + " " + path.string());
  EXPECT_EQ(info, "22050\n1\n16\n2205\nSigned Integer PCM\n");

  auto back = wav_read_pcm16(read_file(path));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->sample_rate, 22050u);
  EXPECT_EQ(back->samples, s);
}

TEST(Wav, ReaderTakesSoxStereoAndRefusesOtherFormats) {
  corvane::testing::TempFolder dir("audio");
  auto stereo = dir.path / "st.wav";
  run("sox -R -n -r 8000 -c 2 -b 16 -e signed-integer " + stereo.string() + " synth 0.1 sine 440");
  auto wav = wav_read_pcm16(read_file(stereo));
  ASSERT_TRUE(wav) << wav.error().message;
  EXPECT_EQ(wav->sample_rate, 8000u);
  // 0.1 s at 8000 Hz is 800 frames, so the two channels come back as one sample per frame.
  EXPECT_EQ(wav->samples.size(), 800u);

  auto f32 = dir.path / "f.wav";
  run("sox -R -n -r 8000 -c 1 -e floating-point -b 32 " + f32.string() + " synth 0.1 sine 440");
  auto bad = wav_read_pcm16(read_file(f32));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "corrupt_file");
  EXPECT_FALSE(wav_read_pcm16("RIFF"));
  // A data chunk with no fmt chunk before it; the length keeps the embedded zeros.
  EXPECT_FALSE(wav_read_pcm16(std::string("RIFF\0\0\0\0WAVEdata\4\0\0\0abcd", 24)));
}

}  // namespace
}  // namespace corvane::engine::audio
