#pragma once
// The number store: the telephone numbers the application answers (carrier
// numbers imported from Twilio, Telnyx or Zadarma, and numbers dialled on a
// SIP connection), each with its agent, schedule, fallback number,
// forwarding rules, route and status. Everything a user can type is checked
// with the number rules before it is written.
//
// Store functions run on a connection whose lock the caller holds; the db_…
// accesses take the lock once for their whole work.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/lock.hpp"
#include "models/numbers/number_record.hpp"

namespace corvane::db {

namespace texts {
extern const i18n::Text kNumberSubject;
extern const i18n::Text kNumberNotInternational;
extern const i18n::Text kNumberAlreadyImported;
extern const i18n::Text kNumberExistsOnConnection;
extern const i18n::Text kNumberFallbackNotInternational;
}  // namespace texts

using numbers::NumberPatch;
using numbers::NumberRecord;

// The 16 columns every read and insert names, in this order.
inline constexpr std::string_view kNumberColumns =
    "id, provider, sid, e164, label, agent_id, schedule, fallback_number, status, created_at, updated_at, route, "
    "sip_account_id, forward_rules, last_forwarded_from, last_forwarded_at";

// "The number doesn't exist." in the current language.
AppError number_not_found();
Result<NumberRecord> number_from_row(const Row& row);

Result<std::vector<NumberRecord>> numbers_list(Connection& conn);
Result<NumberRecord> numbers_get(Connection& conn, std::string_view id);
Result<std::optional<NumberRecord>> numbers_get_by_sid(Connection& conn, std::string_view sid);
// With several rows holding the number, the oldest.
Result<std::optional<NumberRecord>> numbers_get_by_e164(Connection& conn, std::string_view e164);
Result<std::vector<NumberRecord>> numbers_of_sip_account(Connection& conn, std::string_view sip_account_id);
Result<NumberRecord> numbers_import_twilio(Connection& conn, std::string_view sid, std::string_view e164,
                                           std::string_view label);
// `provider` is telnyx or zadarma; the number comes on the SIP route.
Result<NumberRecord> numbers_import(Connection& conn, NumberProvider provider, std::string_view sid,
                                    std::string_view e164, std::string_view label, std::string_view sip_account_id);
Result<NumberRecord> numbers_add_sip(Connection& conn, std::string_view sip_account_id, std::string_view dialled,
                                     std::string_view label);
Result<NumberRecord> numbers_update(Connection& conn, std::string_view id, const NumberPatch& patch);
// Succeeds whether or not a row has the id.
Status numbers_set_status(Connection& conn, std::string_view id, NumberStatus status);
// The stream route keeps no SIP connection.
Result<NumberRecord> numbers_set_route(Connection& conn, std::string_view id, NumberRoute route,
                                       const std::optional<std::string>& sip_account_id);
Status numbers_delete(Connection& conn, std::string_view id);

// --- under the database lock --------------------------------------------------
Result<NumberRecord> db_number_get_locked(DbLock& lock, std::string_view id);
Result<NumberRecord> db_number_set_route_locked(DbLock& lock, std::string_view id,
                                                const std::optional<std::string>& sip_account_id);

Result<std::vector<NumberRecord>> db_numbers_list(DbLock& lock);
Result<std::vector<NumberRecord>> db_numbers_telnyx(DbLock& lock);
Result<std::vector<NumberRecord>> db_numbers_zadarma(DbLock& lock);
Result<std::vector<NumberRecord>> db_numbers_by_provider(DbLock& lock, NumberProvider provider);
Result<std::vector<NumberRecord>> db_numbers_of_sip_account(DbLock& lock, std::string_view sip_account_id);
Result<NumberRecord> db_number_get(DbLock& lock, std::string_view id);
Result<std::optional<NumberRecord>> db_numbers_get_by_sid(DbLock& lock, std::string_view sid);
// The sid "zadarma:" + `number` (the text unchanged).
Result<std::optional<NumberRecord>> db_zadarma_number_by_sid(DbLock& lock, std::string_view number);
Result<std::optional<NumberRecord>> db_number_by_e164(DbLock& lock, std::string_view e164);
Result<NumberRecord> db_telnyx_number_import(DbLock& lock, std::string_view sid, std::string_view e164,
                                             std::string_view sip_account_id);
// The sid "zadarma:" + `number`, the international form from its digits.
Result<NumberRecord> db_zadarma_number_import(DbLock& lock, std::string_view number, std::string_view sip_account_id);
Result<NumberRecord> db_sip_number_add(DbLock& lock, std::string_view sip_account_id, std::string_view dialled,
                                       std::string_view label);
// An edit keeps a number in `error` even when it (re)assigns the agent.
Result<NumberRecord> db_number_update_keep_error(DbLock& lock, std::string_view id, const NumberPatch& patch);
Result<NumberRecord> db_number_fallback_set(DbLock& lock, std::string_view id, const std::string& number);
Result<NumberRecord> db_number_fallback_set_opt(DbLock& lock, std::string_view id,
                                                const std::optional<std::string>& number);
Result<NumberRecord> db_number_mark_error(DbLock& lock, std::string_view id);
Status db_number_set_status(DbLock& lock, std::string_view id, NumberStatus status);
Status db_number_set_status_b(DbLock& lock, std::string_view id);  // always `error`
Status db_number_set_status_c(DbLock& lock, std::string_view id, NumberStatus status);
Result<NumberRecord> db_number_route_stream(DbLock& lock, std::string_view id);
// The SIP route; an `error` number becomes active (with an agent) or unassigned.
Result<NumberRecord> db_number_set_route_status(DbLock& lock, std::string_view id,
                                                const std::optional<std::string>& sip_account_id);
Status db_number_forwarded_set(DbLock& lock, std::string_view id, std::string_view from, std::int64_t at_ms);
Status db_number_delete(DbLock& lock, std::string_view id);
Status db_number_delete_b(DbLock& lock, std::string_view id);
// Deletes the number, then (when that succeeded) the module-private key.
Status db_number_delete_prev_voice(DbLock& lock, std::string_view id, std::string_view key);
// Deletes the number's two Telnyx keys.
Status db_telnyx_number_forget(DbLock& lock, std::string_view sid);

// "+" and the ASCII digits of `number`, one leading "00" removed.
std::string zadarma_e164(std::string_view number);

}  // namespace corvane::db
