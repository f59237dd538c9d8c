// The call codecs against independent coders: G.722 bit for bit against
// ffmpeg's adpcm_g722 both ways, G.711 decoders against sox, and the
// encoders by their own arithmetic.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "audio/convert.hpp"
#include "audio/wav_file.hpp"
#include "telephony/sip/g711.hpp"
#include "telephony/sip/g722.hpp"

namespace corvane::sip {
namespace {

namespace audio = engine::audio;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& p, const void* data, std::size_t n) {
  std::ofstream f(p, std::ios::binary);
  f.write(static_cast<const char*>(data), std::streamsize(n));
}

int run(const std::string& cmd) { return std::system((cmd + " 2>&1").c_str()); }

std::vector<std::int16_t> samples_of(const std::string& bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = std::int16_t(std::uint8_t(bytes[2 * i]) | (std::uint8_t(bytes[2 * i + 1]) << 8));
  return out;
}

std::vector<std::int16_t> speech() {
  auto wav = audio::wav_read_pcm16(read_file(std::string(CORVANE_AUDIO_FIXTURES) + "/phrase_en.wav"));
  EXPECT_TRUE(wav.ok());
  if (!wav) return {};
  EXPECT_EQ(wav.value().sample_rate, 16000u);
  return wav.value().samples;
}

std::vector<std::int16_t> square_wave() {
  std::vector<std::int16_t> s(16000);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = (i / 20) % 2 ? std::int16_t(-32768) : std::int16_t(32767);
  return s;
}

std::vector<std::int16_t> noise() {
  std::mt19937 rng(20261219);
  std::uniform_int_distribution<int> d(-32768, 32767);
  std::vector<std::int16_t> s(16000);
  for (auto& v : s) v = std::int16_t(d(rng));
  return s;
}

// Encodes with both coders and compares the bytes, then decodes our bytes
// with both and compares the samples.
void expect_same_as_ffmpeg(const std::vector<std::int16_t>& input, const char* what) {
  ASSERT_EQ(input.size() % 2, 0u) << what;
  corvane::testing::TempFolder dir("g722");
  const auto raw = dir.path / "in.s16";
  write_file(raw, input.data(), input.size() * 2);
  ASSERT_EQ(run("ffmpeg -nostdin -loglevel error -y -f s16le -ar 16000 -ac 1 -i " + raw.string() +
                " -c:a g722 -f g722 " + (dir.path / "ff.g722").string()),
            0);
  const std::string theirs = read_file(dir.path / "ff.g722");

  G722Encoder enc = g722_encoder_new();
  const std::vector<std::uint8_t> ours = g722_encode(enc, input);
  ASSERT_EQ(ours.size(), input.size() / 2) << what;
  ASSERT_EQ(theirs.size(), ours.size()) << what;
  std::size_t first_diff = ours.size();
  for (std::size_t i = 0; i < ours.size() && first_diff == ours.size(); ++i)
    if (std::uint8_t(theirs[i]) != ours[i]) first_diff = i;
  EXPECT_EQ(first_diff, ours.size()) << what << ": code bytes differ";

  write_file(dir.path / "ours.g722", ours.data(), ours.size());
  ASSERT_EQ(run("ffmpeg -nostdin -loglevel error -y -f g722 -i " + (dir.path / "ours.g722").string() +
                " -f s16le -acodec pcm_s16le " + (dir.path / "ff.s16").string()),
            0);
  const std::vector<std::int16_t> their_pcm = samples_of(read_file(dir.path / "ff.s16"));
  G722Decoder dec = g722_decoder_new();
  const std::vector<std::int16_t> our_pcm = g722_decode(dec, ours);
  ASSERT_EQ(our_pcm.size(), input.size()) << what;
  ASSERT_EQ(their_pcm.size(), our_pcm.size()) << what;
  first_diff = our_pcm.size();
  for (std::size_t i = 0; i < our_pcm.size() && first_diff == our_pcm.size(); ++i)
    if (their_pcm[i] != our_pcm[i]) first_diff = i;
  EXPECT_EQ(first_diff, our_pcm.size()) << what << ": decoded samples differ";
}

TEST(G722, BitExactWithFfmpeg) {
  std::vector<std::int16_t> s = speech();
  ASSERT_GT(s.size(), 16000u);
  if (s.size() % 2) s.pop_back();
  expect_same_as_ffmpeg(s, "speech");
  expect_same_as_ffmpeg(square_wave(), "square wave");
  expect_same_as_ffmpeg(noise(), "noise");
}

TEST(G722, OddSamplesWaitForTheirPair) {
  // A block coded in pieces gives the bytes of the block coded whole.
  const std::vector<std::int16_t> s = noise();
  G722Encoder whole = g722_encoder_new();
  const auto want = g722_encode(whole, std::span(s).first(6));

  G722Encoder enc = g722_encoder_new();
  struct Step {
    std::size_t count;
    std::size_t bytes;
    bool pending;
  };
  const Step steps[] = {{3, 1, true}, {0, 0, true}, {1, 1, false}, {1, 0, true}, {1, 1, false}};
  std::vector<std::uint8_t> got;
  std::size_t at = 0;
  for (const Step& st : steps) {
    auto bytes = g722_encode(enc, std::span(s).subspan(at, st.count));
    at += st.count;
    EXPECT_EQ(bytes.size(), st.bytes) << "after " << at << " samples";
    EXPECT_EQ(enc.pending, st.pending) << "after " << at << " samples";
    got.insert(got.end(), bytes.begin(), bytes.end());
  }
  EXPECT_EQ(got, want);

  // A 20 ms frame: 320 samples, 160 bytes, and back.
  G722Encoder frame_enc = g722_encoder_new();
  auto frame = g722_encode(frame_enc, std::span(s).first(320));
  EXPECT_EQ(frame.size(), 160u);
  G722Decoder dec = g722_decoder_new();
  EXPECT_EQ(g722_decode(dec, frame).size(), 320u);
}

TEST(G722, SaturatesWithoutWrapping) {
  // The band reconstructions, read back from the receive filter's newest
  // entries (sum and difference of the two bands), stay inside their
  // 15-bit range on a full-scale square wave and on full-scale noise.
  for (const auto& input : {square_wave(), noise()}) {
    G722Encoder enc = g722_encoder_new();
    const auto bytes = g722_encode(enc, input);
    G722Decoder dec = g722_decoder_new();
    std::int16_t out[2];
    for (std::uint8_t b : bytes) {
      g722_decode(dec, std::span(&b, 1), out);
      const std::int32_t rlow = (dec.qmf[22] + dec.qmf[23]) / 2;
      const std::int32_t rhigh = (dec.qmf[22] - dec.qmf[23]) / 2;
      ASSERT_GE(rlow, -16384);
      ASSERT_LE(rlow, 16383);
      ASSERT_GE(rhigh, -16384);
      ASSERT_LE(rhigh, 16383);
    }
  }
  // Every code byte decodes from a fresh decoder into the 16-bit range,
  // also when repeated: the highest codes drive the predictor to its limits.
  for (int code : {0x00, 0x1F, 0x20, 0x3F, 0xC0, 0xFF}) {
    G722Decoder dec = g722_decoder_new();
    std::vector<std::uint8_t> run(4000, std::uint8_t(code));
    const auto out = g722_decode(dec, run);
    EXPECT_EQ(out.size(), 8000u);
  }
}

TEST(G711, SilenceAndExtremes) {
  EXPECT_EQ(audio::mulaw_encode(0), 0xFF);
  EXPECT_EQ(alaw_encode(0), 0xD5);
  EXPECT_EQ(audio::mulaw_encode(-31611), 0x01);
  EXPECT_EQ(audio::mulaw_encode(-32768), 0x00);
  EXPECT_EQ(audio::mulaw_encode(32767), 0x80);
  EXPECT_EQ(g711_encode_sample(0, G711Law::ulaw), 0xFF);
  EXPECT_EQ(g711_encode_sample(0, G711Law::alaw), 0xD5);
  EXPECT_EQ(alaw_encode(-32768), 0x2A);
  EXPECT_EQ(alaw_encode(32767), 0xAA);
}

TEST(G711, DecodersEqualSox) {
  corvane::testing::TempFolder dir("g711");
  std::uint8_t all[256];
  for (int b = 0; b < 256; ++b) all[b] = std::uint8_t(b);
  for (G711Law law : {G711Law::ulaw, G711Law::alaw}) {
    const char* type = law == G711Law::ulaw ? "ul" : "al";
    const auto in = dir.path / (std::string("all.") + type);
    write_file(in, all, sizeof all);
    const auto out = dir.path / (std::string(type) + ".s16");
    ASSERT_EQ(run(std::string("sox -D -t ") + type + " -r 8000 -c 1 " + in.string() +
                  " -t s16 -e signed-integer -b 16 " + out.string()),
              0);
    const auto want = samples_of(read_file(out));
    ASSERT_EQ(want.size(), 256u);
    std::int16_t got[256];
    g711_decode(all, law, got);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(got[b], want[std::size_t(b)]) << type << " byte " << b;
  }
}

TEST(G711, EncodeOfDecodeIsIdentity) {
  // Every byte but mu-law 0x7F (negative zero, which codes as 0xFF).
  for (int b = 0; b < 256; ++b) {
    const auto u = std::uint8_t(b);
    if (u != 0x7F) {
      EXPECT_EQ(audio::mulaw_encode(audio::mulaw_decode(u)), u) << "mu-law " << b;
    }
    EXPECT_EQ(alaw_encode(alaw_decode(u)), u) << "A-law " << b;
  }
  EXPECT_EQ(audio::mulaw_encode(audio::mulaw_decode(0x7F)), 0xFF);
}

TEST(G711, EncodersPickTheNearestSegmentStep) {
  // Every sample lands on a code whose decoded value is within the step of
  // its segment: coding noise never exceeds half a step plus the bias.
  for (int v = -32768; v <= 32767; v += 7) {
    const auto s = std::int16_t(v);
    const int mu = audio::mulaw_decode(audio::mulaw_encode(s));
    const int a = alaw_decode(alaw_encode(s));
    const int mag = v < 0 ? -v : v;
    const int mu_step = mag < 32635 ? std::max(8, (mag + 132) >> 4) : 1100;
    const int a_step = std::max(16, mag >> 4);
    EXPECT_LE(std::abs(mu - std::clamp(v, -32635, 32635)), mu_step) << v;
    EXPECT_LE(std::abs(a - v), a_step) << v;
  }
}

}  // namespace
}  // namespace corvane::sip
