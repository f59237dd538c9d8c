/*
 * Translates between samples and their byte forms, one sample at a time, and changes the rate of
 * whole buffers. mulaw_decode_resample leaves the caller's resampler open for more input, while
 * resample_pcm16 makes its own, drains it and trims the result to the expected length.
 */
#include "audio/convert.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "audio/wav_file.hpp"

namespace corvane::engine::audio {

std::int16_t mulaw_decode(std::uint8_t b) {
  int u = (~b) & 0xFF;
  // Mu-law bytes are stored inverted. Byte 0x00 becomes 0xFF: mantissa 15 gives 120 + 132 = 252,
  // shifted by 7 is 32256, and the set sign bit makes it -32124.
  int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
  return std::int16_t((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

std::uint8_t mulaw_encode(std::int16_t sample) {
  const bool negative = sample < 0;
  std::int32_t m = negative ? -std::int32_t(sample) : sample;
  // Clipping first keeps the biased value at 32767 or less, so the segment fits its three bits.
  m = std::min<std::int32_t>(m, 32635) + 132;
  // The position of the highest set bit above bit 7 (0 to 7).
  const int segment = std::bit_width(std::uint32_t(m >> 8));
  // Sample 1000 gives m = 1132, segment 3 and mantissa 1132 >> 6 = 17, masked to 1; the code 0x31
  // is stored as 0xCE.
  const int code = (negative ? 0x80 : 0) | (segment << 4) | ((m >> (segment + 3)) & 0x0F);
  return std::uint8_t(~code);
}

std::vector<std::int16_t> mulaw_decode_resample(std::span<const std::uint8_t> bytes, AudioResampler& r) {
  std::vector<std::int16_t> samples(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) samples[i] = mulaw_decode(bytes[i]);
  return resampler_process(r, samples);
}

std::string pcm16_to_le_bytes(std::span<const std::int16_t> samples) {
  std::string out(samples.size() * 2, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto v = std::uint16_t(samples[i]);
    out[2 * i] = char(v & 0xFF);
    out[2 * i + 1] = char(v >> 8);
  }
  return out;
}

std::vector<std::int16_t> pcm16_from_le_bytes(std::string_view bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = std::int16_t(std::uint8_t(bytes[2 * i]) | (std::uint8_t(bytes[2 * i + 1]) << 8));
  return out;
}

std::vector<std::int16_t> resample_pcm16(std::span<const std::int16_t> samples, std::uint32_t input_rate,
                                         std::uint32_t output_rate) {
  std::uint32_t a = input_rate == 0 ? 1 : input_rate;
  std::uint32_t b = output_rate == 0 ? 1 : output_rate;
  if (samples.empty()) return {};
  if (a == b) return std::vector<std::int16_t>(samples.begin(), samples.end());

  AudioResampler r = resampler_new(a, b);
  const std::uint64_t w = r.half_width;
  std::vector<std::int16_t> out = resampler_process(r, samples);
  std::vector<std::int16_t> tail = resampler_flush(r);
  out.insert(out.end(), tail.begin(), tail.end());

  std::size_t m = out.size();
  // The resampler starts with w zeros of history, which come out as leading delay: from 8000 to
  // 16000 Hz w is 24, so 48 outputs are dropped.
  auto delay = std::size_t(std::llround(double(w) * double(b) / double(a)));
  std::size_t drop = std::min(m, delay);
  out.erase(out.begin(), out.begin() + std::ptrdiff_t(drop));
  auto want = std::size_t(std::llround(double(b) * double(samples.size()) / double(a)));
  if (out.size() > want) out.resize(want);
  return out;
}

std::string wav_from_pcm16(std::span<const std::int16_t> samples, std::uint32_t sample_rate) {
  auto data = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(samples.size()) * 2, 0xFFFFFFFFull));
  std::string out = wav_header_pcm16(sample_rate, data);
  out += pcm16_to_le_bytes(samples);
  return out;
}

}  // namespace corvane::engine::audio
