// A bundle's data.json, as the container hands it over.
#include <cstdint>
#include <string_view>

#include "fuzz/bundle_manifest_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvane::fuzz::bundle_manifest_exercise(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
