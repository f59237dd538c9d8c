#pragma once
// Columns that hold an enum's word or a record's JSON text: reading them
// strictly (a value that doesn't read is the database error carrying the
// reader's message) and writing them (a value that can't be written is the
// JSON error).
#include <exception>
#include <string>

#include "db/sqlite.hpp"
#include "json/record.hpp"

namespace corvane::db {

template <typename E>
Result<E> enum_column(const Row& row, int i) {
  CV_TRY(text, row.text(i));
  auto value = json::enum_parse<E>(text);
  if (!value) return app_error_db(value.error().message);
  return std::move(value).value();
}

template <typename T>
Result<T> json_column(const Row& row, int i) {
  CV_TRY(text, row.text_view(i));
  auto value = json::read_text<T>(text);
  if (!value) return app_error_db(value.error().message);
  return std::move(value).value();
}

template <typename T>
Result<std::string> json_column_text(const T& value) {
  try {
    return json::to_text(value);
  } catch (const std::exception& e) {
    return app_error_from_json(e.what());
  }
}

}  // namespace corvane::db
