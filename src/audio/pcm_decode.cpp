/*
 * Pairs bytes into samples with the caller's carry as the only state between calls, so each stream
 * needs its own carry and its chunks in order.
 */
#include "audio/pcm_decode.hpp"

namespace corvane {

std::vector<std::int16_t> pcm16le_decode_chunk(std::span<const std::uint8_t> chunk, PcmByteCarry& carry) {
  std::vector<std::int16_t> out;
  if (chunk.empty()) return out;
  std::size_t i = 0;
  out.reserve((chunk.size() + (carry.pending ? 1 : 0)) / 2);
  if (carry.pending) {
    out.push_back(std::int16_t(std::uint16_t(carry.byte) | std::uint16_t(chunk[0]) << 8));
    carry.pending = false;
    i = 1;
  }
  for (; i + 1 < chunk.size(); i += 2)
    out.push_back(std::int16_t(std::uint16_t(chunk[i]) | std::uint16_t(chunk[i + 1]) << 8));
  // Five bytes with one already pending make three samples and leave nothing; with none pending
  // they make two, and the fifth byte waits here.
  if (i < chunk.size()) {
    carry.pending = true;
    carry.byte = chunk[i];
  }
  return out;
}

std::vector<std::int16_t> pcm16le_decode_chunk(std::string_view chunk, PcmByteCarry& carry) {
  return pcm16le_decode_chunk(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()), carry);
}

}  // namespace corvane
