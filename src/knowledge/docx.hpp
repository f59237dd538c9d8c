#pragma once
// Word documents (.docx) as text: the runs of "word/document.xml" in order,
// each paragraph (also inside table cells) a paragraph of the text, tabs
// and cell ends as spaces, breaks as line breaks; of "mc:AlternateContent"
// only the first branch, and a text box on lines of its own.
#include <string>
#include <string_view>
#include <vector>

#include "knowledge/chunk.hpp"
#include "base/result.hpp"

namespace corvane::knowledge {

extern const i18n::Text kDocxDamaged;

// The whole "word/document.xml" entry of a ZIP archive in memory, checked
// against its size and checksum; none when the archive, the entry or its
// data is damaged.
std::optional<std::string> docx_document_xml(std::string_view bytes);

// The raw text of a WordprocessingML body (before paragraph normalisation);
// none when the XML is not well-formed.
std::optional<std::string> docx_xml_text(std::string_view xml);

// One page without a number; a damaged file fails with the damaged-DOCX
// message.
Result<std::vector<TextPiece>> docx_text_extract(std::string_view bytes);

}  // namespace corvane::knowledge
