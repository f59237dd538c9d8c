// The voice socket's frame reader: the input read in pieces whose sizes
// come from its first bytes, items taken until it waits, fails or closes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/voice_socket.hpp"
#include "server/ws_frames.hpp"

using namespace corvane::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WsFrameReader reader(kVoiceMessageLimit);
  std::size_t at = 0;
  std::size_t k = 0;
  bool over = false;
  while (at < size && !over) {
    auto space = reader.space();
    std::size_t n = std::min({size - at, space.size(), 1 + std::size_t(k < size ? data[k++] : 255) * 16});
    std::memcpy(space.data(), data + at, n);
    reader.commit(n);
    at += n;
    while (auto item = reader.next()) {
      if (item->kind == WsIncoming::Kind::text || item->kind == WsIncoming::Kind::binary) {
        if (item->payload.size() > kVoiceMessageLimit) {
          std::fprintf(stderr, "a message of %zu bytes passed the limit\n", item->payload.size());
          std::abort();
        }
      }
      if (item->kind == WsIncoming::Kind::fail || item->kind == WsIncoming::Kind::close) {
        over = true;
        break;
      }
    }
  }
  return 0;
}
