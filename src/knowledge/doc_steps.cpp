/*
 * Carries out the changes users make to knowledge documents, whose rows live in the database and
 * whose content lives in files named after the row's id. The steps share one order: check the
 * request, change the row and file, then queue the document for indexing and announce the change.
 * Queueing comes last because the indexing pass may start at once and must find the new state.
 * Restoring a version goes through the ordinary save, so both follow the same rules.
 */
#include "knowledge/doc_steps.hpp"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "base/private_files.hpp"
#include "db/access.hpp"
#include "db/doc_versions.hpp"
#include "db/documents.hpp"
#include "db/knowledge.hpp"
#include "db/lock.hpp"
#include "knowledge/decode.hpp"
#include "knowledge/service.hpp"
#include "knowledge/steps.hpp"
#include "base/path_inside.hpp"
#include "util/datetime.hpp"
#include "util/text.hpp"

namespace corvane::knowledge {

namespace texts {
CORVANE_TEXT(kAddressScheme, "knowledge.address_scheme", "Adresa trebuie să înceapă cu http:// sau https://.",
             "The address must start with http:// or https://.", "L'indirizzo deve iniziare con http:// o https://.",
             "La dirección debe empezar por http:// o https://.");
CORVANE_TEXT(kReindexInTrash, "knowledge.reindex_in_trash", "Documentul e în Coș. Restaurează-l întâi.",
             "The document is in the Trash. Restore it first.", "Il documento è nel Cestino. Prima ripristinalo.",
             "El documento está en la Papelera. Restáuralo primero.");
CORVANE_TEXT(kEditInTrash, "knowledge.edit_in_trash", "Documentul e în Coș. Restaurează-l ca să-l poți edita.",
             "The document is in the Trash. Restore it to edit it.",
             "Il documento è nel Cestino. Ripristinalo per poterlo modificare.",
             "El documento está en la Papelera. Restáuralo para poder editarlo.");
CORVANE_TEXT(kOnlyMarkdown, "knowledge.only_markdown",
             "Doar documentele Markdown se pot edita. Folosește „Transformă în document editabil”.",
             "Only Markdown documents can be edited. Use “Convert to editable document”.",
             "Si possono modificare solo i documenti Markdown. Usa «Trasforma in documento modificabile».",
             "Solo se pueden editar los documentos Markdown. Usa «Convertir en documento editable».");
// The limit is written into each translation by hand and has to change together with
// kMarkdownMaxBytes.
CORVANE_TEXT(kDocTooLarge, "knowledge.doc_too_large", "Documentul este prea mare (peste 5 MB).",
             "The document is too large (over 5 MB).", "Il documento è troppo grande (oltre 5 MB).",
             "El documento es demasiado grande (más de 5 MB).");
CORVANE_TEXT(kNewDocument, "knowledge.new_document", "Document nou", "New document", "Nuovo documento",
             "Nuevo documento");
}  // namespace texts

namespace {

// The stored name depends on the kind alone, so an imported .tsv or .markdown file has its path
// under .csv or .md. Changing an extension here would make existing files unfindable.
std::string_view extension_of(DocKind kind) {
  switch (kind) {
    case DocKind::pdf: return "pdf";
    case DocKind::docx: return "docx";
    case DocKind::txt: return "txt";
    case DocKind::csv: return "csv";
    case DocKind::md: return "md";
    case DocKind::url: return "html";
  }
  return "txt";
}

bool address_ok(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  return !rest.empty() && rest.front() != '/' && !util::contains_white_space(rest);
}

AppError invalid(const i18n::Text& t) { return app_error_with_message(codes::invalid_input, i18n::tr(t)); }

// No folder is a valid choice and passes. The steps call this before inserting, so a refused
// folder leaves no row behind.
Status check_folder(KnowledgeService& svc, const std::optional<std::string>& folder_id) {
  if (!folder_id) return {};
  return knowledge_folder_check_usable(svc, *folder_id);
}

}  // namespace

Result<std::filesystem::path> document_file_path(const std::filesystem::path& documents, const KnowledgeDocument& doc) {
  return path_inside(documents, doc.id + "." + std::string(extension_of(doc.kind)));
}

std::optional<DocKind> doc_kind_from_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (ext.empty()) return std::nullopt;
  // The extension includes its dot. A name ending in a bare dot leaves an empty string here, which
  // matches no kind.
  ext.erase(0, 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (ext == "pdf") return DocKind::pdf;
  if (ext == "docx") return DocKind::docx;
  if (ext == "txt" || ext == "text") return DocKind::txt;
  if (ext == "csv" || ext == "tsv") return DocKind::csv;
  if (ext == "md" || ext == "markdown") return DocKind::md;
  return std::nullopt;
}

std::string format_megabytes(std::uint64_t bytes) {
  // Tenths rounded half up, counted in integers so 50.05 never rounds down.
  const std::uint64_t tenths = (bytes * 10 + (1u << 19)) >> 20;
  // 1,572,864 bytes times ten, plus half of 2^20, shifted right by 20 gives 15 tenths, printed as
  // "1,5".
  return fmt::format("{},{}", tenths / 10, tenths % 10);
}

std::string url_join(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(base) + "/" + std::string(path);
}

Status knowledge_folder_check_usable(KnowledgeService& svc, const std::string& folder_id) {
  return db::with_db(*svc.db, [&](db::Connection& conn) -> Status {
    // On an error this returns from the lambda, and the outer call hands that status on. The
    // folder itself is not needed, only the fact that it could be fetched.
    CV_TRY(folder, db::knowledge_folder_live(conn, folder_id));
    (void)folder;
    return {};
  });
}

Result<std::string> doc_read_text(KnowledgeService& svc, const KnowledgeDocument& doc) {
  CV_TRY(path, document_file_path(svc.documents, doc));
  std::ifstream in(path, std::ios::binary);
  // A missing file reads as empty text, which lets a save treat the document as blank and write it
  // anew.
  if (!in) return std::string();
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::string();
  return decode_text_bytes(buf.str());
}

// The new text is written beside the old file and renamed over it, so a write that fails midway
// leaves the old content in place. The callers pass Markdown documents only, which the fixed
// "md.part" extension relies on.
Status doc_write_markdown(KnowledgeService& svc, const KnowledgeDocument& doc, std::string_view text) {
  CV_TRY(target, document_file_path(svc.documents, doc));
  std::error_code ec;
  ec = private_folders_create(svc.documents);
  if (ec) return app_error_from_io(ec);
  std::filesystem::path part = target;
  part.replace_extension("md.part");
  if (ec = private_file_prepare(part); ec) return app_error_from_io(ec);
  {
    // The enclosing block closes the stream before the rename; some platforms refuse to rename a
    // file that is still open.
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return app_error_from_io(std::error_code(errno ? errno : EIO, std::generic_category()));
    out.write(text.data(), std::streamsize(text.size()));
    // Pushes buffered text out now, so that a full disk shows in the test below and not in the
    // destructor, where the error would be lost.
    out.flush();
    if (!out) {
      out.close();
      std::filesystem::remove(part, ec);
      return app_error_from_io(std::error_code(EIO, std::generic_category()));
    }
  }
  std::filesystem::rename(part, target, ec);
  if (ec) {
    // A separate code, so that the clean-up can't overwrite the rename error that is returned.
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    return app_error_from_io(ec);
  }
  return {};
}

Result<KnowledgeDocument> doc_add_url_step(KnowledgeService& svc, std::string_view url,
                                           const std::optional<std::string>& folder_id) {
  CV_CHECK(check_folder(svc, folder_id));
  const std::string_view address = util::trim(url);
  if (!address_ok(address)) return invalid(texts::kAddressScheme);
  // The address also serves as the document's name, and the size stays empty because nothing has
  // been downloaded at this point.
  CV_TRY(doc, db::with_db(*svc.db, [&](db::Connection& conn) {
           return db::document_insert(conn, address, DocKind::url, address, std::nullopt, folder_id);
         }));
  knowledge_enqueue(svc, doc.id);
  knowledge_emit_documents_changed(svc, doc.id);
  return doc;
}

Result<KnowledgeDocument> doc_create_step(KnowledgeService& svc, std::string_view name,
                                          const std::optional<std::string>& folder_id, std::string_view content) {
  CV_CHECK(check_folder(svc, folder_id));
  std::string title(util::trim(name));
  if (title.empty()) title = i18n::tr(texts::kNewDocument);
  // Tested before the insert, so a refusal leaves no row. Exactly 5,242,880 bytes still pass.
  if (content.size() > kMarkdownMaxBytes) return invalid(texts::kDocTooLarge);
  CV_TRY(doc, db::with_db(*svc.db, [&](db::Connection& conn) {
           return db::document_insert(conn, title, DocKind::md, "", std::int64_t(content.size()), folder_id);
         }));
  // The row has to come first because its id names the file. If the write fails the row is removed
  // again, and the write error is reported whatever the removal gives.
  if (Status written = doc_write_markdown(svc, doc, content); !written) {
    (void)db::db_document_delete(*svc.db, doc.id);
    return written.error();
  }
  knowledge_enqueue(svc, doc.id);
  knowledge_emit_documents_changed(svc, doc.id);
  return doc;
}

Result<KnowledgeDocument> doc_save_step(KnowledgeService& svc, const std::string& doc_id, std::string_view content,
                                        bool manual) {
  // Held for the whole step: the text is read, compared, perhaps kept as a version and replaced,
  // and a second save in between could make the version or the comparison stale.
  std::lock_guard save(svc.save_mu);
  CV_TRY(doc, db::db_document_get(*svc.db, doc_id));
  if (doc.kind != DocKind::md) return invalid(texts::kOnlyMarkdown);
  if (doc.deleted_at) return invalid(texts::kEditInTrash);
  if (content.size() > kMarkdownMaxBytes) return invalid(texts::kDocTooLarge);
  CV_TRY(current, doc_read_text(svc, doc));
  const std::int64_t now = knowledge_now(svc);
  const bool blank_now = util::trim(current).empty();
  if (content != current) {
    CV_TRY(latest, db::with_db(*svc.db, [&](db::Connection& conn) { return db::doc_version_latest_at(conn, doc_id); }));
    // The version holds the text about to be replaced, never a blank one. Automatic saves keep one
    // only after the interval: with the latest at 1,000,000, a save at 1,500,000 adds none and one
    // at 1,600,000 does. A manual save doesn't wait.
    if (!blank_now && (manual || !latest || now - *latest >= kVersionInterval)) {
      CV_CHECK(db::with_db(*svc.db, [&](db::Connection& conn) { return db::doc_version_insert(conn, doc_id, current, now); }));
    }
    // Comes after the version insert, so if the old text can't be kept, the file is left
    // untouched. The save is counted only once the write has succeeded.
    CV_CHECK(doc_write_markdown(svc, doc, content));
    knowledge_save_count_bump(svc, doc_id);
    CV_CHECK(db::db_document_mark_changed(*svc.db, doc_id, std::int64_t(content.size()), now));
    // Read before it is queued: the answer is the saved row, not whatever
    // the indexing pass has made of it meanwhile.
    auto saved = db::db_document_get(*svc.db, doc_id);
    knowledge_enqueue(svc, doc_id);
    knowledge_emit_documents_changed(svc, doc_id);
    return saved;
  }
  // A manual save of unchanged text keeps that text itself as a version, unless the newest one
  // already equals it, so pressing save repeatedly adds nothing. The file is the same, so nothing
  // is queued for indexing.
  if (manual && !util::trim(content).empty()) {
    CV_TRY(newest, db::with_db(*svc.db, [&](db::Connection& conn) { return db::doc_version_latest_content(conn, doc_id); }));
    if (!newest || *newest != content) {
      CV_CHECK(db::with_db(*svc.db, [&](db::Connection& conn) { return db::doc_version_insert(conn, doc_id, content, now); }));
      knowledge_emit_documents_changed(svc, doc_id);
    }
  }
  return doc;
}

Result<KnowledgeDocument> doc_version_restore_step(KnowledgeService& svc, const std::string& version_id) {
  CV_TRY(version, db::with_db(*svc.db, [&](db::Connection& conn) { return db::doc_version_get(conn, version_id); }));
  // Saving as manual means that the text being replaced, unless blank or identical, becomes a
  // version first, so a restore can itself be undone. The Trash, kind and size checks of the save
  // apply here too.
  return doc_save_step(svc, version.doc_id, version.content, true);
}

Result<KnowledgeDocument> doc_reindex_step(KnowledgeService& svc, const std::string& doc_id) {
  CV_TRY(doc, db::db_document_get(*svc.db, doc_id));
  if (doc.deleted_at) return invalid(texts::kReindexInTrash);
  CV_CHECK(db::db_document_status_set_c(*svc.db, doc_id));
  // Sent before the document is queued, so this zero progress can't arrive after the progress of
  // the indexing pass it leads to. The row is also read back before queueing, to return the reset
  // state.
  knowledge_emit_progress(svc, doc_id, DocStatus::pending, 0.0f, 0, std::nullopt);
  auto reset = db::db_document_get(*svc.db, doc_id);
  knowledge_enqueue(svc, doc_id);
  knowledge_emit_documents_changed(svc, doc_id);
  return reset;
}

}  // namespace corvane::knowledge
