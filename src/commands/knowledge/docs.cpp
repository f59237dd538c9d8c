/*
 * Serves the document commands, together with the steps that read a document's text and convert it
 * to Markdown. A command first gets the knowledge service or the application state, answers with
 * an error when that is absent, and then passes the work to the database or to a step function.
 * `doc_content` and `doc_convert` both rely on `doc_page_text`, which joins stored chunks for a
 * web page and extracted pages for a file. Those two are coroutines because the extraction is
 * awaited; the rest are plain functions.
 */
#include "commands/knowledge/docs.hpp"

#include <filesystem>

#include "db/access.hpp"
#include "db/doc_versions.hpp"
#include "db/documents.hpp"
#include "db/lock.hpp"
#include "db/transaction.hpp"
#include "app/knowledge_service.hpp"
#include "knowledge/doc_steps.hpp"
#include "knowledge/indexer.hpp"
#include "knowledge/service.hpp"
#include "knowledge/steps.hpp"
#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/commands/command_table.hpp"
#include "app/events.hpp"
#include "models/results/knowledge_results.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"

namespace corvane::knowledge {

namespace texts {
CORVANE_TEXT(kPageNotIndexed, "knowledge.page_not_indexed", "Pagina nu a fost indexată încă; textul ei nu e disponibil.",
             "The page hasn't been indexed yet; its text isn't available.",
             "La pagina non è ancora stata indicizzata; il suo testo non è disponibile.",
             "La página aún no se ha indexado; su texto no está disponible.");
CORVANE_TEXT(kFileCopySubject, "knowledge.file_copy_subject", "Copia fișierului", "The file copy", "La copia del file",
             "La copia del archivo");
CORVANE_TEXT(kAlreadyEditable, "knowledge.already_editable", "Documentul este deja editabil.",
             "The document is already editable.", "Il documento è già modificabile.", "El documento ya es editable.");
CORVANE_TEXT(kNoText, "knowledge.no_text", "Documentul nu conține text.", "The document has no text.",
             "Il documento non contiene testo.", "El documento no contiene texto.");
// Defined in import.cpp, so both sources use the same words when the knowledge base isn't there.
extern const i18n::Text kServiceMissing;
}  // namespace texts

namespace {

constexpr std::string_view kPageSeparator = "\n\n";

template <class T>
using Async = boost::asio::awaitable<T>;

AppError invalid(const i18n::Text& t) { return app_error_with_message(codes::invalid_input, i18n::tr(t)); }

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The last component of a path-like name, split at "/" and "\" alike, and
// the name itself when it has none ("", "..").
std::string file_stem_of(std::string_view name) {
  // For "docs/a.b.c/" the trailing "/" goes first, `start` then walks back to 5, `last` is "a.b.c"
  // and the result is "a.b".
  std::string_view rest = name;
  while (!rest.empty() && is_separator(rest.back())) rest.remove_suffix(1);
  std::size_t start = rest.size();
  while (start > 0 && !is_separator(rest[start - 1])) --start;
  const std::string_view last = rest.substr(start);
  if (last.empty() || last == "." || last == "..") return std::string(name);
  const std::size_t dot = last.rfind('.');
  // ".profile" keeps its only dot; "a.b.c" loses ".c".
  if (dot == std::string_view::npos || dot == 0) return std::string(last);
  return std::string(last.substr(0, dot));
}


}  // namespace

// The service and the record come in by value, so both stay alive in the coroutine frame while the
// extraction is awaited.
Async<Result<std::string>> doc_page_text(std::shared_ptr<KnowledgeService> svc, KnowledgeDocument doc) {
  if (doc.kind == DocKind::url) {
    auto chunks = db::with_db(*svc->db, [&](db::Connection& conn) {
      return db::chunks_of_live_documents(conn, std::vector<std::string>{doc.id});
    });
    if (!chunks) co_return chunks.error();
    if (chunks->empty()) co_return invalid(texts::kPageNotIndexed);
    std::size_t total = 0;
    // An upper bound, so that the text is allocated once: three chunks of 10 bytes reserve 36 and
    // use 34, as the last one has no separator after it.
    for (const auto& c : chunks.value()) total += c.text.size() + kPageSeparator.size();
    std::string text;
    text.reserve(total);
    // A flag instead of `text.empty()`: chunks are neither trimmed nor dropped here, so an empty
    // first chunk is still followed by a separator.
    bool first = true;
    for (const auto& c : chunks.value()) {
      if (!first) text += kPageSeparator;
      first = false;
      text += c.text;
    }
    co_return text;
  }
  auto path = document_file_path(svc->documents, doc);
  if (!path) co_return path.error();
  std::error_code ec;
  // Looked at before the extraction, so that a lost copy gives a not-found error that names the
  // file copy.
  const auto status = std::filesystem::status(*path, ec);
  if (ec || !std::filesystem::exists(status)) co_return app_error_not_found(i18n::tr(texts::kFileCopySubject));
  auto pages = co_await extract_file_text(*svc, doc);
  if (!pages) co_return pages.error();
  std::string text;
  for (const auto& page : pages.value()) {
    // `trimmed` is a view into `page.text` and holds only while `pages` lives. The pages " a ", ""
    // and "b" give "a", a blank line and "b". If every page is blank the result is an empty string
    // and no error, so a caller that needs text must test for it.
    const std::string_view trimmed = util::trim(page.text);
    if (trimmed.empty()) continue;
    if (!text.empty()) text += kPageSeparator;
    text += trimmed;
  }
  co_return text;
}

std::string doc_convert_base_name(const KnowledgeDocument& doc) {
  if (doc.kind != DocKind::url) return file_stem_of(doc.name);
  // Path and dots are kept, since a page's address has no extension to lose: "host/docs/v1.2/"
  // becomes "host/docs/v1.2".
  std::string_view name = doc.name;
  while (name.starts_with("https://")) name.remove_prefix(8);
  while (name.starts_with("http://")) name.remove_prefix(7);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  return std::string(name);
}

Async<Result<KnowledgeDocument>> doc_convert_step(std::shared_ptr<KnowledgeService> svc, std::string doc_id) {
  auto source = db::db_document_get(*svc->db, doc_id);
  if (!source) co_return source.error();
  const KnowledgeDocument from = std::move(source).value();
  // Markdown is refused first, before any text is read, because such a document can already be
  // edited in place.
  if (from.kind == DocKind::md) co_return invalid(texts::kAlreadyEditable);
  auto text = co_await doc_page_text(svc, from);
  if (!text) co_return text.error();
  // Text made only of blanks counts as none. The test comes before `doc_create_step`, so a
  // document without text leaves no empty copy behind.
  if (util::trim(text.value()).empty()) co_return invalid(texts::kNoText);
  auto made = doc_create_step(*svc, doc_convert_base_name(from), from.folder_id, text.value());
  if (!made) co_return made.error();
  const std::string new_id = made->id;
  // The new record has only its name, folder and text so far. The other fields are copied in one
  // transaction, so they arrive together or not at all.
  Status copied = db::with_transaction(*svc->db, [&](db::Connection& conn) {
    return db::knowledge_doc_copy_meta(conn, from, new_id);
  });
  if (!copied) co_return copied.error();
  // Announced after the transaction has ended, so that a listener reading the document finds the
  // copied fields.
  knowledge_emit_documents_changed(*svc, new_id);
  // `made` dates from before the fields were copied, so the record is read again for the answer.
  co_return db::db_document_get(*svc->db, new_id);
}

namespace {

using commands::AsyncCommandRegistration;
using commands::CommandRegistration;
using commands::JsonText;

// For the commands that need only the database: they test the state and don't ask for the
// knowledge service.
AppError no_state() { return app_error_with_message(codes::internal, i18n::tr(texts::kServiceMissing)); }

Result<std::vector<KnowledgeDocument>> cmd_list(const App& app) {
  if (!app.state) return no_state();
  return db::db_documents_list(*app.state->db);
}

Async<Result<JsonText>> cmd_content(App app, runtime::Runtime&, std::string id) {
  auto service = knowledge_service_required(app);
  if (!service) co_return service.error();
  auto svc = std::move(service).value();
  auto doc = db::db_document_get(*svc->db, id);
  if (!doc) co_return doc.error();
  DocContent content;
  content.doc = std::move(doc).value();
  // The kind is read from `content.doc` because `doc` has just been moved from. Markdown is read
  // directly; any other kind goes through `doc_page_text`, whose errors, such as a page not
  // indexed yet, fail the whole command.
  content.editable = content.doc.kind == DocKind::md;
  if (content.editable) {
    auto text = doc_read_text(*svc, content.doc);
    if (!text) co_return text.error();
    content.text = std::move(text).value();
  } else {
    auto text = co_await doc_page_text(svc, content.doc);
    if (!text) co_return text.error();
    content.text = std::move(text).value();
  }
  co_return JsonText{doc_content_write(std::move(content))};
}

Result<KnowledgeDocument> cmd_save(const App& app, std::string id, std::string content, bool manual) {
  CV_TRY(svc, knowledge_service_required(app));
  return doc_save_step(*svc, id, content, manual);
}

Async<Result<KnowledgeDocument>> cmd_convert(App app, runtime::Runtime&, std::string id) {
  auto service = knowledge_service_required(app);
  // A coroutine can't use a plain return, so the error is checked and passed on by hand where the
  // plain commands use CV_TRY.
  if (!service) co_return service.error();
  auto made = co_await doc_convert_step(std::move(service).value(), std::move(id));
  if (!made) co_return made.error();
  // The copy also takes over the agents' rules on the source, so agent data is announced as
  // changed too, and only after a conversion that succeeded.
  events_emit_data_changed(app, DataEntity::agents, std::nullopt);
  co_return made;
}

Result<KnowledgeDocument> cmd_reindex(const App& app, std::string id) {
  CV_TRY(svc, knowledge_service_required(app));
  return doc_reindex_step(*svc, id);
}

Result<std::vector<DocVersion>> cmd_versions(const App& app, std::string id) {
  if (!app.state) return no_state();
  return db::with_db(*app.state->db, [&](db::Connection& conn) { return db::doc_versions_list(conn, id); });
}

Result<std::string> cmd_version_content(const App& app, std::string version_id) {
  if (!app.state) return no_state();
  CV_TRY(version, db::with_db(*app.state->db, [&](db::Connection& conn) { return db::doc_version_get(conn, version_id); }));
  return std::move(version.content);
}

Result<KnowledgeDocument> cmd_version_restore(const App& app, std::string version_id) {
  CV_TRY(svc, knowledge_service_required(app));
  return doc_version_restore_step(*svc, version_id);
}

// These objects register the commands while the program's static objects are set up. A body that
// is a coroutine needs the Async form.
const CommandRegistration reg_list{"doc_list", &cmd_list};
const AsyncCommandRegistration reg_content{"doc_content", &cmd_content};
const CommandRegistration reg_save{"doc_save", &cmd_save};
const AsyncCommandRegistration reg_convert{"doc_convert", &cmd_convert};
const CommandRegistration reg_reindex{"doc_reindex", &cmd_reindex};
const CommandRegistration reg_versions{"doc_versions", &cmd_versions};
const CommandRegistration reg_version_content{"doc_version_content", &cmd_version_content};
const CommandRegistration reg_version_restore{"doc_version_restore", &cmd_version_restore};

}  // namespace
}  // namespace corvane::knowledge
