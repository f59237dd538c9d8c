#pragma once
// Conversions between the engine's audio (signed 16-bit mono PCM, 16000 Hz
// inside a call) and the forms at its edges: G.711 mu-law bytes, 16-bit
// little-endian byte streams, WAV files and other sample rates.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/resampler.hpp"

namespace corvane::engine::audio {

// One G.711 mu-law byte as a 16-bit sample.
std::int16_t mulaw_decode(std::uint8_t b);

// The G.711 mu-law byte of a sample, by the segment arithmetic (bias 132,
// magnitudes clipped at 32635): 0 gives 0xFF, -31611 gives 0x01. Decoding
// the result gives the sample back for every value that decoding yields.
std::uint8_t mulaw_encode(std::int16_t sample);

// Decodes every byte and returns what the caller's resampler gives for
// these samples (a stream resampler: never flushed here).
std::vector<std::int16_t> mulaw_decode_resample(std::span<const std::uint8_t> bytes, AudioResampler& r);

// Two bytes per sample, low byte first.
std::string pcm16_to_le_bytes(std::span<const std::int16_t> samples);
// The samples of such a byte stream; a trailing odd byte is ignored.
std::vector<std::int16_t> pcm16_from_le_bytes(std::string_view bytes);

// A whole buffer at another rate: create, process, flush, then the filter's
// delay dropped and the length cut to round(n × out / in). A 0 rate reads
// as 1.
std::vector<std::int16_t> resample_pcm16(std::span<const std::int16_t> samples, std::uint32_t input_rate,
                                         std::uint32_t output_rate);

// A 16-bit mono PCM WAV file of the samples (44-byte header, then the data).
std::string wav_from_pcm16(std::span<const std::int16_t> samples, std::uint32_t sample_rate);

}  // namespace corvane::engine::audio
