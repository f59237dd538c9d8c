#include "db/transaction.hpp"

namespace corvane::db {

Status tx_folder_reorder(DbLock& lock, const std::vector<std::string>& ids) {
  return with_transaction(lock, [&](Connection& conn) -> Status {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      CV_TRY(changed, conn.execute("UPDATE knowledge_folders SET sort = ?2 WHERE id = ?1", ids[i],
                                   static_cast<std::int64_t>(i)));
      (void)changed;
    }
    return {};
  });
}

}  // namespace corvane::db
