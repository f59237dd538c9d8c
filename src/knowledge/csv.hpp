#pragma once
// CSV documents as text: the delimiter chosen from the first line, the
// first record the header row, and every later record one line of
// "name: value" items.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "knowledge/chunk.hpp"
#include "base/result.hpp"

namespace corvane::knowledge {

extern const i18n::Text kCsvInvalid;

// The records of a CSV text: fields split at `delimiter` and records at LF
// or CRLF; a field that begins with a double quote runs to the next single
// double quote (a doubled one inside stands for one) and may hold
// delimiters and line breaks. Records may have any number of fields. The
// one refusal is a quoted field still open at the end: "unclosed quoted
// field at line N", N the line on which the field began.
Result<std::vector<std::vector<std::string>>> csv_records_read(std::string_view text, char delimiter);

// Comma, semicolon, tab or vertical bar: the most frequent in the first
// line, the later one on a tie (the vertical bar when none occurs).
char csv_delimiter_choose(std::string_view text);

// One page without a number: a line per record, "header: value" items
// joined by "; ", lines apart by an empty line. A header row alone gives
// an empty text. A rejected text fails with "CSV invalid: {}".
Result<std::vector<TextPiece>> csv_text_extract(std::string_view bytes, std::optional<std::string_view> label);

}  // namespace corvane::knowledge
