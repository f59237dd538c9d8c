// The voice detector's reader of its ONNX model file.
#include <cstdint>

#include "engine/vad/silero_weights.hpp"
#include "fuzz/memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvane::fuzz::MemoryFile file(data, size);
  (void)corvane::engine::vad::silero_weights_read(file.path());
  return 0;
}
