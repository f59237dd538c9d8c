/*
 * Writes the header of a mono 16-bit PCM WAV file and reads 16-bit PCM files into mono samples.
 * Numbers go through the put and get helpers byte by byte, lowest byte first, whatever the
 * machine's byte order. The reader walks the chunks in file order, needs fmt before data, and
 * returns at the first data chunk.
 */
#include "audio/wav_file.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace corvane::engine::audio {
namespace {

void put_u32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& s, std::uint16_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char(v >> 8));
}
// The caller has checked that the four bytes are there. Bytes 44 AC 00 00, taken from last to
// first, give 0xAC44, which is 44100. The cast to uint8_t keeps a char above 0x7F from spreading
// its sign over the higher bits.
std::uint32_t get_u32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | std::uint8_t(s[at + std::size_t(i)]);
  return v;
}
std::uint16_t get_u16(std::string_view s, std::size_t at) {
  return std::uint16_t(std::uint8_t(s[at]) | (std::uint8_t(s[at + 1]) << 8));
}
AppError bad(std::string what) { return app_error_with_message(codes::corrupt_file, "WAV: " + what); }

}  // namespace

std::string wav_header_pcm16(std::uint32_t sample_rate, std::uint32_t data_bytes) {
  std::string h;
  h.reserve(kWavHeaderBytes);
  h += "RIFF";
  // 36 is the 44-byte header less the 8 bytes of the RIFF tag and this size. The sum is made in 64
  // bits: in 32, 4294967295 + 36 would wrap to 35.
  put_u32(h, std::uint32_t(std::min<std::uint64_t>(std::uint64_t(data_bytes) + 36, 0xFFFFFFFFull)));
  h += "WAVE";
  h += "fmt ";
  put_u32(h, 16);
  put_u16(h, 1);  // PCM
  put_u16(h, 1);  // mono
  put_u32(h, sample_rate);
  put_u32(h, std::uint32_t(std::min<std::uint64_t>(std::uint64_t(sample_rate) * 2, 0xFFFFFFFFull)));
  put_u16(h, 2);
  put_u16(h, 16);
  h += "data";
  put_u32(h, data_bytes);
  return h;
}

Result<WavAudio> wav_read_pcm16(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE")
    return bad("not a RIFF/WAVE file");
  std::size_t at = 12;
  bool have_fmt = false;
  std::uint16_t channels = 0;
  WavAudio out;
  while (at + 8 <= bytes.size()) {
    std::string_view id = bytes.substr(at, 4);
    std::uint64_t size = get_u32(bytes, at + 4);
    std::size_t body = at + 8;
    std::size_t avail = bytes.size() - body;
    if (id == "fmt ") {
      if (size < 16 || size > avail) return bad("short fmt chunk");
      std::uint16_t format = get_u16(bytes, body);
      channels = get_u16(bytes, body + 2);
      out.sample_rate = get_u32(bytes, body + 4);
      std::uint16_t bits = get_u16(bytes, body + 14);
      if (format == 0xFFFE) {
        // Extensible: the sub-format GUID starts with the real format tag.
        if (size < 40) return bad("short extensible fmt chunk");
        format = get_u16(bytes, body + 24);
      }
      if (format != 1) return bad(fmt::format("format {} is not integer PCM", format));
      if (bits != 16) return bad(fmt::format("{} bits per sample, not 16", bits));
      if (channels == 0) return bad("no channels");
      if (out.sample_rate == 0) return bad("sample rate 0");
      have_fmt = true;
    } else if (id == "data") {
      // Without fmt the channel count is still 0 and the division by frame below would be by zero.
      if (!have_fmt) return bad("data before fmt");
      std::size_t n = std::size_t(std::min<std::uint64_t>(size, avail));
      std::size_t frame = std::size_t(channels) * 2;
      // A trailing part of a frame is dropped: 10 bytes of stereo, 4 per frame, give 2 frames.
      std::size_t frames = n / frame;
      out.samples.resize(frames);
      for (std::size_t f = 0; f < frames; ++f) {
        // Even 65535 channels of -32768 sum to -2147450880, which fits 32 bits.
        std::int32_t sum = 0;
        for (std::size_t c = 0; c < channels; ++c)
          sum += std::int16_t(get_u16(bytes, body + f * frame + c * 2));
        out.samples[f] = std::int16_t(sum / std::int32_t(channels));
      }
      return out;
    }
    // Chunks start on even offsets: a 5-byte body is followed by one pad byte that its size leaves
    // out.
    std::uint64_t next = std::uint64_t(body) + size + (size & 1);
    if (next > bytes.size()) break;
    at = std::size_t(next);
  }
  return bad(have_fmt ? "no data chunk" : "no fmt chunk");
}

}  // namespace corvane::engine::audio
