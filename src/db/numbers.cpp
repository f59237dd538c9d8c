/*
 * Reads and writes the rows of the `numbers` table and turns each one into a NumberRecord. Reads
 * go through one column list and one row decoder, so SELECT, INSERT and decoder depend on the same
 * column order. Writes check their input first, change the row, and mostly read it back, so the
 * caller gets what is stored, not what was sent. The functions on a Connection hold the logic; the
 * db_ functions wrap them in with_db and join several steps into one locked piece of work. Status
 * follows the agent: assigning one makes a number active, removing it makes it unassigned, and
 * `error` is set and lifted by separate calls.
 */
#include "db/numbers.hpp"

#include <algorithm>

#include "db/agents.hpp"
#include "db/json_columns.hpp"
#include "db/module_keys.hpp"
#include "db/numbers_rules.hpp"
#include "db/settings.hpp"
#include "util/datetime.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace corvane::db {

namespace texts {
// A noun phrase, not a sentence: number_not_found hands it to app_error_not_found as the subject
// of the message. The translations in each entry run Romanian, English, Italian, Spanish.
CORVANE_TEXT(kNumberSubject, "db.numbers.subject", "Numărul", "The number", "Il numero", "El número");
// The `{}` takes the rejected text from check_import, so each translation has to keep exactly one
// placeholder.
CORVANE_TEXT(kNumberNotInternational, "db.numbers.not_international",
             "„{}” nu este un număr în format internațional (+40…).",
             "“{}” isn't a number in international format (+40…).",
             "«{}» non è un numero in formato internazionale (+40…).",
             "«{}» no es un número en formato internacional (+40…).");
CORVANE_TEXT(kNumberAlreadyImported, "db.numbers.already_imported", "Numărul este deja importat.",
             "The number is already imported.", "Il numero è già importato.", "El número ya está importado.");
// Kept apart from the import conflict because the clash here is per connection: the same dialled
// number may exist on another SIP connection.
CORVANE_TEXT(kNumberExistsOnConnection, "db.numbers.exists_on_connection", "Numărul există deja pe această conexiune.",
             "The number already exists on this connection.", "Il numero esiste già su questa connessione.",
             "El número ya existe en esta conexión.");
CORVANE_TEXT(kNumberFallbackNotInternational, "db.numbers.fallback_not_international",
             "Numărul de redirecționare trebuie să fie în format internațional (+40…).",
             "The forwarding number must be in international format (+40…).",
             "Il numero di inoltro deve essere in formato internazionale (+40…).",
             "El número de desvío debe estar en formato internacional (+40…).");
}  // namespace texts

AppError number_not_found() { return app_error_not_found(i18n::tr(texts::kNumberSubject)); }

namespace {

// A clock reading before the epoch is raised to 0, so stored times are never negative.
std::int64_t now() { return std::max<std::int64_t>(now_ms(), 0); }

// `tail` is pasted into the SQL as it stands, so callers pass fixed text and send values through
// the ?1 parameter. Naming the columns, instead of using `*`, keeps the positions that
// number_from_row reads independent of the table's own column order.
std::string select_numbers(std::string_view tail) {
  std::string sql = "SELECT ";
  sql += kNumberColumns;
  sql += ' ';
  sql += tail;
  return sql;
}

// Turns "no such row" into a successful empty optional, so callers can tell a free sid from a
// failed query. Other errors, such as a column that doesn't decode, still come back as errors.
Result<std::optional<NumberRecord>> optional_number(Connection& conn, std::string_view tail, std::string_view arg) {
  auto read = conn.query_row(select_numbers(tail), number_from_row, arg);
  if (read) return std::optional<NumberRecord>(std::move(read).value());
  if (read.error().is(codes::not_found)) return std::optional<NumberRecord>();
  return std::move(read).error();
}

// Steps 3 to 7 of every insert: a new id, now, the schedule of a new number,
// the row, and the row read back.
Result<NumberRecord> insert_number(Connection& conn, std::string_view provider, std::string_view sid,
                                   std::string_view e164, std::string_view label,
                                   const std::optional<std::string_view>& sip_account_id) {
  const std::string id = uuid_v4_text();
  const std::int64_t at = now();
  // The default schedule is serialised before the INSERT, so a failure here leaves no row behind.
  CV_TRY(schedule, json_column_text(numbers::Schedule{}));
  const std::string trimmed(util::trim(label));
  std::string sql = "INSERT INTO numbers (";
  sql += kNumberColumns;
  if (!sip_account_id) {
    // The values follow kNumberColumns one by one, 16 in all; a new column needs a value at the
    // same place in both branches. The provider is a literal here, so the `provider` argument has
    // no effect without a SIP account. ?6 appears twice, which makes created_at and updated_at
    // equal on a new row.
    sql += ") VALUES (?1, 'twilio', ?2, ?3, ?4, NULL, ?5, NULL, 'unassigned', ?6, ?6, 'stream', NULL, '{}', NULL, NULL)";
    CV_CHECK(conn.execute(sql, id, sid, e164, trimmed, schedule, at));
  } else {
    // Parameters are bound by number, not by place: the provider is ?8, the last argument,
    // although its column is the second. The first six keep the same meaning as in the other
    // branch.
    sql += ") VALUES (?1, ?8, ?2, ?3, ?4, NULL, ?5, NULL, 'unassigned', ?6, ?6, 'sip', ?7, '{}', NULL, NULL)";
    CV_CHECK(conn.execute(sql, id, sid, e164, trimmed, schedule, at, *sip_account_id, provider));
  }
  return numbers_get(conn, id);
}

// The format is checked before the database is asked, so a malformed number is reported as such
// even when its sid is already taken. Uniqueness is tested on the sid alone: a row with the same
// e164 under another sid doesn't block the import.
Status check_import(Connection& conn, std::string_view sid, std::string_view e164) {
  if (!number_is_e164(e164)) return app_error_invalid_input(i18n::tr(texts::kNumberNotInternational, e164));
  CV_TRY(existing, numbers_get_by_sid(conn, sid));
  if (existing) return app_error_with_message(codes::conflict, i18n::tr(texts::kNumberAlreadyImported));
  return {};
}

// Builds a patch that touches the fallback number and nothing else. No value means `clear`; a
// present value means `set`, and an empty string sent that way also ends up clearing the field,
// because numbers_update treats it as no number.
NumberPatch fallback_patch(const std::optional<std::string>& number) {
  NumberPatch p;
  p.fallback_number.state = number ? json::Patch<std::string>::State::set : json::Patch<std::string>::State::clear;
  if (number) p.fallback_number.value = *number;
  return p;
}

}  // namespace

// The indexes 0 to 15 are positions in kNumberColumns; moving a name there without moving it here
// would put values in the wrong fields or fail to decode. All columns are read before the record
// is filled, and the first one that fails ends the call with its error, so no half-filled record
// gets out.
Result<NumberRecord> number_from_row(const Row& row) {
  NumberRecord n;
  CV_TRY(id, row.text(0));
  CV_TRY(provider, enum_column<NumberProvider>(row, 1));
  CV_TRY(sid, row.text(2));
  CV_TRY(e164, row.text(3));
  CV_TRY(label, row.text(4));
  CV_TRY(agent_id, row.opt_text(5));
  CV_TRY(schedule, json_column<numbers::Schedule>(row, 6));
  CV_TRY(fallback, row.opt_text(7));
  CV_TRY(status, enum_column<NumberStatus>(row, 8));
  CV_TRY(created_at, row.integer(9));
  CV_TRY(updated_at, row.integer(10));
  CV_TRY(route, enum_column<NumberRoute>(row, 11));
  CV_TRY(sip_account_id, row.opt_text(12));
  CV_TRY(rules, json_column<numbers::ForwardRules>(row, 13));
  CV_TRY(last_from, row.opt_text(14));
  CV_TRY(last_at, row.opt_integer(15));
  n.id = std::move(id);
  n.provider = provider;
  n.sid = std::move(sid);
  n.e164 = std::move(e164);
  n.label = std::move(label);
  n.agent_id = std::move(agent_id);
  n.schedule = std::move(schedule);
  n.fallback_number = std::move(fallback);
  n.status = status;
  n.created_at = created_at;
  n.updated_at = updated_at;
  n.route = route;
  n.sip_account_id = std::move(sip_account_id);
  n.forward_rules = std::move(rules);
  n.last_forwarded_from = std::move(last_from);
  n.last_forwarded_at = last_at;
  return n;
}

Result<std::vector<NumberRecord>> numbers_list(Connection& conn) {
  return query_rows(conn, select_numbers("FROM numbers ORDER BY created_at ASC"), number_from_row);
}

Result<NumberRecord> numbers_get(Connection& conn, std::string_view id) {
  auto read = conn.query_row(select_numbers("FROM numbers WHERE id = ?1"), number_from_row, id);
  // Replaces the generic not_found of the query with the translated message about a number. Other
  // errors pass through unchanged, so a database failure isn't shown as a missing number.
  if (!read && read.error().is(codes::not_found)) return number_not_found();
  return read;
}

Result<std::optional<NumberRecord>> numbers_get_by_sid(Connection& conn, std::string_view sid) {
  return optional_number(conn, "FROM numbers WHERE sid = ?1", sid);
}

Result<std::optional<NumberRecord>> numbers_get_by_e164(Connection& conn, std::string_view e164) {
  // Two rows may share a number (a carrier number and a dialled one): the
  // oldest answers, the same one every time.
  return optional_number(conn, "FROM numbers WHERE e164 = ?1 ORDER BY created_at ASC, rowid ASC LIMIT 1", e164);
}

Result<std::vector<NumberRecord>> numbers_of_sip_account(Connection& conn, std::string_view sip_account_id) {
  return query_rows(conn, select_numbers("FROM numbers WHERE sip_account_id = ?1 ORDER BY created_at ASC"),
                    number_from_row, sip_account_id);
}

Result<NumberRecord> numbers_import_twilio(Connection& conn, std::string_view sid, std::string_view e164,
                                           std::string_view label) {
  CV_CHECK(check_import(conn, sid, e164));
  return insert_number(conn, "twilio", sid, e164, label, std::nullopt);
}

// Twilio and SIP numbers have their own entry points, so another provider here is a caller's
// mistake and gives an internal error before any query. After that the checks are those of the
// Twilio import, but the row is stored with the SIP route and its account.
Result<NumberRecord> numbers_import(Connection& conn, NumberProvider provider, std::string_view sid,
                                    std::string_view e164, std::string_view label, std::string_view sip_account_id) {
  if (provider != NumberProvider::telnyx && provider != NumberProvider::zadarma)
    return AppError{std::string(codes::internal), "numbers_import: telnyx or zadarma only"};
  CV_CHECK(check_import(conn, sid, e164));
  return insert_number(conn, json::enum_text(provider), sid, e164, label, sip_account_id);
}

// The e164 column of such a row needn't hold an international number: "100" and "*" are accepted
// too. Code that needs a country code from it must allow for that.
Result<NumberRecord> numbers_add_sip(Connection& conn, std::string_view sip_account_id, std::string_view dialled,
                                     std::string_view label) {
  CV_TRY(number, number_dialled_validate(dialled));
  // The sid is built from the connection and the normalised number, so different spellings meet in
  // one key. On account "a1", "0040 21 300 1122" and "+40213001122" both give
  // "sip:a1:+40213001122", and the second one is refused as a conflict.
  const std::string sid = "sip:" + std::string(sip_account_id) + ":" + number;
  CV_TRY(existing, numbers_get_by_sid(conn, sid));
  if (existing) return app_error_with_message(codes::conflict, i18n::tr(texts::kNumberExistsOnConnection));
  return insert_number(conn, "sip", sid, number, label, sip_account_id);
}

// Loads the record, applies the patch to that copy, and writes all editable columns with one
// UPDATE at the end. A failed check returns before the UPDATE, so a patch is stored whole or not
// at all. Fields missing from the patch are written back with the values just read. Provider, sid,
// e164 and route stay out of reach here.
Result<NumberRecord> numbers_update(Connection& conn, std::string_view id, const NumberPatch& patch) {
  CV_TRY(n, numbers_get(conn, id));
  if (patch.label) n.label = std::string(util::trim(*patch.label));
  if (patch.agent_id.is_set()) {
    // The agent is fetched just to prove that it exists; an unknown id ends the update with the
    // error of agents_get.
    CV_TRY(agent, agents_get(conn, patch.agent_id.value));
    (void)agent;
    n.agent_id = patch.agent_id.value;
    // This overwrites any earlier status, `error` included. Callers that must keep `error` go
    // through db_number_update_keep_error.
    n.status = NumberStatus::active;
  } else if (patch.agent_id.is_clear()) {
    n.agent_id.reset();
    n.status = NumberStatus::unassigned;
  }
  if (patch.schedule) {
    CV_CHECK(schedule_validate(*patch.schedule));
    n.schedule = *patch.schedule;
  }
  if (patch.fallback_number.is_set()) {
    // Normalising changes spelling but adds no country code: "0040 21 300 1122" becomes
    // "+40213001122" and passes, while the national "021 300 1122" becomes "0213001122" and is
    // refused. Text made only of separators, such as "-", becomes empty and clears the field.
    std::string fallback = number_normalize(patch.fallback_number.value);
    if (fallback.empty()) {
      n.fallback_number.reset();
    } else if (!number_is_e164(fallback)) {
      return app_error_invalid_input(i18n::tr(texts::kNumberFallbackNotInternational));
    } else {
      n.fallback_number = std::move(fallback);
    }
  } else if (patch.fallback_number.is_clear()) {
    n.fallback_number.reset();
  }
  if (patch.forward_rules) {
    // The rules still stored are passed along because agents they already name stay allowed. The
    // number's own e164 serves as home, giving the country code for rules typed in national form.
    CV_TRY(rules, forward_rules_validate(conn, *patch.forward_rules, n.forward_rules, n.e164));
    n.forward_rules = std::move(rules);
  }
  CV_TRY(schedule, json_column_text(n.schedule));
  CV_TRY(rules, json_column_text(n.forward_rules));
  CV_CHECK(conn.execute("UPDATE numbers SET label = ?2, agent_id = ?3, schedule = ?4, fallback_number = ?5, "
                        "status = ?6, updated_at = ?7, forward_rules = ?8 WHERE id = ?1",
                        id, n.label, n.agent_id, schedule, n.fallback_number, json::enum_text(n.status), now(),
                        rules));
  return numbers_get(conn, id);
}

Status numbers_set_status(Connection& conn, std::string_view id, NumberStatus status) {
  CV_CHECK(conn.execute("UPDATE numbers SET status = ?2, updated_at = ?3 WHERE id = ?1", id, json::enum_text(status),
                        now()));
  return {};
}

Result<NumberRecord> numbers_set_route(Connection& conn, std::string_view id, NumberRoute route,
                                       const std::optional<std::string>& sip_account_id) {
  // An account passed together with the stream route is dropped, so switching to stream also
  // unlinks the number from its connection.
  const std::optional<std::string> account = route == NumberRoute::sip ? sip_account_id : std::nullopt;
  CV_CHECK(conn.execute("UPDATE numbers SET route = ?2, sip_account_id = ?3, updated_at = ?4 WHERE id = ?1", id,
                        json::enum_text(route), account, now()));
  // The UPDATE succeeds even when no row has the id; this read is what reports the missing number.
  return numbers_get(conn, id);
}

Status numbers_delete(Connection& conn, std::string_view id) {
  CV_TRY(deleted, conn.execute("DELETE FROM numbers WHERE id = ?1", id));
  // The count of deleted rows is the sole sign that the id existed, since a DELETE that matches
  // nothing isn't an SQL error.
  if (deleted == 0) return number_not_found();
  return {};
}

std::string zadarma_e164(std::string_view number) {
  std::string digits;
  for (char c : number)
    if (c >= '0' && c <= '9') digits.push_back(c);
  // Without this, "0040213001122" would become "+0040213001122", which number_is_e164 refuses
  // because of the zero after the plus. "40213001122" and "+40 21 300 1122" give the same
  // "+40213001122". Input without digits gives a bare "+", which check_import then rejects.
  if (digits.starts_with("00")) digits.erase(0, 2);
  return "+" + digits;
}

// --- under the database lock --------------------------------------------------

Result<NumberRecord> db_number_get_locked(DbLock& lock, std::string_view id) {
  return with_db(lock, [&](Connection& c) { return numbers_get(c, id); });
}
Result<NumberRecord> db_number_set_route_locked(DbLock& lock, std::string_view id,
                                                const std::optional<std::string>& sip_account_id) {
  return with_db(lock, [&](Connection& c) { return numbers_set_route(c, id, NumberRoute::sip, sip_account_id); });
}

Result<std::vector<NumberRecord>> db_numbers_list(DbLock& lock) {
  return with_db(lock, [](Connection& c) { return numbers_list(c); });
}
Result<std::vector<NumberRecord>> db_numbers_by_provider(DbLock& lock, NumberProvider provider) {
  CV_TRY(all, db_numbers_list(lock));
  // Works on the returned vector, after the locked read is done, and keeps the created_at order of
  // numbers_list.
  std::erase_if(all, [&](const NumberRecord& n) { return n.provider != provider; });
  return all;
}
Result<std::vector<NumberRecord>> db_numbers_telnyx(DbLock& lock) {
  return db_numbers_by_provider(lock, NumberProvider::telnyx);
}
Result<std::vector<NumberRecord>> db_numbers_zadarma(DbLock& lock) {
  return db_numbers_by_provider(lock, NumberProvider::zadarma);
}
Result<std::vector<NumberRecord>> db_numbers_of_sip_account(DbLock& lock, std::string_view sip_account_id) {
  return with_db(lock, [&](Connection& c) { return numbers_of_sip_account(c, sip_account_id); });
}
Result<NumberRecord> db_number_get(DbLock& lock, std::string_view id) { return db_number_get_locked(lock, id); }
Result<std::optional<NumberRecord>> db_numbers_get_by_sid(DbLock& lock, std::string_view sid) {
  return with_db(lock, [&](Connection& c) { return numbers_get_by_sid(c, sid); });
}
Result<std::optional<NumberRecord>> db_zadarma_number_by_sid(DbLock& lock, std::string_view number) {
  // The prefix and the untouched text must match what db_zadarma_number_import stores. A number
  // imported as "0040213001122" isn't found here as "+40213001122".
  return db_numbers_get_by_sid(lock, "zadarma:" + std::string(number));
}
Result<std::optional<NumberRecord>> db_number_by_e164(DbLock& lock, std::string_view e164) {
  return with_db(lock, [&](Connection& c) { return numbers_get_by_e164(c, e164); });
}
Result<NumberRecord> db_telnyx_number_import(DbLock& lock, std::string_view sid, std::string_view e164,
                                             std::string_view sip_account_id) {
  return with_db(lock, [&](Connection& c) {
    return numbers_import(c, NumberProvider::telnyx, sid, e164, "", sip_account_id);
  });
}
Result<NumberRecord> db_zadarma_number_import(DbLock& lock, std::string_view number, std::string_view sip_account_id) {
  return with_db(lock, [&](Connection& c) {
    // The sid keeps the given spelling while e164 gets the cleaned form: "0040213001122" is stored
    // as sid "zadarma:0040213001122" with e164 "+40213001122".
    return numbers_import(c, NumberProvider::zadarma, "zadarma:" + std::string(number), zadarma_e164(number), "",
                          sip_account_id);
  });
}
Result<NumberRecord> db_sip_number_add(DbLock& lock, std::string_view sip_account_id, std::string_view dialled,
                                       std::string_view label) {
  return with_db(lock, [&](Connection& c) { return numbers_add_sip(c, sip_account_id, dialled, label); });
}
Result<NumberRecord> db_number_update_keep_error(DbLock& lock, std::string_view id, const NumberPatch& patch) {
  return with_db(lock, [&](Connection& c) -> Result<NumberRecord> {
    // The status must be read before the update, which may replace it. When an agent is assigned
    // to a number in `error`, numbers_update makes it active and the code below sets `error`
    // again. A patch that only changes the label leaves `error` in place, so no second write
    // happens.
    CV_TRY(before, numbers_get(c, id));
    CV_TRY(after, numbers_update(c, id, patch));
    if (before.status == NumberStatus::error && after.status != NumberStatus::error) {
      CV_CHECK(numbers_set_status(c, id, NumberStatus::error));
      return numbers_get(c, id);
    }
    return after;
  });
}
Result<NumberRecord> db_number_fallback_set(DbLock& lock, std::string_view id, const std::string& number) {
  return db_number_fallback_set_opt(lock, id, number);
}
Result<NumberRecord> db_number_fallback_set_opt(DbLock& lock, std::string_view id,
                                                const std::optional<std::string>& number) {
  return with_db(lock, [&](Connection& c) { return numbers_update(c, id, fallback_patch(number)); });
}
Result<NumberRecord> db_number_mark_error(DbLock& lock, std::string_view id) {
  return with_db(lock, [&](Connection& c) -> Result<NumberRecord> {
    CV_CHECK(numbers_set_status(c, id, NumberStatus::error));
    // The status write doesn't notice an unknown id, so this read supplies the not-found error as
    // well as the updated record.
    return numbers_get(c, id);
  });
}
Status db_number_set_status(DbLock& lock, std::string_view id, NumberStatus status) {
  return with_db(lock, [&](Connection& c) { return numbers_set_status(c, id, status); });
}
Status db_number_set_status_b(DbLock& lock, std::string_view id) {
  return db_number_set_status(lock, id, NumberStatus::error);
}
Status db_number_set_status_c(DbLock& lock, std::string_view id, NumberStatus status) {
  return db_number_set_status(lock, id, status);
}
Result<NumberRecord> db_number_route_stream(DbLock& lock, std::string_view id) {
  return with_db(lock, [&](Connection& c) { return numbers_set_route(c, id, NumberRoute::stream, std::nullopt); });
}
Result<NumberRecord> db_number_set_route_status(DbLock& lock, std::string_view id,
                                                const std::optional<std::string>& sip_account_id) {
  return with_db(lock, [&](Connection& c) -> Result<NumberRecord> {
    CV_TRY(n, numbers_set_route(c, id, NumberRoute::sip, sip_account_id));
    if (n.status != NumberStatus::error) return n;
    // Setting the route leaves the status alone, so `error` can still be seen in `n`. The status
    // to return to isn't stored anywhere; it is derived from the agent, by the same rule as in
    // numbers_update.
    const NumberStatus repaired = n.agent_id ? NumberStatus::active : NumberStatus::unassigned;
    CV_CHECK(numbers_set_status(c, id, repaired));
    return numbers_get(c, id);
  });
}
Status db_number_forwarded_set(DbLock& lock, std::string_view id, std::string_view from, std::int64_t at_ms) {
  return with_db(lock, [&](Connection& c) -> Status {
    // Leaves updated_at alone, so a forwarded call doesn't count as an edit. An id without a row
    // changes nothing and still succeeds.
    CV_CHECK(c.execute("UPDATE numbers SET last_forwarded_from = ?2, last_forwarded_at = ?3 WHERE id = ?1", id, from,
                       at_ms));
    return {};
  });
}
Status db_number_delete(DbLock& lock, std::string_view id) {
  return with_db(lock, [&](Connection& c) { return numbers_delete(c, id); });
}
Status db_number_delete_b(DbLock& lock, std::string_view id) { return db_number_delete(lock, id); }
Status db_number_delete_prev_voice(DbLock& lock, std::string_view id, std::string_view key) {
  return with_db(lock, [&](Connection& c) -> Status {
    // When the number doesn't exist the function ends here and the setting under `key` stays.
    CV_CHECK(numbers_delete(c, id));
    return settings_remove_private(c, key);
  });
}
Status db_telnyx_number_forget(DbLock& lock, std::string_view sid) {
  return with_db(lock, [&](Connection& c) -> Status {
    // A failure on the first key returns at once and leaves the second in place. The number's row
    // isn't touched; deleting it is a separate call.
    CV_CHECK(settings_remove_private(c, keys::telnyx_prev_connection_key(sid)));
    return settings_remove_private(c, keys::telnyx_failover_key(sid));
  });
}

}  // namespace corvane::db
