// The document steps: addresses, new Markdown documents, saves with their
// versions, restore and reindex, and the small helpers of the imports.
#include <gtest/gtest.h>

#include <fstream>

#include "db/access.hpp"
#include "knowledge/doc_steps.hpp"
#include "knowledge/steps.hpp"
#include "knowledge_indexing/service_fixture.hpp"

namespace corvane::knowledge::testing {
namespace {

// These tests call the steps directly instead of running commands by name, so they check typed
// results and error codes and not JSON.
class DocSteps : public ServiceTest {
 protected:
  // Keeps two failures apart: "<missing>" means there is no row, and "<refused>" means the row
  // exists but its text could not be read.
  std::string doc_text(const std::string& id) {
    auto doc = db::db_document_get(*db_, id);
    return doc.ok() ? doc_read_text(svc(), doc.value()).value_or(std::string("<refused>")) : "<missing>";
  }
  std::string versions(const std::string& id) {
    return q("SELECT count(*) FROM doc_versions WHERE doc_id = '" + id + "'");
  }
};

// Extensions match in any case and have longer forms: "Markdown" counts as md, "tsv" as csv and
// "text" as txt. An unknown extension, or none, gives no kind at all.
TEST(DocHelpers, KindsMegabytesAndJoins) {
  EXPECT_EQ(doc_kind_from_extension("/x/report.PDF"), DocKind::pdf);
  EXPECT_EQ(doc_kind_from_extension("notes.Markdown"), DocKind::md);
  EXPECT_EQ(doc_kind_from_extension("data.tsv"), DocKind::csv);
  EXPECT_EQ(doc_kind_from_extension("a.text"), DocKind::txt);
  EXPECT_EQ(doc_kind_from_extension("a.docx"), DocKind::docx);
  EXPECT_EQ(doc_kind_from_extension("archive.zip"), std::nullopt);
  EXPECT_EQ(doc_kind_from_extension("README"), std::nullopt);
  // A megabyte is 1'048'576 bytes, shown with one decimal and a comma. 52'428'800 is exactly 50,0
  // and one byte more rounds to the same text, while 1'572'864 gives 1,5.
  EXPECT_EQ(format_megabytes(52'428'800), "50,0");
  EXPECT_EQ(format_megabytes(52'428'801), "50,0");
  EXPECT_EQ(format_megabytes(1'572'864), "1,5");
  EXPECT_EQ(format_megabytes(0), "0,0");
  // All slashes where the two parts meet collapse into one, and one is added when neither part has
  // it.
  EXPECT_EQ(url_join("https://h/v1//", "//models"), "https://h/v1/models");
  EXPECT_EQ(url_join("https://h", "x"), "https://h/x");
  KnowledgeDocument d;
  d.id = "abc";
  d.kind = DocKind::url;
  // A page's copy has the extension html, not the name of its kind.
  EXPECT_EQ(document_file_path("/docs", d).value(), std::filesystem::path("/docs/abc.html"));
  d.kind = DocKind::csv;
  EXPECT_EQ(document_file_path("/docs", d).value(), std::filesystem::path("/docs/abc.csv"));
}

TEST_F(DocSteps, AddressesRefusedAndTrimmed) {
  const std::string refusal = "Adresa trebuie să înceapă cu http:// sau https://.";
  // The scheme must be in lower case and followed by a host, and no blank may appear inside, not
  // even a no-break space, which is the last case. That literal is split in two because the hex
  // escape would otherwise take in the letter "b" as another digit.
  for (const char* bad : {"https://", "http://", "ftp://x", "HTTPS://x.ro", "https:///x", "https://a b.ro",
                          "https://a\xC2\xA0" "b"}) {
    auto r = doc_add_url_step(svc(), bad, std::nullopt);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().code, codes::invalid_input);
    EXPECT_EQ(r.error().message, refusal) << bad;
  }
  // Blanks around the address are dropped before the checks. The trimmed address becomes both name
  // and source, and the size stays unset because nothing has been fetched yet.
  auto ok = doc_add_url_step(svc(), "  https://exemplu.ro/pagina  ", std::nullopt);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->name, "https://exemplu.ro/pagina");
  EXPECT_EQ(ok->source, "https://exemplu.ro/pagina");
  EXPECT_EQ(ok->kind, DocKind::url);
  EXPECT_FALSE(ok->size_bytes);
}

TEST_F(DocSteps, FolderChecksComeFirst) {
  sql("INSERT INTO knowledge_folders (id, name, created_at, updated_at, deleted_at) VALUES ('f', 'Vechi', 1, 1, 5)");
  auto trashed = doc_create_step(svc(), "x", std::string("f"), "text");
  ASSERT_FALSE(trashed.ok());
  EXPECT_EQ(trashed.error().message, "Folderul „Vechi” e în Coș.");
  // The address is bad as well, but the answer is about the missing folder, which proves the order
  // of the checks.
  auto missing = doc_add_url_step(svc(), "ftp://x", std::string("nope"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, codes::not_found);
  EXPECT_EQ(q("SELECT count(*) FROM documents"), "0");
}

TEST_F(DocSteps, CreateNamesSizesAndRefusesTooLarge) {
  auto made = doc_create_step(svc(), "  ", std::nullopt, "# Prețuri\n\nVopsitul costă 20 lei.");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->name, "Document nou");
  // The size counts bytes, not characters: the text has 33 characters, and "ț" and "ă" take two
  // bytes each in UTF-8, which makes 35.
  EXPECT_EQ(made->size_bytes, 35u);
  EXPECT_EQ(made->status, DocStatus::pending);
  EXPECT_EQ(doc_text(made->id), "# Prețuri\n\nVopsitul costă 20 lei.");
  // The temporary file used while writing must not remain beside the finished one.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "documents" / (made->id + ".md.part")));
  // Switches the interface language to English: the default name and the error message are chosen
  // when the step runs.
  ui_language_set(std::uint8_t{1});
  auto english = doc_create_step(svc(), "", std::nullopt, "");
  EXPECT_EQ(english->name, "New document");
  // The limit is inclusive: one byte over is refused, and the last line of the test accepts
  // exactly the limit.
  auto big = doc_create_step(svc(), "big", std::nullopt, std::string(kMarkdownMaxBytes + 1, 'a'));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message, "The document is too large (over 5 MB).");
  EXPECT_TRUE(doc_create_step(svc(), "edge", std::nullopt, std::string(kMarkdownMaxBytes, 'a')).ok());
}

TEST_F(DocSteps, CreateWhoseFileCantBeWrittenLeavesNoRow) {
  std::filesystem::create_directories(dir_.path());
  // An ordinary file takes the place of the documents folder, so the folder can't be created and
  // the write must fail. No row may stay behind, since it would point to a file that never
  // existed.
  std::ofstream(dir_.path() / "documents") << "a file where the folder should be";
  auto made = doc_create_step(svc(), "x", std::nullopt, "text");
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().code, codes::io);
  EXPECT_EQ(q("SELECT count(*) FROM documents"), "0");
}

TEST_F(DocSteps, SavesKeepVersionsByTheRules) {
  auto made = doc_create_step(svc(), "d", std::nullopt, "one");
  ASSERT_TRUE(made.ok());
  const std::string id = made->id;
  // No version yet: the text before the save becomes one; a second save
  // right after stores none (the newest is younger than ten minutes).
  ASSERT_TRUE(doc_save_step(svc(), id, "two", false).ok());
  EXPECT_EQ(versions(id), "1");
  auto saved = doc_save_step(svc(), id, "three", false);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(versions(id), "1");
  EXPECT_EQ(doc_text(id), "three");
  EXPECT_EQ(saved->size_bytes, 5u);
  // Both automatic saves changed the text, so the count is 2. It is still 2 after the manual saves
  // below, which write the same text again.
  EXPECT_EQ(knowledge_save_count(svc(), id), 2u);
  // Manual, same text: a version only when the newest differs.
  ASSERT_TRUE(doc_save_step(svc(), id, "three", true).ok());
  EXPECT_EQ(versions(id), "2");
  ASSERT_TRUE(doc_save_step(svc(), id, "three", true).ok());
  EXPECT_EQ(versions(id), "2");
  EXPECT_EQ(knowledge_save_count(svc(), id), 2u);
  // Restoring the first version makes it the text and keeps "three".
  const std::string oldest = q("SELECT id FROM doc_versions WHERE doc_id = '" + id + "' AND content = 'one'");
  auto restored = doc_version_restore_step(svc(), oldest);
  ASSERT_TRUE(restored.ok()) << restored.error().text();
  EXPECT_EQ(doc_text(id), "one");
  // The manual save's version of "three" and the one the restore kept.
  EXPECT_EQ(q("SELECT count(*) FROM doc_versions WHERE doc_id = '" + id + "' AND content = 'three'"), "2");
}

// The replaced text is only spaces, so it is not worth keeping: even a manual save, with no
// version stored yet, makes none.
TEST_F(DocSteps, BlankTextNeverBecomesAVersion) {
  auto made = doc_create_step(svc(), "d", std::nullopt, "  ");
  ASSERT_TRUE(doc_save_step(svc(), made->id, "new", true).ok());
  EXPECT_EQ(versions(made->id), "0");
}

TEST_F(DocSteps, SaveRefusalsInOrder) {
  // The row is inserted directly, with no file behind it, which is enough because the save is
  // refused before any file matters.
  auto pdf = db::with_db(*db_, [](db::Connection& c) {
    return db::document_insert(c, "a.pdf", DocKind::pdf, "/a.pdf", 1, std::nullopt);
  });
  sql("UPDATE documents SET deleted_at = 5 WHERE id = '" + pdf->id + "'");
  auto r = doc_save_step(svc(), pdf->id, "x", false);
  EXPECT_EQ(r.error().message, "Doar documentele Markdown se pot edita. Folosește „Transformă în document editabil”.");
  auto md = doc_create_step(svc(), "d", std::nullopt, "a");
  sql("UPDATE documents SET deleted_at = 5 WHERE id = '" + md->id + "'");
  EXPECT_EQ(doc_save_step(svc(), md->id, "x", false).error().message,
            "Documentul e în Coș. Restaurează-l ca să-l poți edita.");
  // Reindexing has its own wording for a trashed document, since the user is not trying to edit
  // it.
  EXPECT_EQ(doc_reindex_step(svc(), md->id).error().message, "Documentul e în Coș. Restaurează-l întâi.");
  EXPECT_EQ(doc_save_step(svc(), "nope", "x", false).error().code, codes::not_found);
}

TEST_F(DocSteps, ReindexGoesBackToPendingWithItsEvent) {
  auto made = doc_create_step(svc(), "d", std::nullopt, "");
  // Lets the pass started by the creation finish first, so that the reindex begins from a settled
  // document.
  wait_end(made->id);
  auto again = doc_reindex_step(svc(), made->id);
  ASSERT_TRUE(again.ok());
  bool pending_event = false;
  for (auto& p : progress_of(made->id)) pending_event |= p["status"] == "pending";
  EXPECT_TRUE(pending_event);
  // A document without text ends as "empty", which is a normal outcome of a pass and not an error.
  EXPECT_EQ(wait_end(made->id, 1)["status"], "empty");
}

}  // namespace
}  // namespace corvane::knowledge::testing
