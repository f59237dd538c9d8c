// Text extraction of a downloaded page: character set sniffing and
// decoding, the HTML reader and its stand-ins. The input's first line is the
// declared character set (empty: none), the rest the page.
#include <cstdint>
#include <optional>
#include <string_view>

#include "knowledge/extract.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto end = input.find('\n');
  if (end == std::string_view::npos) return 0;
  std::optional<std::string_view> label;
  if (end > 0) label = input.substr(0, end);
  (void)corvane::knowledge::extract_document_text(corvane::DocKind::url, input.substr(end + 1), label);
  return 0;
}
