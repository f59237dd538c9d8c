#pragma once
// The error record: the only form in which failures cross module boundaries
// and what the interface receives when a command fails.
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "i18n/text.hpp"

namespace corvane {

namespace i18n {
struct Phrase;
}

struct AppError {
  std::string code;     // stable machine word (see codes below)
  std::string message;  // finished sentence, worded when the record was built
  // The message unworded, when it was made from the catalogue
  // (app_error_phrase): a status that keeps the error words it again in
  // the language of the moment it is read. Not part of the value.
  std::shared_ptr<const i18n::Phrase> words;

  // "[code] message": the form used in log lines and wrapping messages.
  std::string text() const;
  // {"code":"…","message":"…"}
  std::string to_json() const;

  bool is(std::string_view c) const { return code == c; }
  friend bool operator==(const AppError& a, const AppError& b) { return a.code == b.code && a.message == b.message; }
};

namespace codes {
inline constexpr std::string_view invalid_input = "invalid_input";
inline constexpr std::string_view not_found = "not_found";
inline constexpr std::string_view coming_soon = "coming_soon";
inline constexpr std::string_view db = "db";
inline constexpr std::string_view io = "io";
inline constexpr std::string_view internal = "internal";
inline constexpr std::string_view missing_key = "missing_key";
inline constexpr std::string_view secrets = "secrets";
inline constexpr std::string_view provider = "provider";
inline constexpr std::string_view provider_unavailable = "provider_unavailable";
inline constexpr std::string_view unauthorized = "unauthorized";
inline constexpr std::string_view no_credit = "no_credit";
inline constexpr std::string_view rate_limited = "rate_limited";
inline constexpr std::string_view network = "network";
inline constexpr std::string_view timeout = "timeout";
inline constexpr std::string_view conflict = "conflict";
inline constexpr std::string_view cancelled = "cancelled";
inline constexpr std::string_view corrupt_file = "corrupt_file";
inline constexpr std::string_view version_too_new = "version_too_new";
inline constexpr std::string_view wrong_password = "wrong_password";
}  // namespace codes

AppError app_error_new(std::string_view code, std::string_view message);
AppError app_error_with_message(std::string_view code, std::string message);
AppError app_error_invalid_input(std::string message);
// "{name} is coming soon." in the current language.
AppError app_error_coming_soon(std::string_view display_name);
// The caller's localised subject followed by the "doesn't exist" ending.
AppError app_error_not_found(std::string_view subject);
// A query that had to yield a row yielded none: fixed sentence, code not_found.
AppError app_error_db_no_rows();
// Any other database failure: "Database error: {library text}".
AppError app_error_db(std::string_view library_text);
AppError app_error_from_io(std::string_view system_text);
AppError app_error_from_io(const std::error_code& ec);
AppError app_error_from_json(std::string_view json_text);
AppError app_error_from_csv(std::string_view csv_text);

namespace texts {
extern const i18n::Text kComingSoon;
extern const i18n::Text kNotFound;
extern const i18n::Text kDbNoRows;
extern const i18n::Text kDbError;
extern const i18n::Text kIoError;
extern const i18n::Text kJsonError;
extern const i18n::Text kCsvError;
}  // namespace texts

}  // namespace corvane
