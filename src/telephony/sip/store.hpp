#pragma once
// The SIP connections in the table `sip_accounts`: one row per connection
// with its kind, name, whether it runs, and its configuration as JSON. The
// password is never in the table; it lives in the secret vault under
// sip_password_key(id).
//
// Store functions run on a connection whose lock the caller holds; the db_…
// accesses take the database lock once for their work.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/lock.hpp"
#include "models/enums.hpp"
#include "models/sip/sip_config.hpp"
#include "models/sip/sip_status.hpp"
#include "secrets/vault.hpp"

namespace corvane::sip {

namespace texts {
extern const i18n::Text kSipAccountSubject;
}  // namespace texts

// One stored connection.
struct SipAccount {
  std::string id;
  std::string label;
  SipConfig config;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool enabled = false;
  SipAccountKind kind = SipAccountKind::generic;
  friend bool operator==(const SipAccount&, const SipAccount&) = default;
};

// The column list of every read, in this order.
inline constexpr std::string_view kSipAccountColumns = "id, kind, label, enabled, config, created_at, updated_at";

// "sip:{id}:password": the vault entry of a connection's password.
std::string sip_password_key(std::string_view id);

// "The SIP account doesn't exist." in the current language.
AppError sip_account_not_found();
// One row: an unknown kind reads as generic; a config that does not read is
// a `db` error.
Result<SipAccount> sip_account_from_row(const db::Row& row);

Result<SipAccount> sip_account_get(db::Connection& conn, std::string_view id);
// Oldest first.
Result<std::vector<SipAccount>> sip_accounts_list(db::Connection& conn);
// The first row of that carrier kind, or none.
Result<std::optional<SipAccount>> sip_account_twilio(db::Connection& conn);
Result<std::optional<SipAccount>> sip_account_telnyx(db::Connection& conn);
Result<std::optional<SipAccount>> sip_account_zadarma(db::Connection& conn);
// A new row with a random id; the label is trimmed and both time stamps are now.
Result<SipAccount> sip_account_insert(db::Connection& conn, SipAccountKind kind, std::string_view label,
                                      bool enabled, const SipConfig& config);
// Kind and created_at never change; no such row is not found.
Result<SipAccount> sip_account_update(db::Connection& conn, std::string_view id, std::string_view label,
                                      bool enabled, const SipConfig& config);
// The connection's numbers go with it (foreign key cascade). The vault entry
// and the running user agent are the caller's to remove.
Status sip_account_delete_row(db::Connection& conn, std::string_view id);
Result<std::uint32_t> sip_account_number_count(db::Connection& conn, std::string_view id);

// The masked stored password; none when nothing is stored or the vault
// cannot be read (a locked keyring still lets the summary be shown).
std::optional<std::string> sip_account_password_masked(const SecretVault& vault, std::string_view id);
// The summary of a connection whose masked password was read with
// sip_account_password_masked.
Result<SipAccountSummary> sip_account_summary_build(db::Connection& conn, const SipAccount& account,
                                                    const SipRegStatus& status,
                                                    std::optional<std::string> password_masked);

// --- under the database lock --------------------------------------------------
Result<SipAccount> db_sip_account_get(db::DbLock& lock, std::string_view id);
Result<std::vector<SipAccount>> db_sip_accounts_list(db::DbLock& lock);
Result<std::optional<SipAccount>> db_sip_account_twilio(db::DbLock& lock);
Result<std::optional<SipAccount>> db_sip_account_telnyx(db::DbLock& lock);
Result<std::optional<SipAccount>> db_sip_account_zadarma(db::DbLock& lock);
Result<SipAccount> db_sip_account_update(db::DbLock& lock, std::string_view id, std::string_view label, bool enabled,
                                         const SipConfig& config);
// Saving a connection the user entered: kind generic with the user's label.
Result<SipAccount> db_sip_account_insert(db::DbLock& lock, std::string_view label, bool enabled,
                                         const SipConfig& config);
// A carrier connection: its kind, the label "Twilio", "Telnyx" or "Zadarma", enabled.
Result<SipAccount> db_sip_account_insert_carrier(db::DbLock& lock, SipAccountKind kind, const SipConfig& config);
Status db_sip_account_delete(db::DbLock& lock, std::string_view id);
// The summary with the masked password. The vault is read before the
// database lock is taken: its index store takes that lock itself.
Result<SipAccountSummary> db_sip_account_with_password(db::DbLock& lock, const SecretVault& vault,
                                                       const SipAccount& account, const SipRegStatus& status);

}  // namespace corvane::sip
