/*
 * Makes a timestamped copy of the live database in a folder of its own, reads the ids the tables
 * hold and moves files into place. The copy depends on its order: a free name, then the folder,
 * then the file inside it. Database work runs inside with_db on the caller's lock, and a failure
 * ends the call with an error value.
 */
#include "transfer/import.hpp"

#include <sqlite3.h>

#include <system_error>

#include "base/private_files.hpp"
#include "db/row_query.hpp"
#include "transfer/bundle/dump.hpp"
#include "util/text.hpp"

namespace corvane::transfer {

namespace texts {
CORVANE_TEXT(kSafetyCopyFailed, "transfer.import.safety_copy_failed",
             "Copia de siguranță nu a putut fi făcută (importul nu a început): {}",
             "Couldn't make the safety backup (the import didn't start): {}",
             "Impossibile creare la copia di sicurezza (l'importazione non è iniziata): {}",
             "No se ha podido crear la copia de seguridad (la importación no ha empezado): {}");
}  // namespace texts

namespace {

constexpr std::string_view kDatabaseFile = "corvane.sqlite";

std::string backup_stamp(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d-%H%M%S", &local);
  return std::string(buf, n);
}

bool name_taken(const std::filesystem::path& p) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link also counts as taken.
  return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found;
}

std::string text_of(const json::Value& row, const char* key) {
  const auto* s = json::string_member(row, key);
  // When string_member finds nothing, the row still yields an entry, with empty text.
  return s ? *s : std::string();
}

}  // namespace

Status backup_vacuum_into(db::DbLock& db, const std::filesystem::path& target) {
  return db::with_db(db, [&](db::Connection& conn) -> Status {
    // Must run right after the failing SQLite call, because sqlite3_errmsg reports on the
    // connection's most recent call.
    auto failed = [&] {
      return app_error_with_message(codes::db, i18n::tr(texts::kSafetyCopyFailed, sqlite3_errmsg(conn.raw())));
    };
    // An empty file is a valid target: made 0600 first, the copy is private.
    if (std::error_code ec = private_file_prepare(target)) return app_error_from_io(ec);
    // The path is bound as a parameter, so quotes in it need no escaping.
    auto st = conn.prepare("VACUUM INTO ?1");
    if (!st || sqlite3_bind_parameter_count(st->raw()) != 1) return failed();
    if (!st->bind(1, util::utf8_lossy(target.string()))) return failed();
    if (!st->execute()) return failed();
    return {};
  });
}

Result<std::filesystem::path> safety_copy_make(db::DbLock& db, const DataDirs& dirs, std::time_t now) {
  const std::string base = "backup-" + backup_stamp(now);
  std::filesystem::path folder = dirs.root / base;
  // The first try has no number: if base and base-2 exist, n goes on to 3 and the folder becomes
  // base-3.
  for (int n = 2; name_taken(folder); ++n) folder = dirs.root / (base + "-" + std::to_string(n));
  if (std::error_code ec = private_folders_create(folder)) return app_error_from_io(ec);
  CV_CHECK(backup_vacuum_into(db, folder / kDatabaseFile));
  return folder;
}

Result<ExistingIds> import_existing_ids(db::DbLock& db) {
  return db::with_db(db, [](db::Connection& conn) -> Result<ExistingIds> {
    ExistingIds out;
    CV_TRY(servers, table_dump_rows(conn, "mcp_servers"));
    for (const auto& r : servers) out.mcp_servers.push_back(text_of(r, "id"));
    CV_TRY(docs, table_dump_rows(conn, "documents"));
    for (const auto& r : docs) out.documents.emplace_back(text_of(r, "id"), text_of(r, "kind"));
    return out;
  });
}

Status file_move_or_copy(const std::filesystem::path& source, const std::filesystem::path& destination) {
  std::error_code ec;
  if (destination.has_parent_path()) {
    ec = private_folders_create(destination.parent_path());
    if (ec) return app_error_from_io(ec);
  }
  // Any rename error, not just a different disk, leads to the copy below.
  std::filesystem::rename(source, destination, ec);
  if (!ec) return {};
  ec.clear();
  std::filesystem::copy_file(source, destination, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) ec = private_mode_set(destination);
  if (ec) return app_error_from_io(ec);
  // The source goes last, once the copy and its private mode are in place, so an earlier failure
  // leaves it whole. If only this removal fails, the caller gets an error although the destination
  // is complete.
  std::filesystem::remove(source, ec);
  if (ec) return app_error_from_io(ec);
  return {};
}

}  // namespace corvane::transfer
