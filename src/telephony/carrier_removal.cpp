/*
 * Deletes a carrier's local rows and saved settings in one transaction per call; CV_CHECK leaves
 * the lambda on the first failure, which rolls the whole removal back. It also joins problem lines
 * into one text.
 */
#include "telephony/carrier_removal.hpp"

#include "db/module_keys.hpp"
#include "db/numbers.hpp"
#include "db/settings.hpp"
#include "db/transaction.hpp"
#include "telephony/sip/store.hpp"

namespace corvane::telephony {

Status db_telnyx_remove_all(db::DbLock& db, const std::vector<numbers::NumberRecord>& numbers,
                            const std::optional<std::string>& account_id) {
  return db::with_transaction(db, [&](db::Connection& c) -> Status {
    for (const auto& number : numbers) {
      // The saved settings are keyed by sid while the row is deleted by id, so both must come from
      // the same record.
      CV_CHECK(db::settings_remove_private(c, db::keys::telnyx_prev_connection_key(number.sid)));
      CV_CHECK(db::settings_remove_private(c, db::keys::telnyx_failover_key(number.sid)));
      CV_CHECK(db::numbers_delete(c, number.id));
    }
    if (account_id) CV_CHECK(sip::sip_account_delete_row(c, *account_id));
    return {};
  });
}

Status db_zadarma_remove_all(db::DbLock& db, const std::vector<numbers::NumberRecord>& numbers,
                             const std::optional<std::string>& account_id) {
  return db::with_transaction(db, [&](db::Connection& c) -> Status {
    for (const auto& number : numbers) {
      CV_CHECK(db::settings_remove_private(c, db::keys::zadarma_prev_sip_key(number.sid)));
      CV_CHECK(db::numbers_delete(c, number.id));
    }
    // This key is not per number, so it is removed once, even when the list is empty.
    CV_CHECK(db::settings_remove_private(c, db::keys::kZadarmaPrevRedirection));
    if (account_id) CV_CHECK(sip::sip_account_delete_row(c, *account_id));
    return {};
  });
}

std::string restore_problems_join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    // The separator depends on the text so far, not on position: "a" and "b" give "a; b", and no
    // lines give an empty text.
    if (!out.empty()) out += "; ";
    out += line;
  }
  return out;
}

}  // namespace corvane::telephony
