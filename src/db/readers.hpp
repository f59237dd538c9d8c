#pragma once
// Row readers whose mapping is more than one column per field, and small
// helpers used around the database. Column values are read with the strict
// rules of Row (db/sqlite.hpp): one bad row fails the whole read.
#include <date/tz.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/lock.hpp"

namespace corvane::db {

// An embedding blob: consecutive little-endian 32-bit floats; 1 to 3 bytes
// left over at the end are ignored.
std::vector<float> embedding_from_blob(const std::vector<std::uint8_t>& blob);
// The same floats added at the end of `out`.
void embedding_append(std::span<const std::uint8_t> blob, std::vector<float>& out);

// (call id, recording path) of every call that has a recording.
Result<std::vector<std::pair<std::string, std::string>>> call_recording_paths(DbLock& lock);
// Document id -> its full text (its chunks joined with a line feed, in order).
Result<std::map<std::string, std::string>> document_texts(DbLock& lock);
// (document id, kind) of every document.
Result<std::vector<std::pair<std::string, std::string>>> document_kinds(Connection& conn);
// Every settings row as key -> JSON text.
Result<std::map<std::string, std::string>> settings_map(Connection& conn);
// The names of a table's columns, in order (the table name is bound, never
// pasted into the SQL).
Result<std::vector<std::string>> table_columns(Connection& conn, std::string_view table);

// One row of a document's version list; the content itself is not kept.
struct DocVersionItem {
  std::string id;
  std::string doc_id;
  std::int64_t created_at = 0;
  std::int64_t size_bytes = 0;
  std::string preview;
};
// Reads a row of "SELECT id, doc_id, created_at, size_bytes, content ...".
Result<DocVersionItem> doc_version_from_row(const Row& row);
// The content's words joined by single spaces, cut to 140 characters, with
// "…" when more remained.
std::string doc_version_preview(std::string_view content);

// The alert phone number in E.164 form, or none when the text is not one.
std::optional<std::string> normalize_phone(std::string_view text);

// The local date and time in `zone` of a stored time (milliseconds since the
// Unix epoch); instants outside the calendar count as the epoch.
date::local_time<std::chrono::milliseconds> local_datetime_from_ms(const date::time_zone& zone, std::int64_t ms);

}  // namespace corvane::db
