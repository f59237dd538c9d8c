/*
 * Offers two reads of a bundle file: a light one that stops at the header, and a full one that
 * unpacks into a staging folder. The full read hands container_open a sink whose callback parses
 * and checks the manifest, then compares schemas and migrates an older bundle. Secret values sit
 * in memory from the parse on, so each failure after it wipes them before returning. On success
 * they stay in the returned StagedBundle, and its holder takes them over.
 */
#include "transfer/bundle/read.hpp"

#include <openssl/crypto.h>

#include <system_error>

#include "base/private_files.hpp"
#include "db/migrations.hpp"
#include "transfer/bundle/ids.hpp"
#include "transfer/bundle/migrate.hpp"
#include "transfer/container.hpp"
#include "util/text.hpp"

namespace corvane::transfer {

namespace texts {
CORVANE_TEXT(kVersionMismatch, "transfer.read.version_mismatch",
             "Fișierul este deteriorat (versiunea datelor nu se potrivește cu antetul).",
             "The file is damaged (the data version doesn't match the header).",
             "Il file è danneggiato (la versione dei dati non corrisponde all'intestazione).",
             "El archivo está dañado (la versión de los datos no coincide con la cabecera).");
CORVANE_TEXT(kPhaseReadingChecking, "transfer.read.phase", "Citesc și verific fișierul",
             "Reading and checking the file", "Leggo e verifico il file", "Leyendo y verificando el archivo");
}  // namespace texts

namespace {

// An unreadable size becomes 0 instead of an error, so 0 can mean an empty file or one that
// couldn't be examined.
std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

BackupFileInfo file_info(const std::filesystem::path& path, const Header& header) {
  BackupFileInfo info;
  info.file_name = util::utf8_lossy(path.filename().string());
  info.bytes = file_size_or_zero(path);
  info.encrypted = header.encryption.has_value();
  info.created_at = header.created_at;
  info.app_version = header.app_version;
  info.format = header.format;
  info.schema = header.schema;
  return info;
}

void folder_remove(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace

void bundle_secrets_wipe(Bundle& bundle) {
  if (!bundle.secrets) return;
  for (auto& [key, value] : *bundle.secrets) {
    // OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimized
    // away.
    if (!value.empty()) OPENSSL_cleanse(value.data(), value.size());
  }
  bundle.secrets.reset();
}

Result<BackupFileInfo> bundle_peek_header(const std::filesystem::path& path) {
  CV_TRY(head, container_read_file_header(path));
  return file_info(path, head.header);
}

Result<StagedBundle> bundle_read_verify(const std::filesystem::path& path, std::optional<std::string_view> password,
                                        const std::filesystem::path& folder) {
  folder_remove(folder);
  // A refused bundle leaves the data folder as it found it: the staging root
  // goes too when this call made it.
  std::error_code probe;
  // Must be asked before private_folders_create, which would make the parent exist in every case.
  const bool root_made = folder.has_parent_path() && !std::filesystem::exists(folder.parent_path(), probe);
  {
    if (std::error_code ec = private_folders_create(folder)) return app_error_from_io(ec);
  }
  StagingSink<Bundle> sink(folder, [](std::string_view text) -> Result<Bundle> {
    CV_TRY(bundle, bundle_manifest_read(text));
    if (Status ids = bundle_rows_check(bundle); !ids) {
      // The rejected bundle is local to this callback, so the wipe after container_open can't
      // reach it.
      bundle_secrets_wipe(bundle);
      return std::move(ids).error();
    }
    return bundle;
  });
  auto header = container_open(path, password, sink);
  if (!header) {
    // The read can fail after the manifest was parsed, for example on a later entry; the sink then
    // already holds secrets.
    if (sink.manifest()) bundle_secrets_wipe(*sink.manifest());
    folder_remove(folder);
    if (root_made) {
      std::error_code ignored;
      // Plain remove, not remove_all: a parent that holds anything else stays.
      std::filesystem::remove(folder.parent_path(), ignored);
    }
    return std::move(header).error();
  }
  StagedBundle staged;
  staged.header = std::move(header).value();
  staged.file = file_info(path, staged.header);
  staged.bundle = std::move(*sink.manifest());
  bundle_secrets_wipe(*sink.manifest());
  staged.files = sink.staged();
  staged.folder = folder;
  // Compared before migrating, since the migration relies on the manifest's number: a header
  // saying 7 over a manifest saying 6 is refused as corrupt.
  if (staged.bundle.schema != staged.header.schema) {
    bundle_secrets_wipe(staged.bundle);
    return app_error_with_message(codes::corrupt_file, i18n::tr(texts::kVersionMismatch));
  }
  if (staged.bundle.schema < static_cast<std::uint32_t>(db::kSchemaVersion)) {
    // Noted before bundle_import_db gets the bundle; with an equal schema it stays empty.
    staged.migrated_from = staged.bundle.schema;
    if (Status st = bundle_import_db(staged.bundle); !st) {
      bundle_secrets_wipe(staged.bundle);
      return std::move(st).error();
    }
  }
  return staged;
}

}  // namespace corvane::transfer
