// Markdown documents: text extraction, the plain text the prompt gets and
// the chunks the index keeps.
#include <cstdint>
#include <string_view>

#include "knowledge/extract.hpp"
#include "knowledge/markdown.hpp"
#include "knowledge/markdown_text.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)knowledge::extract_document_text(DocKind::md, input);
  (void)knowledge::markdown_to_plain_text(input);
  (void)knowledge::markdown_chunks(input);
  return 0;
}
