#pragma once
// Decoding of 16-bit little-endian PCM that arrives in pieces of any
// length: a byte left over from one piece becomes the low byte of the first
// sample of the next.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace corvane {

// The byte kept between pieces; initially none.
struct PcmByteCarry {
  bool pending = false;
  std::uint8_t byte = 0;
};

// The samples `chunk` completes. An odd byte at the end is kept in `carry`;
// an empty chunk returns nothing and leaves the carry as it was.
std::vector<std::int16_t> pcm16le_decode_chunk(std::span<const std::uint8_t> chunk, PcmByteCarry& carry);
std::vector<std::int16_t> pcm16le_decode_chunk(std::string_view chunk, PcmByteCarry& carry);

}  // namespace corvane
