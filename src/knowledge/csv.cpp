/*
 * Turns the bytes of a CSV document into one labelled text. The bytes are decoded to UTF-8 first,
 * so the delimiter choice and the record reader can work byte by byte: quotes, line breaks and the
 * four delimiters are ASCII and never occur inside a multi-byte character. The reader's refusal is
 * passed on unchanged.
 */
#include "knowledge/csv.hpp"

#include <fmt/format.h>

#include "knowledge/decode.hpp"
#include "util/text.hpp"

namespace corvane::knowledge {

CORVANE_TEXT(kCsvInvalid, "knowledge.csv_invalid", "CSV invalid: {}", "Invalid CSV: {}", "CSV non valido: {}",
             "CSV no válido: {}");

Result<std::vector<std::vector<std::string>>> csv_records_read(std::string_view text, char delimiter) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  std::size_t line = 1;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // One field, from its first byte.
    if (text[i] == '"') {
      // Kept apart from the running count, which moves on with each line break inside the quotes.
      const std::size_t opened_on = line;
      ++i;
      bool closed = false;
      while (i < n) {
        const char c = text[i];
        if (c == '"') {
          // A doubled quote is tested before a closing one: "a""b" in the file gives a"b.
          if (i + 1 < n && text[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        if (c == '\n') ++line;
        field.push_back(c);
        ++i;
      }
      if (!closed) {
        return app_error_invalid_input(i18n::tr(kCsvInvalid, fmt::format("unclosed quoted field at line {}", opened_on)));
      }
    }
    // The rest of the field up to a delimiter or the end of the record;
    // text after a closing quote is kept as it stands.
    while (i < n && text[i] != delimiter && text[i] != '\n') {
      // Only a CR directly before LF ends the record; a lone CR stays in the field.
      if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') break;
      field.push_back(text[i]);
      ++i;
    }
    record.push_back(std::move(field));
    field.clear();
    if (i >= n) break;
    if (text[i] == delimiter) {
      ++i;
      if (i == n) record.emplace_back();  // a trailing delimiter ends an empty field
      continue;
    }
    // Line break: CRLF or LF.
    i += text[i] == '\r' ? 2 : 1;
    ++line;
    records.push_back(std::move(record));
    record.clear();
  }
  // Keeps a last record without a line break. After a final line break the record is empty, so no
  // extra one appears.
  if (!record.empty()) records.push_back(std::move(record));
  return records;
}

char csv_delimiter_choose(std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  constexpr char kCandidates[] = {',', ';', '\t', '|'};
  char best = kCandidates[0];
  std::size_t best_count = 0;
  for (char c : kCandidates) {
    std::size_t count = 0;
    for (char b : first) count += b == c;
    // With "a;b,c" comma and semicolon both count 1, and >= moves the choice on to the semicolon;
    // tab and bar count 0 and leave it.
    if (count >= best_count) {
      best = c;
      best_count = count;
    }
  }
  return best;
}

Result<std::vector<TextPiece>> csv_text_extract(std::string_view bytes, std::optional<std::string_view> label) {
  const std::string text = decode_text_bytes(bytes, label);
  auto records = csv_records_read(text, csv_delimiter_choose(text));
  if (!records) return std::move(records).error();
  std::vector<std::string> names;
  std::string out;
  bool header = true;
  for (const auto& rec : *records) {
    if (header) {
      for (const auto& f : rec) names.emplace_back(util::trim(f));
      header = false;
      continue;
    }
    std::string line;
    for (std::size_t k = 0; k < rec.size(); ++k) {
      const std::string_view value = util::trim(rec[k]);
      if (value.empty()) continue;
      if (!line.empty()) line.append("; ");
      // Fields beyond the header row, or under a blank header, go in without a name. With the
      // header "Name,Age", the record "Ana,30,x" gives "Name: Ana; Age: 30; x".
      if (k < names.size() && !names[k].empty()) {
        line.append(names[k]);
        line.append(": ");
      }
      line.append(value);
    }
    if (line.empty()) continue;
    if (!out.empty()) out.append("\n\n");
    out.append(line);
  }
  return std::vector<TextPiece>{TextPiece{std::move(out), std::nullopt}};
}

}  // namespace corvane::knowledge
