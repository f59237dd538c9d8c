#pragma once
// Text made safe to stand inside XML content or a quoted attribute (TwiML
// answers, speech markup).
#include <string>
#include <string_view>

namespace corvane::util {

// `"` `&` `'` `<` `>` become their five entities; characters below U+0020
// other than tab, line feed and carriage return are dropped (XML 1.0 forbids
// them); every other byte is copied unchanged.
std::string xml_escape(std::string_view text);
void xml_escape_append(std::string& out, std::string_view text);

}  // namespace corvane::util
