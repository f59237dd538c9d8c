/*
 * Applies an unpacked transfer bundle to this computer so that it ends either fully imported or as
 * it was. After taking the folder's import lock it makes a safety copy, notes what exists and
 * writes a marker to disk; then it merges the secrets, commits the tables in one transaction,
 * moves files and collects reminders for the user. The commit is the turning point: a failure
 * before it is undone, and one after it leaves the import to be completed. File problems after the
 * commit become to-dos, not errors. The checkpoint is called by name after each stage.
 */
#include "transfer/apply.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "db/module_keys.hpp"
#include "db/settings.hpp"
#include "db/transaction.hpp"
#include "base/log.hpp"
#include "base/path_inside.hpp"
#include "mcp/registry.hpp"
#include "local_models/catalog.hpp"
#include "local_models/runtime.hpp"
#include "secrets/vault.hpp"
#include "transfer/bundle/checks.hpp"
#include "transfer/bundle/import.hpp"
#include "transfer/bundle/lookups.hpp"
#include "transfer/bundle/plan.hpp"
#include "transfer/import.hpp"
#include "transfer/commands_export.hpp"
#include "transfer/import_marker.hpp"
#include "transfer/import_recovery.hpp"
#include "util/owner_lock.hpp"
#include "transfer/vault_undo.hpp"
#include "util/text.hpp"

namespace corvane::transfer {

namespace texts {
// Each language must keep the same placeholders in the same order, here the file name and then the
// reason, since the arguments are filled in by position.
CORVANE_TEXT(kTodoFileNotRestored, "transfer.todo.file_not_restored",
             "Fișierul „{}” nu a putut fi pus la loc ({}); adaugă-l din nou în Cunoștințe.",
             "The file “{}” couldn't be restored ({}); add it again in Knowledge.",
             "Il file «{}» non è stato ripristinato ({}); aggiungilo di nuovo in Conoscenze.",
             "No se ha podido restaurar el archivo «{}» ({}); vuelve a añadirlo en Conocimiento.");
CORVANE_TEXT(kTodoDownloadModel, "transfer.todo.download_model", "Descarcă modelul local „{}” (Modele locale).",
             "Download the local model “{}” (Local models).", "Scarica il modello locale «{}» (Modelli locali).",
             "Descarga el modelo local «{}» (Modelos locales).");
CORVANE_TEXT(kTodoReimportModel, "transfer.todo.reimport_model",
             "Modelul „{}” fusese importat dintr-un fișier: importă-l din nou în Modele locale.",
             "The model “{}” had been imported from a file: import it again in Local models.",
             "Il modello «{}» era stato importato da un file: importalo di nuovo in Modelli locali.",
             "El modelo «{}» se había importado desde un archivo: vuelve a importarlo en Modelos locales.");
CORVANE_TEXT(kTodoEnterAgain, "transfer.todo.enter_again", "Introdu din nou: {}.", "Enter again: {}.",
             "Inserisci di nuovo: {}.", "Vuelve a introducir: {}.");
CORVANE_TEXT(kTodoReconnectChatgpt, "transfer.todo.reconnect_chatgpt",
             "Conectează din nou contul ChatGPT în Furnizori cloud (sesiunea nu se mută între calculatoare).",
             "Reconnect the ChatGPT account in Cloud providers (the session doesn't move between computers).",
             "Ricollega l'account ChatGPT in Fornitori cloud (la sessione non si sposta tra computer).",
             "Vuelve a conectar la cuenta de ChatGPT en Proveedores en la nube (la sesión no se traslada entre "
             "ordenadores).");
CORVANE_TEXT(kTodoTakesCalls, "transfer.todo.takes_calls",
             "Acest calculator preia apelurile. Pe celălalt calculator oprește „Preia apeluri”, ca apelurile să nu "
             "ajungă la amândouă.",
             "This computer takes the calls. On the other computer, turn off “Take calls” so calls don't reach both.",
             "Questo computer riceve le chiamate. Sull'altro computer disattiva «Ricevi chiamate», così le chiamate "
             "non arrivano a entrambi.",
             "Este ordenador recibe las llamadas. En el otro ordenador desactiva «Recibir llamadas», para que las "
             "llamadas no lleguen a ambos.");
CORVANE_TEXT(kTodoTakeCallsOff, "transfer.todo.take_calls_off",
             "„Preia apeluri” e oprit pe acest calculator: când vrei să răspundă el, pornește-l din indicatorul de "
             "stare (colțul din dreapta jos).",
             "“Take calls” is off on this computer: when you want it to answer, turn it on from the status indicator "
             "(bottom-right corner).",
             "«Ricevi chiamate» è disattivato su questo computer: quando vuoi che risponda, attivalo dall'indicatore "
             "di stato (angolo in basso a destra).",
             "«Recibir llamadas» está desactivado en este ordenador: cuando quieras que responda, actívalo desde el "
             "indicador de estado (esquina inferior derecha).");
}  // namespace texts

namespace {

constexpr std::string_view kLog = "transfer::bundle";

std::size_t table_size(const Bundle& b, std::string_view t) {
  auto it = b.tables.find(std::string(t));
  return it == b.tables.end() ? 0 : it->second.size();
}

// Something must follow the prefix: "documents/a.pdf" gives "a.pdf", while "documents/" alone
// gives none.
std::optional<std::string> after_prefix(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return std::nullopt;
  return std::string(name.substr(prefix.size()));
}

// Adds the ids to the local list of servers waiting for confirmation.
Status unconfirmed_add(db::Connection& conn, const std::vector<std::string>& ids) {
  // With nothing to add the setting isn't written at all.
  if (ids.empty()) return {};
  CV_TRY(stored, db::settings_get_private<std::vector<std::string>>(conn, db::keys::kMcpUnconfirmed));
  std::vector<std::string> list = stored.value_or(std::vector<std::string>{});
  for (const auto& id : ids) {
    // The check runs against the growing list, so an id already stored, or given twice, is kept
    // once and the earlier order stays.
    if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
  }
  return db::settings_set_private(conn, db::keys::kMcpUnconfirmed, list);
}

// The stored files of this computer's documents that a replace removes.
std::vector<std::string> documents_removed(const Bundle& b, const ExistingIds& before) {
  std::set<std::string> kept;
  auto it = b.tables.find("documents");
  if (it != b.tables.end()) {
    for (const auto& r : it->second) kept.insert(row_id_text(r));
  }
  std::vector<std::string> out;
  // Documents whose id is also in the bundle stay out of the list. With d1 and d2 here and only d2
  // in the bundle, just d1's file is named, as its id, a dot and the extension; kinds without a
  // file extension have no file to name.
  for (const auto& [id, kind] : before.documents) {
    if (kept.count(id)) continue;
    if (auto ext = document_file_extension(kind)) out.push_back(id + "." + *ext);
  }
  return out;
}

// Needs `secrets` to be present, which the caller checks. The kVaultBeforeKey entry is dropped, so
// a bundle that holds one can't bring it into this vault.
SecretMap secrets_carried(const Bundle& b) {
  SecretMap out = *b.secrets;
  out.erase(std::string(kVaultBeforeKey));
  return out;
}

void reminders(const Bundle& b, const SecretVault& vault, const DataDirs& dirs, const ImportOptions& options,
               std::vector<ImportTodo>& todo) {
  // Read after the merge, so keys that came with the bundle already count as present and aren't
  // asked for again.
  const auto keys = vault_key_set(vault);
  std::set<std::string> installed;
  for (const auto& m : local_models::local_models_installed_list(dirs.models)) installed.insert(m.id);
  for (const auto& m : b.local_models) {
    if (installed.count(m.id)) continue;
    // Only a model that wasn't imported from a file and is in this program's catalog gets a to-do
    // with its id; the rest are told to import the file again, with no id.
    if (!m.imported && local_models::local_catalog_find(m.id)) {
      todo.push_back(import_todo(ImportTodoKind::model, i18n::phrase(texts::kTodoDownloadModel, m.name), m.id));
    } else {
      todo.push_back(import_todo(ImportTodoKind::model, i18n::phrase(texts::kTodoReimportModel, m.name)));
    }
  }
  // A bundle without secrets still names the accounts that had some, and those this vault lacks
  // are listed. ChatGPT keys are left out because they get their own reminder below.
  if (!b.secrets) {
    for (const auto& key : chatgpt_secret_keys_drop(b.secret_accounts)) {
      if (keys.count(key)) continue;
      todo.push_back(import_todo(ImportTodoKind::key, i18n::phrase(texts::kTodoEnterAgain, secret_key_label(key, b))));
    }
  }
  // An agent that uses ChatGPT is reason enough for the reminder, even if the bundle doesn't say
  // the account was connected.
  const bool needs_chatgpt = b.chatgpt_connected || !agents_using_provider(b.tables, "chatgpt").empty();
  if (needs_chatgpt && !keys.count("provider:chatgpt")) {
    todo.push_back(import_todo(ImportTodoKind::chatgpt, i18n::phrase(texts::kTodoReconnectChatgpt)));
  }
  if (table_size(b, "numbers") + table_size(b, "sip_accounts") > 0) {
    todo.push_back(
        import_todo(ImportTodoKind::telephony, i18n::phrase(options.take_calls ? texts::kTodoTakesCalls : texts::kTodoTakeCallsOff)));
  }
  for (auto& words : import_check_phrases(b)) todo.push_back(import_todo(ImportTodoKind::check, std::move(words)));
}

}  // namespace

ImportTodo import_todo(ImportTodoKind kind, i18n::Phrase words, std::optional<std::string> model_id) {
  // The text is made before `words` is moved into the to-do; the phrase is kept beside it so that
  // import_todos_reword can make the text again.
  std::string text = i18n::phrase_text(words);
  return ImportTodo{kind, std::move(text), std::move(model_id), std::move(words)};
}

void import_todos_reword(std::vector<ImportTodo>& todo) {
  for (auto& t : todo) {
    // A to-do without a phrase keeps the text it has.
    if (t.words) t.text = i18n::phrase_text(*t.words);
  }
}

// Runs after the commit, so one file that can't be placed doesn't stop the others: it is logged
// and becomes a to-do that asks the user to add it again.
void carried_files_place(const std::vector<StagedFile>& files, const DataDirs& dirs, std::vector<ImportTodo>& todo) {
  for (const auto& f : files) {
    Result<std::filesystem::path> dest = std::filesystem::path();
    if (auto rest = after_prefix(f.name, "documents/")) {
      dest = path_inside(dirs.documents, *rest);
    } else if (auto rec = after_prefix(f.name, "recordings/")) {
      dest = path_inside(dirs.recordings, *rec);
    } else {
      // Staged files under any other prefix are left where they are, without a to-do.
      continue;
    }
    // A destination refused by path_inside and a failed move end up in the same status, so both
    // are reported the same way.
    Status st = dest ? file_move_or_copy(f.path, *dest) : Status(dest.error());
    if (!st) {
      log::warn(kLog, "import: {}: {}", f.name, st.error().message);
      todo.push_back(import_todo(ImportTodoKind::document, i18n::phrase(texts::kTodoFileNotRestored, f.name, st.error().message)));
    }
  }
}

// Moves the files of replaced documents into the backup's "documents" folder rather than deleting
// them. A name that can't be resolved on either side is logged and skipped.
void documents_set_aside(const std::vector<std::string>& names, const DataDirs& dirs,
                         const std::filesystem::path& backup) {
  for (const auto& name : names) {
    auto from = path_inside(dirs.documents, name);
    auto to = path_inside(backup / "documents", name);
    if (!from || !to) {
      // Picks the side that failed: when `from` is good the fault must be in `to`.
      log::warn(kLog, "import: {}", (from ? to : from).error().message);
      continue;
    }
    std::error_code ec;
    // A file that is already gone, or can't be looked up, is passed over.
    if (!std::filesystem::exists(*from, ec)) continue;
    (void)file_move_or_copy(*from, *to);
  }
}

namespace {

// The steps that change this computer, after the marker is on disk.
// `committed` turns true with the table transaction's commit.
Result<ApplyOutcome> apply_changes(AppState& state, const StagedBundle& staged, const ImportOptions& options,
                                   std::string_view token, const std::filesystem::path& backup, ExistingIds& before,
                                   const ImportMarker& marker, const ApplyCheckpoint& pass, bool& committed) {
  const Bundle& b = staged.bundle;
  const bool merging = b.secrets && !b.secrets->empty();
  if (merging) {
    SecretMap carried_secrets = secrets_carried(b);
    // The secrets go first because the transaction can't roll the vault back: the merge notes the
    // values from before, and the caller's settle step uses them if the tables then fail.
    Status merged = vault_merge_noting_before(state.vault, carried_secrets);
    for (auto& [key, value] : carried_secrets) {
      // This copy is wiped before the merge's result is checked, so a failed merge doesn't leave
      // it in memory. Unlike a plain memset, OPENSSL_cleanse isn't optimised away.
      if (!value.empty()) OPENSSL_cleanse(value.data(), value.size());
    }
    CV_CHECK(merged);
  }
  pass("vault");
  // The names of the files that came along, which the table import gets together with the rows.
  std::set<std::string> carried;
  for (const auto& f : staged.files) carried.insert(f.name);
  // The rows, the list of unconfirmed servers and the import's token commit together or not at
  // all.
  CV_CHECK(db::with_transaction(*state.db, [&](db::Connection& conn) -> Status {
    std::vector<std::string> unconfirmed;
    CV_CHECK(bundle_import_tables(conn, b, options, state.dirs.recordings, carried, &unconfirmed));
    CV_CHECK(unconfirmed_add(conn, unconfirmed));
    // The marker holds the same token, so finding it in the database shows that this import's
    // tables were committed, even after the program stopped halfway.
    CV_CHECK(db::settings_set_private(conn, kLastImportSetting, std::string(token)));
    pass("tables");
    return {};
  }));
  // Set before the next checkpoint, which may throw: the caller reads it to choose between
  // completing the import and undoing it.
  committed = true;
  pass("commit");
  ApplyOutcome out;
  // Files move only now because a rollback couldn't bring them back.
  carried_files_place(staged.files, state.dirs, out.result.todo);
  pass("files");
  documents_set_aside(marker.documents_aside, state.dirs, backup);
  pass("aside");
  reminders(b, state.vault, state.dirs, options, out.result.todo);
  pass("reminders");
  // Finished: the merge stays and the marker goes. A failure here leaves the
  // marker for the next start, which finds the commit and completes again.
  Status kept = merging ? vault_merge_keep(state.vault) : Status{};
  if (kept) kept = import_marker_remove(state.dirs);
  // Only logged, since the tables are committed and the import counts as done.
  if (!kept) log::warn(kLog, "import: {}", kept.error().message);
  out.result.backup_dir = util::utf8_lossy(backup.string());
  out.result.counts = bundle_counts(b, staged.files);
  out.result.took_calls = options.take_calls;
  // The servers as they were before the import are moved out of `before`, which is why it comes in
  // as a non-const reference.
  out.mcp_before = std::move(before.mcp_servers);
  return out;
}

}  // namespace

Result<ApplyOutcome> bundle_import_apply(AppState& state, const StagedBundle& staged, const ImportOptions& options,
                                         std::string_view token, const ApplyCheckpoint& checkpoint) {
  // Wraps the checkpoint so that an empty one does nothing; calling an empty std::function would
  // throw.
  const ApplyCheckpoint pass = [&](std::string_view point) {
    if (checkpoint) checkpoint(point);
  };
  const Bundle& b = staged.bundle;
  // Held until the import has settled and its marker is gone: the start of
  // another program on this folder leaves the import alone meanwhile, and
  // an import started there is refused as busy.
  auto taken = owner_lock_take(state.dirs.root, kOwnerLockImport);
  // There are three outcomes: an I/O fault is returned as an error, no lock means another import
  // holds it, and otherwise `owner` holds it until this function returns. It is declared before
  // `mcp_rows_changed`, so it is released after that has run.
  if (!taken) return app_error_from_io(taken.fault().text);
  std::optional<OwnerLock> owner = std::move(taken).value();
  if (!owner) return transfer_busy_error();
  // The copy and the list of existing ids are both taken before anything changes, as neither could
  // be had afterwards.
  CV_TRY(backup, safety_copy_make(*state.db, state.dirs, std::time(nullptr)));
  pass("backup");
  CV_TRY(before, import_existing_ids(*state.db));
  // Only a replace sets documents aside; in the other mode the list is empty and no present file
  // is moved to the backup.
  ImportMarker marker{std::string(token), util::utf8_lossy(backup.string()), util::utf8_lossy(staged.folder.string()),
                      options.mode == ImportMode::replace ? documents_removed(b, before) : std::vector<std::string>{}};
  // Written before the first change, so a stop at any later point leaves a record for the next
  // start. If it can't be written, the import ends with nothing changed but the safety copy made.
  CV_CHECK(import_marker_write(state.dirs, marker));
  // From here on stored MCP servers may change (their secrets, then their
  // rows), on every way out: no session keeps the configuration read before.
  struct McpRowsChanged {
    AppState& state;
    ~McpRowsChanged() {
      if (state.mcp) mcp_server_rows_changed(*state.mcp);
    }
  } mcp_rows_changed{state};
  // Every way out, an error or an exception, ends the import at one of its
  // two ends before the marker goes: finished when the tables committed,
  // else the vault as it was (the transaction rolled the database back, and
  // no file moved before the commit). The database is not needed for that:
  // an exception inside the transaction leaves its lock unusable.
  bool committed = false;
  // The same test as in apply_changes, so import_settle knows whether this import touched the
  // vault.
  const bool merging = b.secrets && !b.secrets->empty();
  auto settle = [&] {
    // A failure to settle is only logged, so the caller still gets the error or exception that
    // ended the import.
    Status st = import_settle(state, marker, committed, merging);
    if (st) return;
    if (committed) {
      log::error(kLog, "import: {}", st.error().message);
    } else {
      log::error(kLog, "import: seiful nu a putut fi readus la starea dinainte: {}", st.error().message);
    }
  };
  try {
    pass("marker");
    auto out = apply_changes(state, staged, options, token, backup, before, marker, pass, committed);
    // An error result means the tables didn't commit, as nothing in apply_changes returns one
    // after that point; only an exception can arrive here with `committed` true. On success
    // apply_changes has already tried to close the import itself.
    if (!out) settle();
    return out;
  } catch (...) {
    settle();
    throw;
  }
}

}  // namespace corvane::transfer
