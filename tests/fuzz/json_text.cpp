// The JSON text reader under every record reader. A text it accepts is
// written compact and must read back to the same value, and write the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/value.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value.ok()) return 0;
  const std::string text = json::dump(value.value());
  auto back = json::parse(text);
  if (!back.ok() || json::dump(back.value()) != text) {
    std::fprintf(stderr, "a JSON text we wrote did not read back the same:\n%s\n", text.c_str());
    std::abort();
  }
  return 0;
}
