/*
 * Gathers the installation's tables, settings, secrets and file list into one Bundle and writes it
 * as a single container file; a separate pair of functions estimates how large such a file would
 * be. The database is read first, then the collected rows are changed to drop local paths, and
 * only after that is the manifest written, followed by the files it refers to. Output goes to a
 * temporary file that takes the final name once the container is finished. Guard objects clear the
 * secrets and remove the temporary file on every early return, so the order in which they are
 * declared matters.
 */
#include "transfer/export.hpp"

#include <sodium.h>

#include <chrono>
#include <set>
#include <system_error>

#include "db/migrations.hpp"
#include "db/module_keys.hpp"
#include "db/settings.hpp"
#include "json/value.hpp"
#include "base/app_id.hpp"
#include "base/path_inside.hpp"
#include "local_models/runtime.hpp"
#include "transfer/bundle/dump.hpp"
#include "transfer/bundle/lookups.hpp"
#include "transfer/container.hpp"
#include "transfer/crypto.hpp"
#include "transfer/import_marker.hpp"
#include "transfer/secrets_select.hpp"
#include "util/text.hpp"

namespace corvane::transfer {

namespace texts {
// The phase texts reach the progress callback in this order: settings, keyring (only with
// secrets), encrypting or writing, files (once for each file) and checking.
CORVANE_TEXT(kPhaseSettings, "transfer.export.phase_settings", "Citesc setările", "Reading the settings",
             "Leggo le impostazioni", "Leyendo los ajustes");
CORVANE_TEXT(kPhaseKeyring, "transfer.export.phase_keyring", "Citesc cheile din portofelul de chei al sistemului",
             "Reading the keys from the system keyring", "Leggo le chiavi dal portachiavi di sistema",
             "Leyendo las claves del llavero del sistema");
CORVANE_TEXT(kPhaseEncrypting, "transfer.export.phase_encrypting", "Criptez cu parola (durează câteva secunde)",
             "Encrypting with the password (takes a few seconds)", "Cifro con la password (ci vogliono alcuni secondi)",
             "Cifrando con la contraseña (tarda unos segundos)");
CORVANE_TEXT(kPhaseWriting, "transfer.export.phase_writing", "Scriu fișierul", "Writing the file", "Scrivo il file",
             "Escribiendo el archivo");
CORVANE_TEXT(kPhaseFiles, "transfer.export.phase_files", "Copiez documentele și înregistrările",
             "Copying documents and recordings", "Copio documenti e registrazioni",
             "Copiando documentos y grabaciones");
CORVANE_TEXT(kPhaseChecking, "transfer.export.phase_checking", "Verific fișierul", "Checking the file",
             "Verifico il file", "Verificando el archivo");
// Filled with kMinPasswordChars.
CORVANE_TEXT(kPasswordTooShort, "transfer.export.password_too_short", "Parola trebuie să aibă cel puțin {} caractere.",
             "The password must be at least {} characters long.", "La password deve avere almeno {} caratteri.",
             "La contraseña debe tener al menos {} caracteres.");
CORVANE_TEXT(kSaveFailed, "transfer.export.save_failed", "Fișierul nu a putut fi salvat: {}",
             "The file couldn't be saved: {}", "Impossibile salvare il file: {}",
             "No se ha podido guardar el archivo: {}");
}  // namespace texts

namespace {

void wipe(std::string& s) { secret_text_wipe(s); }

// A missing member, a null and a value that isn't a string all come back as empty text, so callers
// can compare without checking first.
std::string text_member(const BundleRow& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool regular_file(const std::filesystem::path& p) {
  std::error_code ec;
  // The error code overload makes a missing or unreadable path count as false instead of throwing.
  return std::filesystem::is_regular_file(p, ec);
}

// Holds the manifest and the password copy; wipes them on every way out of
// the export.
struct SecretHold {
  std::string password;
  std::string manifest;
  ~SecretHold() {
    wipe(password);
    wipe(manifest);
  }
};

// Wipes the collected bundle's secrets on every way out; declared after the
// bundle, so it runs while the bundle is still there.
struct BundleSecretsWipe {
  Bundle& bundle;
  ~BundleSecretsWipe() {
    if (!bundle.secrets) return;
    for (auto& [k, v] : *bundle.secrets) wipe(v);
  }
};

// Removes the temporary file unless the export got to the end.
struct PartFile {
  std::filesystem::path path;
  bool keep = false;
  ~PartFile() {
    if (keep) return;
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

std::int64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A system clock set before 1970 gives 0, never a negative time.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace

// Works by character, not by byte, so a two-byte letter becomes a single '_'. "..a/b é.pdf" turns
// into "..a_b__.pdf" and then, without its leading dots, into "a_b__.pdf". Text made only of dots
// gives an empty name.
std::string bundle_entry_name(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = util::utf8_next(text, pos);
    const char32_t ch = c.code;
    const bool keep = c.valid && ch < 0x80 &&
                      ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                       ch == '_' || ch == '-');
    out.push_back(keep ? static_cast<char>(ch) : '_');
    pos += c.size;
  }
  std::size_t dots = out.find_first_not_of('.');
  out.erase(0, dots == std::string::npos ? out.size() : dots);
  // The output is plain ASCII by now, so cutting at a byte can't split a character.
  if (out.size() > 120) out.resize(120);
  return out;
}

// All reads happen inside one with_db call, so the tables belong to the same state of the
// database. Without with_calls the call tables are left out of the bundle altogether.
Result<Bundle> bundle_collect(db::DbLock& db, const ExportOptions& options, bool with_recordings) {
  return db::with_db(db, [&](db::Connection& conn) -> Result<Bundle> {
    Bundle b;
    b.schema = static_cast<std::uint32_t>(db::kSchemaVersion);
    b.app_version = std::string(kAppVersion);
    b.created_at = now_ms();
    b.source_os = "linux";
    b.with_calls = options.with_calls;
    b.with_recordings = with_recordings;
    for (auto table : BUNDLE_TABLES) {
      CV_TRY(rows, table_dump_rows(conn, table));
      b.tables[std::string(table)] = std::move(rows);
    }
    if (options.with_calls) {
      // Ids of the calls that are carried. The "calls" table has to come before the tables with a
      // call_id in BUNDLE_CALL_TABLES, because their rows are checked against this set and would
      // all be dropped while it is still empty.
      std::set<std::string> exported;
      for (auto table : BUNDLE_CALL_TABLES) {
        CV_TRY(rows, table_dump_rows(conn, table));
        if (table == "calls") {
          // A call still in progress is left out, and the rows that belong to it go with it
          // through the call_id check below.
          std::erase_if(rows, [](const BundleRow& r) { return text_member(r, "status") == "live"; });
          for (const auto& r : rows) exported.insert(text_member(r, "id"));
        } else if (table == "after_call_tool_lists") {
          // Kept below to the lists the carried runs name.
        } else {
          std::erase_if(rows, [&](const BundleRow& r) { return !exported.count(text_member(r, "call_id")); });
        }
        b.tables[std::string(table)] = std::move(rows);
      }
      // Ids of the tool lists that the carried runs use. If the runs name 4, 4 and 9, lists 4 and
      // 9 stay and list 7 is dropped. A list without an integer id is dropped too.
      std::set<std::int64_t> named;
      for (const auto& r : b.tables["after_call_runs"]) {
        const auto* id = json::member(r, "tool_list_id");
        if (id && id->is_number_integer()) named.insert(id->get<std::int64_t>());
      }
      std::erase_if(b.tables["after_call_tool_lists"], [&](const BundleRow& r) {
        const auto* id = json::member(r, "id");
        return !id || !id->is_number_integer() || !named.count(id->get<std::int64_t>());
      });
    }
    CV_TRY(st, conn.prepare("SELECT key, value FROM settings ORDER BY key"));
    for (;;) {
      CV_TRY(has, st.step());
      if (!has) break;
      CV_TRY(key, st.row().text(0));
      CV_TRY(value, st.row().text(1));
      // Settings under local keys stay on this machine and don't enter the bundle.
      if (db::keys::is_local_key(key)) continue;
      b.settings.emplace(std::move(key), std::move(value));
    }
    return b;
  });
}

// An error before the rename leaves an existing file at the target path as it was. The password is
// checked before anything is read, so a short one fails at once.
Result<ExportResult> bundle_export(db::DbLock& db, const SecretVault& vault, const DataDirs& dirs,
                                   const ExportOptions& options, const KdfParams& kdf,
                                   const std::filesystem::path& path, const ExportProgress& progress) {
  SecretHold hold;
  if (options.with_secrets) {
    // The one copy of the password here is the hold's, wiped on the way out.
    if (options.password) hold.password.assign(*options.password);
    // Counts characters, not bytes: four two-byte letters take 8 bytes but are only 4 characters
    // and are refused. A missing password has length 0 and is refused as well.
    if (util::utf8_length(hold.password) < kMinPasswordChars) {
      return app_error_invalid_input(i18n::tr(texts::kPasswordTooShort, kMinPasswordChars));
    }
  }
  // Recordings are found through the call rows, so without calls there are none to carry.
  const bool with_recordings = options.with_calls && options.with_recordings;
  progress(i18n::tr(texts::kPhaseSettings), std::nullopt);
  CV_TRY(bundle, bundle_collect(db, options, with_recordings));
  BundleSecretsWipe bundle_wipe{bundle};

  // Files to copy after the manifest. The loops below fill it while they rewrite the rows, so both
  // must run before the manifest is written.
  std::vector<BundleFileEntry> files;
  for (auto& row : bundle.tables["documents"]) {
    auto ext = document_file_extension(text_member(row, "kind"));
    if (!ext) continue;
    std::string source = text_member(row, "source");
    // Keeps only the file name, so no folder of this machine ends up in the bundle:
    // "/data/in/plan.pdf" becomes "plan.pdf". Both kinds of slash count as separators.
    std::size_t cut = source.find_last_of("/\\");
    if (cut != std::string::npos) source = source.substr(cut + 1);
    row["source"] = source;
    const std::string file_name = text_member(row, "id") + "." + *ext;
    // A name that path_inside refuses stops the whole export. A file that merely isn't there is
    // left out of the list, and its row is still carried.
    CV_TRY(stored, path_inside(dirs.documents, file_name));
    if (regular_file(stored)) files.push_back({"files/documents/" + bundle_entry_name(file_name), stored});
  }
  if (auto calls = bundle.tables.find("calls"); calls != bundle.tables.end()) {
    for (auto& row : calls->second) {
      auto rec = row.find("recording_path");
      // A recording is carried only from inside the recordings folder.
      const bool has_file = with_recordings && rec != row.end() && rec->is_string() &&
                            path_within(dirs.recordings, rec->get<std::string>()) &&
                            regular_file(std::filesystem::path(rec->get<std::string>()));
      if (!has_file) {
        // Without a file to go with it the path would mean nothing on another machine, so it is
        // cleared.
        row["recording_path"] = nullptr;
        continue;
      }
      std::filesystem::path source = rec->get<std::string>();
      std::string ext = source.has_extension() ? bundle_entry_name(source.extension().string().substr(1)) : "";
      // "wav" stands in when the extension is missing, is just a dot or isn't valid UTF-8.
      if (ext.empty() || !util::utf8_valid(source.extension().string())) ext = "wav";
      const std::string safe = bundle_entry_name(text_member(row, "id")) + "." + ext;
      files.push_back({"files/recordings/" + safe, source});
      // The row gets the entry's name without the leading "files/": the entry
      // "files/recordings/7.mp3" is stored in the row as "recordings/7.mp3".
      row["recording_path"] = "recordings/" + safe;
    }
  }

  if (options.with_secrets) {
    progress(i18n::tr(texts::kPhaseKeyring), std::nullopt);
    CV_TRY(all, secrets_export_all(vault));
    // Read from the complete set, before the selection below decides which entries are carried.
    bundle.chatgpt_connected = all.count("provider:chatgpt") > 0;
    SecretEntries entries;
    entries.reserve(all.size());
    for (auto& [k, v] : all) {
      entries.emplace_back(k, v);
      // Each value is wiped as soon as it is copied on. The copies in entries are moved into the
      // selection and wiped after the next loop; the ones in the bundle are left to bundle_wipe.
      wipe(v);
    }
    auto kept = export_secrets_select(std::move(entries));
    // Set even when nothing was selected, so an export with secrets that has none differs from one
    // without secrets.
    bundle.secrets.emplace();
    for (auto& [k, v] : kept) {
      bundle.secret_accounts.push_back(k);
      (*bundle.secrets)[k] = v;
      wipe(v);
    }
  } else if (auto keys = secret_keys_list(vault)) {
    // Without secrets only the account names are carried. This lookup has to come before the next
    // line, which moves the list away. If the vault can't be listed, the export goes on without
    // the names.
    bundle.chatgpt_connected = std::find(keys->begin(), keys->end(), "provider:chatgpt") != keys->end();
    bundle.secret_accounts = chatgpt_secret_keys_drop(std::move(*keys));
    // The undo entry of an import cut short names nothing to enter again.
    std::erase(bundle.secret_accounts, std::string(kVaultBeforeKey));
  }

  for (const auto& m : local_models::local_models_installed_list(dirs.models)) {
    // Models are carried by id and name only; their files aren't added to the list.
    bundle.local_models.push_back(ModelRef{m.id, m.name, m.imported});
  }

  Header header;
  header.format = kContainerFormat;
  header.schema = bundle.schema;
  header.app_version = bundle.app_version;
  header.created_at = bundle.created_at;
  header.compression = "gzip";
  if (options.with_secrets) {
    // Encryption depends only on with_secrets. Each export draws its own salt and nonce prefix
    // here, before any file is created.
    CV_TRY(enc, encryption_new(kdf));
    header.encryption = std::move(enc);
  }
  std::filesystem::path part_path = path;
  // Replaces the last extension: both "setup.corvane" and "setup.zip" give "setup.corvane.part".
  // The file stays in the target's folder, so the rename at the end doesn't have to cross file
  // systems.
  part_path.replace_extension(std::string(kBundleExtension) + ".part");

  progress(i18n::tr(header.encryption ? texts::kPhaseEncrypting : texts::kPhaseWriting), std::nullopt);
  // Declared before the writer, so on an early return the writer is destroyed first and the file
  // removed after it. It also covers a failure while the container is being created.
  PartFile part{part_path};
  CV_TRY(writer, container_create(part_path, header,
                                  header.encryption ? std::optional<std::string_view>(hold.password) : std::nullopt));
  hold.manifest.reserve(128);
  // Rows, secrets and models must be complete by now, since later changes to the bundle wouldn't
  // reach the file. The text is wiped right after it is written and doesn't stay in memory while
  // the files are copied.
  bundle_manifest_write(hold.manifest, bundle);
  CV_CHECK(container_write_entry(writer, kManifestEntry, hold.manifest));
  wipe(hold.manifest);
  const std::size_t n = files.size();
  for (std::size_t i = 0; i < n; ++i) {
    // The share of files already done: with four files it reports 0, 0.25, 0.5 and 0.75, and the
    // checking phase then reports 1.
    progress(i18n::tr(texts::kPhaseFiles), static_cast<float>(i) / static_cast<float>(std::max<std::size_t>(n, 1)));
    CV_CHECK(container_write_entry_from_file(writer, files[i].name, files[i].path, files[i].path.filename().string()));
  }
  progress(i18n::tr(texts::kPhaseChecking), 1.0f);
  // Must succeed before the rename, so a container that wasn't finished never gets the final name.
  CV_CHECK(container_finish(writer));
  std::error_code ec;
  std::filesystem::rename(part_path, path, ec);
  if (ec) return app_error_with_message(codes::io, i18n::tr(texts::kSaveFailed, ec.message()));
  // Set only after the rename; if that fails, the guard still removes the temporary file.
  part.keep = true;

  ExportResult result;
  result.path = path.string();
  auto size = std::filesystem::file_size(path, ec);
  // The export has already succeeded here, so a size that can't be read is reported as 0 and not
  // as an error.
  result.bytes = ec ? 0 : size;
  result.encrypted = header.encryption.has_value();
  result.secrets = bundle.secrets ? static_cast<std::uint32_t>(bundle.secrets->size()) : 0;
  return result;
}

// A failed query ends the estimate with an error, while a row whose file can't be measured is only
// left out of the sums.
Result<StorageEstimate> table_counts(db::DbLock& db, const DataDirs& dirs) {
  return db::with_db(db, [&](db::Connection& conn) -> Result<StorageEstimate> {
    StorageEstimate e;
    auto count = [&](std::string_view sql) -> Result<std::uint32_t> {
      CV_TRY(n, conn.query_int(sql));
      return static_cast<std::uint32_t>(n);
    };
    CV_TRY(agents, count("SELECT count(*) FROM agents"));
    CV_TRY(mcp, count("SELECT count(*) FROM mcp_servers"));
    CV_TRY(numbers, count("SELECT count(*) FROM numbers"));
    CV_TRY(sip, count("SELECT count(*) FROM sip_accounts"));
    CV_TRY(docs, count("SELECT count(*) FROM documents"));
    // Calls in progress aren't counted, just as bundle_collect doesn't carry them.
    CV_TRY(calls, count("SELECT count(*) FROM calls WHERE status <> 'live'"));
    e.agents = agents;
    e.mcp_servers = mcp;
    e.numbers = numbers;
    e.sip_accounts = sip;
    e.documents = docs;
    e.calls = calls;
    CV_TRY(sid, db::settings_get_private<std::string>(conn, "twilio.account_sid"));
    // An empty account id counts as not connected, the same as a missing one.
    e.twilio_connected = sid && !sid->empty();
    // A sum over no rows is null in SQL, so coalesce turns it into 0.
    CV_TRY(chunk_bytes, conn.query_int("SELECT coalesce(sum(length(text) + length(embedding)), 0) FROM chunks"));
    e.documents_bytes = static_cast<std::uint64_t>(chunk_bytes);
    std::error_code ec;
    {
      CV_TRY(st, conn.prepare("SELECT id, kind FROM documents"));
      for (;;) {
        CV_TRY(has, st.step());
        if (!has) break;
        auto id = st.row().opt_text(0);
        auto kind = st.row().opt_text(1);
        // Each value is checked twice: once for a failed read and once for a null column. Either
        // way the row is skipped.
        if (!id || !kind || !*id || !*kind) continue;
        auto ext = document_file_extension(**kind);
        if (!ext) continue;
        auto stored = path_inside(dirs.documents, **id + "." + *ext);
        // Unlike in the export, a name that path_inside refuses only skips this document.
        if (!stored) continue;
        auto size = std::filesystem::file_size(*stored, ec);
        if (!ec) e.documents_bytes += size;
      }
    }
    CV_TRY(st, conn.prepare("SELECT recording_path FROM calls WHERE recording_path IS NOT NULL"));
    for (;;) {
      CV_TRY(has, st.step());
      if (!has) break;
      auto p = st.row().opt_text(0);
      // The same folder check as in the export, so a recording outside the recordings folder isn't
      // counted.
      if (!p || !*p || !path_within(dirs.recordings, **p)) continue;
      auto size = std::filesystem::file_size(std::filesystem::path(**p), ec);
      if (ec) continue;
      e.recordings += 1;
      e.recordings_bytes += size;
    }
    return e;
  });
}

// Adds what the database doesn't hold to table_counts. If the vault can't be listed, its two
// fields keep their initial values and the estimate is still returned.
Result<StorageEstimate> bundle_estimate(db::DbLock& db, const SecretVault& vault, const DataDirs& dirs) {
  CV_TRY(e, table_counts(db, dirs));
  if (auto keys = secret_keys_list(vault)) {
    // Looked up before the list is moved into the call below, which drops the ChatGPT keys from
    // the count.
    e.chatgpt_connected = std::find(keys->begin(), keys->end(), "provider:chatgpt") != keys->end();
    e.secrets = static_cast<std::uint32_t>(chatgpt_secret_keys_drop(std::move(*keys)).size());
  }
  for (const auto& m : local_models::local_models_installed_list(dirs.models)) e.local_models.push_back(m.name);
  return e;
}

}  // namespace corvane::transfer
