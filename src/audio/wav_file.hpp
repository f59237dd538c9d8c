#pragma once
// WAV files of 16-bit PCM: the 44-byte header the engine writes, and a
// reader for the files that tools and providers hand in.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace corvane::engine::audio {

inline constexpr std::size_t kWavHeaderBytes = 44;

// The header of a mono 16-bit PCM file at `sample_rate` with `data_bytes`
// of samples. The RIFF size (data_bytes + 36) saturates at 4294967295.
std::string wav_header_pcm16(std::uint32_t sample_rate, std::uint32_t data_bytes);

struct WavAudio {
  std::uint32_t sample_rate = 0;
  std::vector<std::int16_t> samples;  // mono: several channels are averaged
};

// Reads a RIFF/WAVE file of 16-bit integer PCM (format 1, or extensible
// with the PCM sub-format), any channel count. Chunks it does not need are
// skipped; a data chunk longer than the file is read to the file's end.
// Anything else is a corrupt_file error naming what is wrong.
Result<WavAudio> wav_read_pcm16(std::string_view bytes);

}  // namespace corvane::engine::audio
