/*
 * Escapes text byte by byte into the caller's string, after whatever that string already holds.
 */
#include "util/xml_escape.hpp"

namespace corvane::util {

void xml_escape_append(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t':
      case '\n':
      case '\r': out += c; break;
      default:
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and get dropped without
        // the cast.
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
  }
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  xml_escape_append(out, text);
  return out;
}

}  // namespace corvane::util
