#pragma once
// File bytes to text: the one way the knowledge base reads a stored or
// downloaded text. Byte-order marks win over a declared character set; a
// text without a mark that is not valid UTF-8 is read as windows-1250, the
// Central European code page most Romanian files without a declaration use.
#include <optional>
#include <string>
#include <string_view>

namespace corvane::knowledge {

// The WHATWG name of the encoding a label selects ("latin2" gives
// "ISO-8859-2"); the label is trimmed and compared without case. None for a
// label that names no encoding.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The bytes decoded with the named WHATWG encoding, without any sniffing;
// byte sequences that form no character become U+FFFD. An unknown name
// reads as UTF-8 with the same replacement.
std::string decode_with_encoding(std::string_view bytes, std::string_view encoding);

// Drops a UTF-8 byte-order mark; with a label naming another encoding than
// UTF-8, decodes with it (a leading UTF-8 or UTF-16 mark overriding it);
// otherwise keeps valid UTF-8 as it is and decodes anything else by its mark
// or as windows-1250. Never fails: bad sequences become U+FFFD.
std::string decode_text_bytes(std::string_view bytes, std::optional<std::string_view> label = std::nullopt);

}  // namespace corvane::knowledge
