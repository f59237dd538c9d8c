/*
 * Combines several writes into one transaction through with_transaction, so a failure in the body
 * undoes the earlier ones.
 */
#include "db/transaction.hpp"

#include "db/module_keys.hpp"
#include "db/numbers.hpp"
#include "db/settings.hpp"

namespace corvane::db {

Status tx_folder_reorder(DbLock& lock, const std::vector<std::string>& ids) {
  return with_transaction(lock, [&](Connection& conn) -> Status {
    // An id listed twice ends with its last position. The SQL text stays the same, so later passes
    // reuse the cached statement.
    for (std::size_t i = 0; i < ids.size(); ++i) {
      CV_TRY(changed, conn.execute("UPDATE knowledge_folders SET sort = ?2 WHERE id = ?1", ids[i],
                                   static_cast<std::int64_t>(i)));
      (void)changed;
    }
    return {};
  });
}

Result<numbers::NumberRecord> db_twilio_number_import(DbLock& lock, std::string_view sid, std::string_view e164,
                                                      std::string_view label,
                                                      const numbers::twilio::VoiceConfig& previous) {
  return with_transaction(lock, [&](Connection& conn) -> Result<numbers::NumberRecord> {
    CV_TRY(number, numbers_import_twilio(conn, sid, e164, label));
    // When the URL already has this ending, a configuration stored earlier under the key is left
    // as it was.
    if (!previous.voice_url.ends_with("/twilio/voice")) {
      CV_CHECK(settings_set_private(conn, keys::twilio_prev_voice_key(sid), previous));
    }
    return number;
  });
}

}  // namespace corvane::db
