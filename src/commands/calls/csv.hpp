#pragma once
// The CSV file of exported calls, made for spreadsheet programs: a UTF-8
// byte-order mark, a header row and one row per call, 15 fields separated by
// commas, each record ended by a single line feed. Headers and enum words
// are in the interface language, dates in the user's local time. A field is
// quoted only when it holds a comma, a double quote, a carriage return or a
// line feed (inner quotes doubled); a field a spreadsheet would read as a
// formula is written with a leading apostrophe first.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "models/call/call_record.hpp"
#include "base/result.hpp"

namespace corvane::commands {

// What the file shows of one call view, kept instead of the whole record
// while every matching call is held in memory.
struct CsvCall {
  std::string id;
  std::int64_t started_at = 0;
  std::optional<std::string> from_number;
  std::optional<std::uint64_t> caller_calls;  // none without a caller key
  std::optional<std::string> to_number;
  std::optional<std::string> forwarded_from;
  std::string agent_name;
  std::optional<EngineMode> mode;
  CallSource source = CallSource::twilio;
  CallStatus status = CallStatus::live;
  std::optional<CallOutcome> outcome;
  std::optional<std::string> outcome_reason;
  std::optional<std::int64_t> duration_ms;
  std::optional<double> cost_usd;
  std::optional<std::string> summary;
};
CsvCall csv_call_of(CallRecord view, std::optional<std::uint64_t> caller_calls);

// A file opened for writing (created, or emptied when it exists) and written
// through a buffer of 8192 bytes. Errors carry the system's text.
class CsvFile {
 public:
  static constexpr std::size_t kBufferBytes = 8192;

  // The error of `app_error_from_io` when the file can't be created.
  static Result<CsvFile> create(const std::string& path);
  CsvFile(CsvFile&& other) noexcept;
  CsvFile& operator=(CsvFile&&) = delete;
  CsvFile(const CsvFile&) = delete;
  ~CsvFile();

  // Buffers `bytes`, writing the buffer out whenever it fills.
  std::error_code write(std::string_view bytes);
  std::error_code flush();
  // Flushes and closes; a failed close is an error too.
  std::error_code close();

 private:
  explicit CsvFile(int fd);
  std::error_code write_out(std::string_view bytes);

  int fd_ = -1;
  std::string buffer_;
};

// Whether a spreadsheet would take the field for a formula: it begins with
// "=", "@", a tab or a carriage return, or with "+" or "-" not followed by
// a digit (so +40722000111 and -3 stay numbers).
bool csv_field_is_formula(std::string_view field);
// Appends one field: the apostrophe of a formula, then the quoting rule.
void csv_field_append(std::string& out, std::string_view field);

// Seconds of a duration without decimals, an exact half going to the even
// neighbour (1500 ms and 2500 ms give 2).
std::int64_t csv_duration_seconds(std::int64_t duration_ms);

// Writes the byte-order mark, the header row and one row per call view, in
// their order, then flushes. A failed record gives `app_error_from_csv`; a
// failed byte-order mark or final flush gives `app_error_from_io`.
Status calls_csv_write(CsvFile& out, const std::vector<CsvCall>& views, std::int32_t tz_offset_min);

}  // namespace corvane::commands
