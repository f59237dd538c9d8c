// The safetensors header reader of the local embedding model: every tensor
// it lists must lie inside the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/memory_file.hpp"
#include "local_models/safetensors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvane::fuzz::MemoryFile file(data, size);
  auto tensors = corvane::local_models::SafeTensors::open(file.path());
  if (!tensors.ok()) return 0;
  const auto& t = *tensors.value();
  for (const auto& [name, tensor] : t.tensors()) {
    if (tensor.bytes > t.size() || tensor.data < t.base() || tensor.data + tensor.bytes > t.base() + t.size()) {
      std::fprintf(stderr, "tensor %s lies outside the file\n", name.c_str());
      std::abort();
    }
  }
  return 0;
}
