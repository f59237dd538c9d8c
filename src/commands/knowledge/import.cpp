/*
 * Brings new documents into the knowledge base: one created from given text, one from a web
 * address, or a batch of files from disk. The file import works in two passes. The first examines
 * every path and stops at the first bad one, before anything is stored. The second inserts a
 * record for each file, copies the file into the documents folder and queues it. A file that is
 * too large or can't be copied keeps its record, marked with the error, and the batch goes on.
 */
#include "commands/knowledge/import.hpp"

#include <filesystem>

#include "base/private_files.hpp"
#include "db/access.hpp"
#include "db/documents.hpp"
#include "db/lock.hpp"
#include "app/knowledge_service.hpp"
#include "knowledge/doc_steps.hpp"
#include "knowledge/service.hpp"
#include "knowledge/steps.hpp"
#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/commands/command_table.hpp"
#include "local_models/jobs.hpp"
#include "runtime/runtime.hpp"

namespace corvane::knowledge {

namespace texts {
CORVANE_TEXT(kChooseFile, "knowledge.choose_file", "Alege cel puțin un fișier.", "Choose at least one file.",
             "Scegli almeno un file.", "Elige al menos un archivo.");
CORVANE_TEXT(kUnsupportedType, "knowledge.unsupported_type",
             "„{}” are un tip nesuportat. Acceptăm PDF, DOCX, TXT, CSV și Markdown.",
             "“{}” has an unsupported type. We accept PDF, DOCX, TXT, CSV and Markdown.",
             "«{}» ha un tipo non supportato. Accettiamo PDF, DOCX, TXT, CSV e Markdown.",
             "«{}» tiene un tipo no admitido. Aceptamos PDF, DOCX, TXT, CSV y Markdown.");
CORVANE_TEXT(kFileSubject, "knowledge.file_subject", "Fișierul „{}”", "The file “{}”", "Il file «{}»",
             "El archivo «{}»");
CORVANE_TEXT(kNotAFile, "knowledge.not_a_file", "„{}” nu este un fișier.", "“{}” isn't a file.", "«{}» non è un file.",
             "«{}» no es un archivo.");
// The first number is the file's size and the second the limit; every translation has to keep the
// order in which `cmd_doc_add_files` passes them.
CORVANE_TEXT(kFileTooLarge, "knowledge.file_too_large", "Fișierul are {} MB; limita este {} MB.",
             "The file is {} MB; the limit is {} MB.", "Il file è di {} MB; il limite è {} MB.",
             "El archivo ocupa {} MB; el límite es {} MB.");
CORVANE_TEXT(kCopyFailed, "knowledge.copy_failed", "Fișierul nu a putut fi copiat: {}",
             "The file couldn't be copied: {}", "Impossibile copiare il file: {}",
             "No se ha podido copiar el archivo: {}");
CORVANE_TEXT(kServiceMissing, "knowledge.service_missing", "baza de cunoștințe nu este pornită",
             "the knowledge base isn't running", "la base di conoscenza non è avviata",
             "la base de conocimiento no está iniciada");
}  // namespace texts

namespace {

using commands::AsyncCommandRegistration;
using commands::CommandRegistration;
template <class T>
using Async = boost::asio::awaitable<T>;

// Turns a missing service into an error, so a caller that gets a value can dereference it without
// a test.
Result<std::shared_ptr<KnowledgeService>> service_of(const App& app) {
  auto svc = knowledge_service(app);
  if (!svc) return app_error_with_message(codes::internal, i18n::tr(texts::kServiceMissing));
  return svc;
}

// What `examine` learned about one path, kept so that the second pass needn't look at the source
// again before copying it.
struct FileToImport {
  std::filesystem::path path;
  std::string name;
  DocKind kind = DocKind::txt;
  std::uint64_t size = 0;
};

Result<FileToImport> examine(const std::string& given) {
  FileToImport file;
  file.path = std::filesystem::path(given);
  file.name = file.path.filename().string();
  // A path that ends in a separator has no file name, so the messages fall back on the path as
  // given.
  if (file.name.empty()) file.name = given;
  // The extension is judged before the disk is touched, so an unsupported type is reported as such
  // even if the file doesn't exist.
  auto kind = doc_kind_from_extension(file.path);
  if (!kind) return app_error_with_message(codes::invalid_input, i18n::tr(texts::kUnsupportedType, file.name));
  file.kind = *kind;
  std::error_code ec;
  // Follows symbolic links, so a link to a regular file passes. The error code form reports a
  // failure without throwing.
  const auto status = std::filesystem::status(file.path, ec);
  if (ec || !std::filesystem::exists(status)) return app_error_not_found(i18n::tr(texts::kFileSubject, file.name));
  // An extension proves nothing about the entry: a folder called "notes.txt" gets past the type
  // test and is stopped here.
  if (!std::filesystem::is_regular_file(status))
    return app_error_with_message(codes::invalid_input, i18n::tr(texts::kNotAFile, file.name));
  // The file can vanish after the status was read, so a failure here also answers not found.
  file.size = std::filesystem::file_size(file.path, ec);
  if (ec) return app_error_not_found(i18n::tr(texts::kFileSubject, file.name));
  return file;
}

Result<KnowledgeDocument> cmd_doc_create(const App& app, std::string name, std::optional<std::string> folder_id,
                                         std::optional<std::string> content) {
  CV_TRY(svc, service_of(app));
  // Absent content is treated like an empty text, which gives an empty document.
  return doc_create_step(*svc, name, folder_id, content.value_or(""));
}

Result<KnowledgeDocument> cmd_doc_add_url(const App& app, std::string url, std::optional<std::string> folder_id) {
  CV_TRY(svc, service_of(app));
  return doc_add_url_step(*svc, url, folder_id);
}

Async<Result<std::vector<KnowledgeDocument>>> cmd_doc_add_files(App app, runtime::Runtime& rt,
                                                                std::vector<std::string> paths,
                                                                std::optional<std::string> folder_id) {
  auto service = service_of(app);
  if (!service) co_return service.error();
  std::shared_ptr<KnowledgeService> svc = std::move(service).value();
  // The folder is tested before the list of paths, so an unusable folder is the error reported
  // even when no file was chosen.
  if (folder_id) {
    if (Status usable = knowledge_folder_check_usable(*svc, *folder_id); !usable) co_return usable.error();
  }
  if (paths.empty()) co_return app_error_with_message(codes::invalid_input, i18n::tr(texts::kChooseFile));
  std::vector<FileToImport> files;
  for (const auto& given : paths) {
    auto file = examine(given);
    if (!file) co_return file.error();
    files.push_back(std::move(file).value());
  }
  std::error_code ec;
  // Made only once the whole batch has passed, so a refused request creates no folder; the copies
  // below need it in place.
  ec = private_folders_create(svc->documents);
  if (ec) co_return app_error_from_io(ec);

  std::vector<KnowledgeDocument> answer;
  for (const auto& file : files) {
    // The record comes before the copy because the target path is worked out from it. It also
    // stores the path the file came from.
    auto inserted = db::with_db(*svc->db, [&](db::Connection& conn) {
      return db::document_insert(conn, file.name, file.kind, file.path.string(), std::int64_t(file.size), folder_id);
    });
    if (!inserted) co_return inserted.error();
    const KnowledgeDocument doc = std::move(inserted).value();
    // A file of exactly the limit is still accepted. The shift by 20 turns bytes into whole
    // megabytes for the message: 10485760 would show as 10.
    if (file.size > kImportFileMaxBytes) {
      doc_mark_error_step(*svc, doc.id,
                          i18n::tr(texts::kFileTooLarge, format_megabytes(file.size), kImportFileMaxBytes >> 20),
                          std::nullopt);
    } else {
      auto target = document_file_path(svc->documents, doc);
      if (!target) co_return target.error();
      // The copy is awaited on the blocking pool so that a large file doesn't hold up this
      // coroutine's thread. The closure owns both paths, and the next file starts only when this
      // copy has ended.
      Status copied = co_await local_models::run_blocking(rt, [source = file.path, target = *target]() -> Status {
        std::error_code copy_ec;
        // A file already at the target is replaced instead of failing the copy.
        std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, copy_ec);
        if (!copy_ec) copy_ec = private_mode_set(target);  // the copy took the source's rights
        // The system's own words: the copy-failure text already says what failed.
        if (copy_ec) return app_error_with_message(codes::io, copy_ec.message());
        return {};
      });
      if (!copied) {
        doc_mark_error_step(*svc, doc.id, i18n::tr(texts::kCopyFailed, copied.error().message), std::nullopt);
      } else {
        // Queued only once the copy is complete and its rights are set; documents marked with an
        // error above are never queued here.
        knowledge_enqueue(*svc, doc.id);
      }
    }
    // `doc` was taken at the insert, before it was marked or queued. Reading it again puts its
    // current state in the answer, which follows the order of `paths`.
    auto reread = db::db_document_get(*svc->db, doc.id);
    if (!reread) co_return reread.error();
    answer.push_back(std::move(reread).value());
  }
  // One event for the whole batch, with no single document named.
  knowledge_emit_documents_changed(*svc, std::nullopt);
  co_return answer;
}

const CommandRegistration reg_create{"doc_create", &cmd_doc_create};
const CommandRegistration reg_add_url{"doc_add_url", &cmd_doc_add_url};
const AsyncCommandRegistration reg_add_files{"doc_add_files", &cmd_doc_add_files};

}  // namespace
}  // namespace corvane::knowledge
