#pragma once
// The settings table: the user's `Settings` record, one row per field, and
// the module-private keys ("module.key") that modules keep beside it. Values
// are compact JSON texts. These functions never lock: the caller holds the
// database lock (db/access.hpp) for one whole operation.
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"
#include "json/record.hpp"
#include "models/settings.hpp"

namespace corvane::db {

namespace texts {
extern const i18n::Text kPrivateKeyForm;
}  // namespace texts

// The record built from the table. A stored value that does not fit its
// field leaves that field at its default and the other fields as stored;
// unparsable rows and keys that are no field are skipped. Nothing is written.
Result<Settings> settings_load(Connection& conn);
// Writes all 22 fields in one transaction: the table holds the old record or
// the new one, never a mixture. Module-private rows are not touched.
Status settings_save(Connection& conn, const Settings& settings);
// True when a row with exactly this key exists.
Result<bool> settings_has_key(Connection& conn, std::string_view key);

// --- module-private keys ----------------------------------------------------

// True when the key has the module-private form (a dot anywhere).
bool is_private_key(std::string_view key);
// The `internal` error of a write under a key without a dot.
AppError private_key_form_error();

// The stored JSON text under `key`, or none when there is no row or the
// value is NULL.
Result<std::optional<std::string>> settings_private_text(Connection& conn, std::string_view key);
// Inserts or replaces the row (the key's form is checked by the caller).
Status settings_private_put(Connection& conn, std::string_view key, const std::string& json_text);
Status settings_private_delete(Connection& conn, std::string_view key);

// The value under a module-private key read as T; none when the row is
// missing or its value does not read as T (a damaged value counts as unset).
// T = json::Value reads whatever the row holds.
template <class T>
Result<std::optional<T>> settings_get_private(Connection& conn, std::string_view key) {
  CV_TRY(text, settings_private_text(conn, key));
  if (!text) return std::optional<T>();
  auto value = json::read_text<T>(*text);
  if (!value) return std::optional<T>();
  return std::optional<T>(std::move(value).value());
}

// Writes the value as compact JSON, or deletes the row when given none
// (deleting a missing row is fine). A key without a dot is refused.
template <class T>
Status settings_set_private(Connection& conn, std::string_view key, const std::optional<T>& value) {
  if (!is_private_key(key)) return private_key_form_error();
  if (!value) return settings_private_delete(conn, key);
  return settings_private_put(conn, key, json::to_text(*value));
}

template <class T>
Status settings_set_private(Connection& conn, std::string_view key, const T& value) {
  return settings_set_private(conn, key, std::optional<T>(value));
}

inline Status settings_remove_private(Connection& conn, std::string_view key) {
  if (!is_private_key(key)) return private_key_form_error();
  return settings_private_delete(conn, key);
}

}  // namespace corvane::db
