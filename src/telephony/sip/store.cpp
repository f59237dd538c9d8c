/*
 * Keeps SIP accounts as rows of sip_accounts, with the settings as JSON text in one column, and
 * builds summaries that add the masked password, the registration status and the number count. The
 * functions taking a Connection do the SQL, and the db_ functions run them through db::with_db on
 * a DbLock. Account reads share one column list, whose order sip_account_from_row depends on.
 * Insert and update read the row back, so the caller gets what was stored. The masked password
 * comes from a SecretVault, under a key made from the account id.
 */
#include "telephony/sip/store.hpp"

#include <algorithm>

#include "db/row_query.hpp"
#include "util/datetime.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace corvane::sip {

namespace texts {
CORVANE_TEXT(kSipAccountSubject, "sip.store.subject", "Contul SIP", "The SIP account", "L'account SIP",
             "La cuenta SIP");
}  // namespace texts

using db::Connection;
using db::Row;

namespace {

// The tail is pasted into the SQL as it is, so callers pass fixed clauses and bind values such as
// the id through ?1.
std::string select_accounts(std::string_view tail) {
  std::string sql = "SELECT ";
  sql += kSipAccountColumns;
  sql += " FROM sip_accounts";
  if (!tail.empty()) {
    sql += ' ';
    sql += tail;
  }
  return sql;
}

// A failed statement: "no row" becomes the connection's not-found error.
AppError store_error(AppError e) {
  if (e.is(codes::not_found)) return sip_account_not_found();
  return e;
}

// Having no account of a kind is a normal answer here, so not_found becomes an empty optional,
// while other errors are passed on. sip_account_get, in contrast, reports a missing row as an
// error.
Result<std::optional<SipAccount>> first_of_kind(Connection& conn, std::string_view kind_sql) {
  auto read = conn.query_row(select_accounts(kind_sql), sip_account_from_row);
  if (read) return std::optional<SipAccount>(std::move(read).value());
  if (read.error().is(codes::not_found)) return std::optional<SipAccount>();
  return std::move(read).error();
}

// Turns an exception from the JSON writer into a database error, so insert and update report it
// through their Result like a failed statement.
Result<std::string> config_text(const SipConfig& config) {
  try {
    return json::to_text(config);
  } catch (const std::exception& e) {
    return app_error_db(e.what());
  }
}

// A clock set before the epoch gives 0 instead of a negative time.
std::int64_t now() { return std::max<std::int64_t>(now_ms(), 0); }

// The label that db_sip_account_insert_carrier stores for a new account. There is no default case,
// so a compiler that checks switches can point out a kind added later; generic has no carrier name
// and gives "".
std::string_view carrier_label(SipAccountKind kind) {
  switch (kind) {
    case SipAccountKind::twilio:
      return "Twilio";
    case SipAccountKind::telnyx:
      return "Telnyx";
    case SipAccountKind::zadarma:
      return "Zadarma";
    case SipAccountKind::generic:
      break;
  }
  return "";
}

}  // namespace

// The id "42" gives "sip:42:password". Changing this form would leave passwords already stored
// under the old keys out of reach.
std::string sip_password_key(std::string_view id) { return "sip:" + std::string(id) + ":password"; }

AppError sip_account_not_found() { return app_error_not_found(i18n::tr(texts::kSipAccountSubject)); }

// Reads columns by position: id, kind, label, enabled, config, created_at, updated_at. A change to
// kSipAccountColumns must be matched here and in the placeholders of sip_account_insert.
Result<SipAccount> sip_account_from_row(const Row& row) {
  SipAccount a;
  CV_TRY(kind, row.text(1));
  if (kind == "twilio") {
    a.kind = SipAccountKind::twilio;
  } else if (kind == "telnyx") {
    a.kind = SipAccountKind::telnyx;
  } else if (kind == "zadarma") {
    a.kind = SipAccountKind::zadarma;
  } else {
    // A kind this code does not know reads as generic instead of failing. sip_account_update does
    // not write the kind, so the text in the row survives an edit.
    a.kind = SipAccountKind::generic;
  }
  CV_TRY(id, row.text(0));
  CV_TRY(label, row.text(2));
  CV_TRY(enabled, row.flag(3));
  CV_TRY(config_json, row.text(4));
  auto config = json::read_text<SipConfig>(config_json);
  // Settings that cannot be read as a SipConfig fail the whole row; no account with default
  // settings is returned in their place.
  if (!config) return app_error_db(config.error().message);
  CV_TRY(created_at, row.integer(5));
  CV_TRY(updated_at, row.integer(6));
  a.id = std::move(id);
  a.label = std::move(label);
  a.enabled = enabled;
  a.config = std::move(config).value();
  a.created_at = created_at;
  a.updated_at = updated_at;
  return a;
}

Result<SipAccount> sip_account_get(Connection& conn, std::string_view id) {
  auto read = conn.query_row(select_accounts("WHERE id = ?1"), sip_account_from_row, id);
  if (!read) return store_error(std::move(read).error());
  return read;
}

Result<std::vector<SipAccount>> sip_accounts_list(Connection& conn) {
  // Oldest account first.
  CV_TRY(st, conn.prepare(select_accounts("ORDER BY created_at ASC")));
  return db::collect_rows(st, sip_account_from_row);
}

Result<std::optional<SipAccount>> sip_account_twilio(Connection& conn) {
  return first_of_kind(conn, "WHERE kind = 'twilio' LIMIT 1");
}
Result<std::optional<SipAccount>> sip_account_telnyx(Connection& conn) {
  return first_of_kind(conn, "WHERE kind = 'telnyx' LIMIT 1");
}
Result<std::optional<SipAccount>> sip_account_zadarma(Connection& conn) {
  return first_of_kind(conn, "WHERE kind = 'zadarma' LIMIT 1");
}

// Makes the id and the time itself, so the caller supplies neither. The config becomes text before
// the statement runs, and a failure there leaves the table untouched.
Result<SipAccount> sip_account_insert(Connection& conn, SipAccountKind kind, std::string_view label, bool enabled,
                                      const SipConfig& config) {
  const std::string id = uuid_v4_text();
  const std::int64_t at = now();
  CV_TRY(text, config_text(config));
  std::string sql = "INSERT INTO sip_accounts (";
  sql += kSipAccountColumns;
  // ?6 is used twice, so a new row starts with created_at equal to updated_at.
  sql += ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)";
  CV_CHECK(conn.execute(sql, id, json::enum_text(kind), std::string(util::trim(label)),
                        static_cast<std::int64_t>(enabled ? 1 : 0), text, at));
  return sip_account_get(conn, id);
}

// Replaces label, enabled flag and the whole config; nothing is merged with the old settings, so
// the caller must pass them complete. The kind and created_at stay as they were.
Result<SipAccount> sip_account_update(Connection& conn, std::string_view id, std::string_view label, bool enabled,
                                      const SipConfig& config) {
  CV_TRY(text, config_text(config));
  CV_TRY(changed, conn.execute("UPDATE sip_accounts SET label = ?2, enabled = ?3, config = ?4, updated_at = ?5 "
                               "WHERE id = ?1",
                               id, std::string(util::trim(label)), static_cast<std::int64_t>(enabled ? 1 : 0),
                               text, now()));
  // An UPDATE that matches no row is not an SQL error, so the count of changed rows is what
  // reveals an unknown id.
  if (changed == 0) return sip_account_not_found();
  return sip_account_get(conn, id);
}

// Removes only the account row; the vault entry under sip_password_key is not touched here.
// Deleting an id a second time gives the not-found error.
Status sip_account_delete_row(Connection& conn, std::string_view id) {
  CV_TRY(deleted, conn.execute("DELETE FROM sip_accounts WHERE id = ?1", id));
  if (deleted == 0) return sip_account_not_found();
  return {};
}

Result<std::uint32_t> sip_account_number_count(Connection& conn, std::string_view id) {
  CV_TRY(n, db::query_count(conn, "SELECT count(*) FROM numbers WHERE sip_account_id = ?1",
                            db::SqlParams{std::string(id)}));
  // Caps the count before narrowing it: 4294967296 would otherwise wrap to 0 and look like an
  // account without numbers.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX));
}

// A lookup that gives no value becomes nullopt and its error is dropped, so a summary can still be
// built without the password.
std::optional<std::string> sip_account_password_masked(const SecretVault& vault, std::string_view id) {
  auto known = secret_get_known(vault, sip_password_key(id));
  if (!known) return std::nullopt;
  return std::move(known).value();
}

// Only the number count is read from the database. The account, status and masked password are
// taken as the caller passes them, so the summary is as fresh as those arguments.
Result<SipAccountSummary> sip_account_summary_build(Connection& conn, const SipAccount& account,
                                                    const SipRegStatus& status,
                                                    std::optional<std::string> password_masked) {
  CV_TRY(count, sip_account_number_count(conn, account.id));
  SipAccountSummary s;
  s.id = account.id;
  s.kind = account.kind;
  s.label = account.label;
  s.enabled = account.enabled;
  s.config = account.config;
  s.password_masked = std::move(password_masked);
  s.status = status;
  s.number_count = count;
  s.created_at = account.created_at;
  s.updated_at = account.updated_at;
  return s;
}

Result<SipAccount> db_sip_account_get(db::DbLock& lock, std::string_view id) {
  return db::with_db(lock, [&](Connection& c) { return sip_account_get(c, id); });
}
Result<std::vector<SipAccount>> db_sip_accounts_list(db::DbLock& lock) {
  return db::with_db(lock, [&](Connection& c) { return sip_accounts_list(c); });
}
Result<std::optional<SipAccount>> db_sip_account_twilio(db::DbLock& lock) {
  return db::with_db(lock, [&](Connection& c) { return sip_account_twilio(c); });
}
Result<std::optional<SipAccount>> db_sip_account_telnyx(db::DbLock& lock) {
  return db::with_db(lock, [&](Connection& c) { return sip_account_telnyx(c); });
}
Result<std::optional<SipAccount>> db_sip_account_zadarma(db::DbLock& lock) {
  return db::with_db(lock, [&](Connection& c) { return sip_account_zadarma(c); });
}
Result<SipAccount> db_sip_account_update(db::DbLock& lock, std::string_view id, std::string_view label, bool enabled,
                                         const SipConfig& config) {
  return db::with_db(lock, [&](Connection& c) { return sip_account_update(c, id, label, enabled, config); });
}
// Takes no kind because it makes generic accounts only; the three carriers go through
// db_sip_account_insert_carrier.
Result<SipAccount> db_sip_account_insert(db::DbLock& lock, std::string_view label, bool enabled,
                                         const SipConfig& config) {
  return db::with_db(lock, [&](Connection& c) {
    return sip_account_insert(c, SipAccountKind::generic, label, enabled, config);
  });
}
// A carrier account starts enabled and is labelled with the carrier's name, for example "Telnyx".
// Passing generic would store an empty label.
Result<SipAccount> db_sip_account_insert_carrier(db::DbLock& lock, SipAccountKind kind, const SipConfig& config) {
  return db::with_db(lock, [&](Connection& c) { return sip_account_insert(c, kind, carrier_label(kind), true, config); });
}
Status db_sip_account_delete(db::DbLock& lock, std::string_view id) {
  return db::with_db(lock, [&](Connection& c) { return sip_account_delete_row(c, id); });
}
Result<SipAccountSummary> db_sip_account_with_password(db::DbLock& lock, const SecretVault& vault,
                                                       const SipAccount& account, const SipRegStatus& status) {
  // The vault is read before with_db is entered, so the callback has only the database work left
  // to do.
  std::optional<std::string> masked = sip_account_password_masked(vault, account.id);
  return db::with_db(lock, [&](Connection& c) { return sip_account_summary_build(c, account, status, masked); });
}

}  // namespace corvane::sip
