// DOCX text extraction: the ZIP archive and its word/document.xml. The same
// bytes go to the XML reader alone too (inside an archive its input is
// compressed, where mutations rarely reach it).
#include <cstdint>
#include <string_view>

#include "knowledge/docx.hpp"
#include "knowledge/extract.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)corvane::knowledge::extract_document_text(corvane::DocKind::docx, input);
  (void)corvane::knowledge::docx_xml_text(input);
  return 0;
}
