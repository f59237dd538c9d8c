// Record reading: the input's first line names a registered record (the
// ones the program stores and exchanges), the rest is its JSON text. What
// the strict reader accepts is written, and must read back and write the
// same, through the text reader and through a general value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "json/value.hpp"

using namespace corvane;

namespace {

[[noreturn]] void fault(const char* what, std::string_view name, const std::string& text) {
  std::fprintf(stderr, "%.*s: %s:\n%s\n", int(name.size()), name.data(), what, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto end = input.find('\n');
  if (end == std::string_view::npos) return 0;
  const json::RegisteredType* type = json::find_registered(input.substr(0, end));
  if (!type) return 0;
  auto written = type->text_to_text(input.substr(end + 1));
  if (!written.ok()) return 0;
  const std::string& text = written.value();
  auto again = type->text_to_text(text);
  if (!again.ok() || again.value() != text) fault("what we wrote did not read back the same", type->name, text);
  auto value = json::parse(text);
  if (!value.ok()) fault("what we wrote is not JSON", type->name, text);
  auto via_value = type->value_to_text(value.value());
  if (!via_value.ok() || via_value.value() != text) fault("its general value reads otherwise", type->name, text);
  return 0;
}
