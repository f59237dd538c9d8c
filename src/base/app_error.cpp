/*
 * Builds error records and turns a record into its two written forms, a log text and a JSON
 * object. The builders pair a code with a message; those that take their sentence from the
 * catalogue word it through i18n::tr as the record is built, so a later change of language leaves
 * message as it was. None of them fills words.
 */
#include "base/app_error.hpp"

#include "json/escape.hpp"

namespace corvane {
namespace texts {
// The key is followed by the sentence in Romanian, English, Italian and Spanish, in the same order
// in every entry. The {} marks the place of the builder's argument, so all four sentences need it
// or none does.
CORVANE_TEXT(kComingSoon, "error.coming_soon",
             "{} va fi disponibil în curând.", "{} is coming soon.",
             "{} sarà disponibile a breve.", "{} estará disponible pronto.");
CORVANE_TEXT(kNotFound, "error.not_found",
             "{} nu există.", "{} doesn't exist.", "{} non esiste.", "{} no existe.");
CORVANE_TEXT(kDbNoRows, "error.db_no_rows",
             "Înregistrarea nu există.", "The record doesn't exist.",
             "Il record non esiste.", "El registro no existe.");
CORVANE_TEXT(kDbError, "error.db",
             "Eroare la baza de date: {}", "Database error: {}",
             "Errore del database: {}", "Error de la base de datos: {}");
CORVANE_TEXT(kIoError, "error.io",
             "Eroare la accesarea fișierelor: {}", "File access error: {}",
             "Errore di accesso ai file: {}", "Error de acceso a los archivos: {}");
CORVANE_TEXT(kJsonError, "error.json",
             "Date JSON invalide: {}", "Invalid JSON data: {}",
             "Dati JSON non validi: {}", "Datos JSON no válidos: {}");
CORVANE_TEXT(kCsvError, "error.csv",
             "Nu am putut scrie fișierul CSV: {}", "Couldn't write the CSV file: {}",
             "Impossibile scrivere il file CSV: {}", "No se ha podido escribir el archivo CSV: {}");
}  // namespace texts

std::string AppError::text() const {
  std::string out;
  // The 3 is for the brackets and the space: code io with message x gives [io] x, 2 + 1 + 3
  // characters.
  out.reserve(code.size() + message.size() + 3);
  out += '[';
  out += code;
  out += "] ";
  out += message;
  return out;
}

// append_quoted has to supply the values' quotes and the escaping: only the keys' quotes are
// written here, and a message may itself hold a quote.
std::string AppError::to_json() const {
  std::string out = "{\"code\":";
  json::append_quoted(out, code);
  out += ",\"message\":";
  json::append_quoted(out, message);
  out += '}';
  return out;
}

AppError app_error_new(std::string_view code, std::string_view message) {
  return AppError{std::string(code), std::string(message)};
}
AppError app_error_with_message(std::string_view code, std::string message) {
  return AppError{std::string(code), std::move(message)};
}
AppError app_error_invalid_input(std::string message) {
  return AppError{std::string(codes::invalid_input), std::move(message)};
}
AppError app_error_coming_soon(std::string_view display_name) {
  return AppError{std::string(codes::coming_soon), i18n::tr(texts::kComingSoon, display_name)};
}
AppError app_error_not_found(std::string_view subject) {
  return AppError{std::string(codes::not_found), i18n::tr(texts::kNotFound, subject)};
}
// Shares not_found with app_error_not_found, so a caller that tests only the code sees both alike.
AppError app_error_db_no_rows() {
  return AppError{std::string(codes::not_found), i18n::tr(texts::kDbNoRows)};
}
AppError app_error_db(std::string_view library_text) {
  return AppError{std::string(codes::db), i18n::tr(texts::kDbError, library_text)};
}
AppError app_error_from_io(std::string_view system_text) {
  return AppError{std::string(codes::io), i18n::tr(texts::kIoError, system_text)};
}
AppError app_error_from_io(const std::error_code& ec) { return app_error_from_io(ec.message()); }
// JSON failures have no code of their own: they go out as internal, and the CSV ones below as io.
AppError app_error_from_json(std::string_view json_text) {
  return AppError{std::string(codes::internal), i18n::tr(texts::kJsonError, json_text)};
}
AppError app_error_from_csv(std::string_view csv_text) {
  return AppError{std::string(codes::io), i18n::tr(texts::kCsvError, csv_text)};
}

}  // namespace corvane
