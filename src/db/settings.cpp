/*
 * Reads and writes the settings table through a Connection the caller supplies. Loading parses the
 * rows, overlays them on the default record and falls back to a field-by-field merge when the
 * whole does not read. Saving upserts each field inside its own transaction, while the functions
 * for private keys are single statements that join whatever transaction the caller has open.
 */
#include "db/settings.hpp"

#include <map>

namespace corvane::db {

namespace texts {
// The form of a module-private key; this sentence has one wording only.
CORVANE_TEXT(kPrivateKeyForm, "db.settings.private_key_form",
             "cheile private ale modulelor au forma `modul.cheie`",
             "cheile private ale modulelor au forma `modul.cheie`",
             "cheile private ale modulelor au forma `modul.cheie`",
             "cheile private ale modulelor au forma `modul.cheie`");
}  // namespace texts

namespace {

// ON CONFLICT(key) needs a unique constraint on key. Both settings_save and settings_private_put
// write through this text.
constexpr std::string_view kUpsert =
    "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// Every row whose value is JSON, by key in byte order.
Result<std::map<std::string, json::Value>> stored_rows(Connection& conn) {
  CV_TRY(st, conn.prepare("SELECT key, value FROM settings"));
  std::map<std::string, json::Value> rows;
  for (;;) {
    CV_TRY(has_row, st.step());
    if (!has_row) break;
    Row row = st.row();
    CV_TRY(key, row.text(0));
    CV_TRY(text, row.text(1));
    auto value = json::parse(text);
    // A JSON parse failure drops just this row, while a failed step or column read above ends the
    // whole load.
    if (value) rows.insert_or_assign(std::move(key), std::move(value).value());
  }
  return rows;
}

// Stored values laid over the defaults; a value that does not fit its field
// leaves that field alone instead of failing the whole record.
Result<Settings> settings_from_rows(const std::map<std::string, json::Value>& rows) {
  const json::Value defaults = json::to_value(settings_default());
  json::Value merged = defaults;
  for (const auto& [key, value] : rows) {
    // Rows under module-private or unknown keys stop here, because merged starts with exactly the
    // default fields.
    if (merged.contains(key)) merged[key] = value;
  }
  if (auto whole = json::read_value<Settings>(merged)) return whole;

  json::Value current = defaults;
  for (auto it = merged.begin(); it != merged.end(); ++it) {
    // Each stored field is tried on top of those already accepted. With three stored fields and
    // one of the wrong type, two are kept and the third stays at its default.
    json::Value trial = current;
    trial[it.key()] = it.value();
    if (json::read_value<Settings>(trial)) current = std::move(trial);
  }
  auto rebuilt = json::read_value<Settings>(current);
  if (!rebuilt) return app_error_from_json(rebuilt.error().message);
  return rebuilt;
}

}  // namespace

Result<Settings> settings_load(Connection& conn) {
  CV_TRY(rows, stored_rows(conn));
  return settings_from_rows(rows);
}

Status settings_save(Connection& conn, const Settings& settings) {
  const json::Value object = json::to_value(settings);  // keys in byte order
  // SQLite refuses a BEGIN inside an open transaction, so the caller must not have one.
  CV_CHECK(conn.execute_batch("BEGIN DEFERRED"));
  // The lambda's scope returns the statement to the cache before COMMIT or ROLLBACK runs.
  auto write_all = [&]() -> Status {
    CV_TRY(st, conn.prepare(kUpsert));
    for (auto it = object.begin(); it != object.end(); ++it) {
      CV_CHECK(st.bind_all(it.key(), json::dump(it.value())));
      CV_TRY(changed, st.execute());
      (void)changed;
      // SQLite rejects new bindings on a stepped statement until it is reset.
      st.reset();
    }
    return {};
  };
  Status written = write_all();
  if (written) written = conn.execute_batch("COMMIT");
  // SQLite may already have rolled back by itself, hence the test. The ROLLBACK result is dropped
  // so that the first error is the one returned.
  if (!written && conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
  return written;
}

Result<bool> settings_has_key(Connection& conn, std::string_view key) {
  CV_TRY(count, conn.query_int("SELECT count(*) FROM settings WHERE key = ?1", key));
  return count > 0;
}

bool is_private_key(std::string_view key) { return key.find('.') != std::string_view::npos; }

AppError private_key_form_error() { return app_error_new(codes::internal, i18n::tr(texts::kPrivateKeyForm)); }

Result<std::optional<std::string>> settings_private_text(Connection& conn, std::string_view key) {
  CV_TRY(st, conn.prepare("SELECT value FROM settings WHERE key = ?1"));
  CV_CHECK(st.bind(1, key));
  CV_TRY(has_row, st.step());
  if (!has_row) return std::optional<std::string>();
  // The text is copied into a std::string, so it outlives the statement.
  return st.row().opt_text(0);
}

Status settings_private_put(Connection& conn, std::string_view key, const std::string& json_text) {
  CV_TRY(changed, conn.execute(kUpsert, key, json_text));
  (void)changed;
  return {};
}

Status settings_private_delete(Connection& conn, std::string_view key) {
  CV_TRY(changed, conn.execute("DELETE FROM settings WHERE key = ?1", key));
  (void)changed;
  return {};
}

}  // namespace corvane::db
