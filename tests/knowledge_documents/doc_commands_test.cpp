// The document commands on an opened application: the list, content by
// kind, the save's refusals and size limit, the version rule on the
// service's clock, versions and their restore, the conversion and the
// reindex, with the events each sends.
#include <gtest/gtest.h>

#include <algorithm>

#include "json/value.hpp"
#include "commands/knowledge/docs.hpp"
#include "knowledge_documents/documents_fixture.hpp"

namespace corvane::knowledge::testing {
namespace {

// Times here are in milliseconds, so ten minutes is 10 * 60'000 = 600'000. The ten-minute version
// rule is tested to a single millisecond.
constexpr std::int64_t kMinute = 60'000;

// Adds shorthands over the fixture for saving, counting stored versions and naming the expected
// change event. Each save passes through the command table with JSON arguments, so argument
// parsing and error formatting are tested together with the save itself.
class DocCommands : public DocumentsTest {
 protected:
  // The arguments are built as a JSON value and then dumped, so newlines, tabs and quotes in the
  // content are escaped. Splicing the text into a literal, as the tests do with plain ids, would
  // break on such content.
  std::string save(const std::string& id, const std::string& content, bool manual) {
    json::Value args = json::Value::object();
    args["id"] = id;
    args["content"] = content;
    args["manual"] = manual;
    return run("doc_save", json::dump(args));
  }
  std::string versions(const std::string& id) {
    return q("SELECT count(*) FROM doc_versions WHERE doc_id = '" + id + "'");
  }
  // Has the exact form in which the fixture records an event: the name, one space, then the
  // payload. Tests compare whole strings, so a change in the payload's key order or spacing fails
  // them too.
  std::string changed(const std::string& id) {
    return R"(data:changed {"entity":"documents","id":")" + id + R"("})";
  }
};

// Sets just the two fields that the table below varies and leaves the rest at their defaults. No
// database row or file is involved.
KnowledgeDocument named(const std::string& name, DocKind kind) {
  KnowledgeDocument d;
  d.name = name;
  d.kind = kind;
  return d;
}

TEST(ConvertName, StemsAndAddresses) {
  const std::vector<std::tuple<std::string, DocKind, std::string>> cases = {
      {"Oferta.2024.pdf", DocKind::pdf, "Oferta.2024"},
      {".pdf", DocKind::pdf, ".pdf"},
      {"C:\\acte\\contract.docx", DocKind::docx, "contract"},
      {"dosar/lista.csv/", DocKind::csv, "lista"},
      {"fara_extensie", DocKind::txt, "fara_extensie"},
      {"a/..", DocKind::txt, "a/.."},
      {"", DocKind::txt, ""},
      {"https://x.ro/a/", DocKind::url, "x.ro/a"},
      {"https://http://x.ro//", DocKind::url, "x.ro"},
      {"http://x.ro", DocKind::url, "x.ro"},
  };
  for (const auto& [name, kind, base] : cases) EXPECT_EQ(doc_convert_base_name(named(name, kind)), base) << name;
}

// The fixture gives its rows a creation time from a counter, so the three rows have 1, 2 and 3,
// while their update and modification times are all 1. The live rows must therefore come back as
// 3, then 1, with the trashed row 2 left out.
TEST_F(DocCommands, ListShowsOnlyLiveDocumentsNewestFirst) {
  EXPECT_EQ(run("doc_list", "{}"), "[]");
  const std::string a = add_doc("a", "md", "x");
  add_doc("gone", "md", "y", 5);
  const std::string b = add_doc("b", "txt", "z");
  auto list = json::parse(run("doc_list", "{}")).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], b);
  EXPECT_EQ(list[1]["id"], a);
}

TEST_F(DocCommands, ContentByKind) {
  const std::string md = add_doc("m", "md", "text");
  // A Markdown document whose file is gone opens as empty and editable, so the user can still
  // write into it. The PDF further down has no file either, but gets an error, since it has
  // nothing to show.
  std::filesystem::remove(file_of(md, "md"));
  auto missing = json::parse(run("doc_content", R"({"id":")" + md + R"("})")).value();
  EXPECT_EQ(missing["doc"]["id"], md);
  EXPECT_EQ(missing["text"], "");
  EXPECT_EQ(missing["editable"], true);

  // Blank space around the whole text is trimmed, while the empty line inside it is kept. Plain
  // text can be viewed but not edited.
  const std::string txt = add_doc("t", "txt", "  Prețuri\n\nVopsit 20 lei  ");
  auto plain = json::parse(run("doc_content", R"({"id":")" + txt + R"("})")).value();
  EXPECT_EQ(plain["text"], "Prețuri\n\nVopsit 20 lei");
  EXPECT_EQ(plain["editable"], false);

  const std::string pdf = add_doc("p", "pdf", std::nullopt);
  EXPECT_EQ(run("doc_content", R"({"id":")" + pdf + R"("})"),
            R"({"code":"not_found","message":"Copia fișierului nu există."})");

  // A page still pending whose earlier pass left chunks shows them; in the
  // Trash it is not indexed.
  const std::string page = add_doc("https://x.ro", "url", std::nullopt);
  sql("UPDATE documents SET status = 'pending', chunk_count = 2 WHERE id = '" + page + "'");
  // The rows go in with index 1 before index 0, so the expected text proves that the chunks are
  // ordered by their index and not by insertion. They are joined by an empty line, and the spaces
  // inside " doi " survive.
  sql("INSERT INTO chunks (doc_id, idx, page, text, embedding) VALUES ('" + page + "', 1, NULL, ' doi ', x''), ('" +
      page + "', 0, NULL, 'unu', x'')");
  EXPECT_EQ(json::parse(run("doc_content", R"({"id":")" + page + R"("})")).value()["text"], "unu\n\n doi ");
  sql("UPDATE documents SET deleted_at = 5 WHERE id = '" + page + "'");
  EXPECT_EQ(run("doc_content", R"({"id":")" + page + R"("})"),
            R"({"code":"invalid_input","message":"Pagina nu a fost indexată încă; textul ei nu e disponibil."})");
  EXPECT_EQ(json::parse(run("doc_content", R"({"id":"nope"})")).value()["code"], "not_found");
}

// The kind is checked before the Trash: a trashed PDF still gets the message about Markdown, and
// the message about the Trash appears only for a Markdown document. The order matters because
// restoring the PDF would not make it editable.
TEST_F(DocCommands, SaveRefusalsAndTheSizeLimit) {
  const std::string only_md =
      R"({"code":"invalid_input","message":"Doar documentele Markdown se pot edita. Folosește „Transformă în document editabil”."})";
  const std::string pdf = add_doc("p", "pdf", "%PDF");
  EXPECT_EQ(save(pdf, "x", false), only_md);
  sql("UPDATE documents SET deleted_at = 5 WHERE id = '" + pdf + "'");
  EXPECT_EQ(save(pdf, "x", false), only_md);
  const std::string trashed = add_doc("t", "md", "a", 5);
  EXPECT_EQ(save(trashed, "x", false),
            R"({"code":"invalid_input","message":"Documentul e în Coș. Restaurează-l ca să-l poți edita."})");

  const std::string md = add_doc("m", "md", "before");
  // The limit is 5 * 1024 * 1024 = 5'242'880 bytes, and that size itself is allowed. One byte more
  // is refused before anything changes: the old file stays and no version is stored.
  EXPECT_EQ(save(md, std::string(5'242'881, 'a'), false),
            R"({"code":"invalid_input","message":"Documentul este prea mare (peste 5 MB)."})");
  EXPECT_EQ(read_file(file_of(md, "md")), "before");
  EXPECT_EQ(versions(md), "0");
  auto saved = json::parse(save(md, std::string(5'242'880, 'a'), false)).value();
  EXPECT_EQ(saved["size_bytes"], 5'242'880);
  EXPECT_EQ(saved["status"], "pending");
  // Equality with the test's clock shows that the save takes its time from the service and not
  // from the system.
  EXPECT_EQ(saved["modified_at"], now_);
  EXPECT_EQ(read_file(file_of(md, "md")).size(), 5'242'880u);
}

// The first save stores "t0" at the start time. The later automatic saves are measured from that
// version: at 4 minutes, 9 minutes and one millisecond short of 10 they add nothing, and at
// exactly 10 minutes a second version appears.
TEST_F(DocCommands, AutomaticSavesKeepAVersionEveryTenMinutes) {
  const std::string md = add_doc("m", "md", "t0");
  const std::int64_t start = now_;
  // No version yet: the text before the first save is kept.
  ASSERT_NE(save(md, "t1", false).find("\"id\""), std::string::npos);
  EXPECT_EQ(versions(md), "1");
  const std::vector<std::pair<std::int64_t, std::string>> steps = {
      {4 * kMinute, "1"}, {9 * kMinute, "1"}, {10 * kMinute - 1, "1"}, {10 * kMinute, "2"}};
  // Counting from 2 continues after "t1", so the four steps write "t2" to "t5". The step at minute
  // 10 writes "t5" over "t4", which is why the newest version must hold "t4".
  int n = 2;
  for (const auto& [at, expected] : steps) {
    // Each offset is added to the fixed start and not to the previous step, so the table's times
    // read as minutes since the first version.
    now_ = start + at;
    save(md, "t" + std::to_string(n++), false);
    EXPECT_EQ(versions(md), expected) << at;
  }
  // The version at minute 10 holds the text the save replaced.
  EXPECT_EQ(q("SELECT content || ',' || created_at FROM doc_versions WHERE doc_id = '" + md +
              "' ORDER BY created_at DESC LIMIT 1"),
            "t4," + std::to_string(start + 10 * kMinute));
}

TEST_F(DocCommands, ManualSavesOfTheSameTextAndTheVersionList) {
  const std::string text = std::string(150, 'x') + "\n\tend";
  const std::string md = add_doc("m", "md", text);
  take_events();
  // The text does not change, but no version exists yet, so this manual save stores one and
  // announces it.
  save(md, text, true);
  EXPECT_EQ(versions(md), "1");
  EXPECT_EQ(take_events(), std::vector<std::string>{changed(md)});
  now_ += 1000;
  // The newest version already equals the text, so the same save now stores nothing and sends no
  // event, even though the clock has moved.
  save(md, text, true);
  EXPECT_EQ(versions(md), "1");
  EXPECT_TRUE(take_events().empty());

  now_ += 1000;
  save(md, "short", true);  // keeps the long text once more: manual saves always do
  auto list = json::parse(run("doc_versions", R"({"id":")" + md + R"("})")).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_GT(list[0]["created_at"].get<std::int64_t>(), list[1]["created_at"].get<std::int64_t>());
  // The text is 155 bytes long: 150 letters, a newline, a tab and "end". The preview stops after
  // 140 characters and adds an ellipsis, while the size counts the full text.
  EXPECT_EQ(list[0]["preview"], std::string(140, 'x') + "…");
  EXPECT_EQ(list[0]["size_bytes"], text.size());
  // An unknown document has an empty list of versions, not an error. An unknown version, asked for
  // by its own id, is an error.
  EXPECT_EQ(run("doc_versions", R"({"id":"nope"})"), "[]");
  EXPECT_EQ(run("doc_version_content", R"({"version_id":")" + list[0]["id"].get<std::string>() + R"("})"),
            json::dump(json::Value(text)));
  EXPECT_EQ(run("doc_version_content", R"({"version_id":"nope"})"),
            R"({"code":"not_found","message":"Versiunea nu există."})");
}

TEST_F(DocCommands, RestoreMakesTheVersionTheTextAndKeepsTheReplacedOne) {
  const std::string md = add_doc("m", "md", "first");
  // Leaves "first" as a stored version and the second text as the current one, so there is
  // something to restore and something to replace.
  save(md, "ăsta e al doilea", true);
  const std::string first = q("SELECT id FROM doc_versions WHERE content = 'first'");
  now_ += kMinute;
  // Fills the indexing fields with leftovers of a failed pass, so the checks below show that a
  // restore clears the error and the progress as well as setting the status.
  sql("UPDATE documents SET status = 'error', progress = 0.5, error = 'x' WHERE id = '" + md + "'");
  auto doc = json::parse(run("doc_version_restore", R"({"version_id":")" + first + R"("})")).value();
  EXPECT_EQ(doc["status"], "pending");
  EXPECT_EQ(doc["progress"], 0);
  EXPECT_TRUE(doc["error"].is_null());
  EXPECT_EQ(doc["size_bytes"], 5);
  EXPECT_EQ(read_file(file_of(md, "md")), "first");
  // The row id breaks a tie between versions with the same creation time, so the query picks the
  // one inserted last.
  EXPECT_EQ(q("SELECT content FROM doc_versions WHERE doc_id = '" + md + "' ORDER BY created_at DESC, rowid DESC LIMIT 1"),
            "ăsta e al doilea");
  // From the Trash, a restore is refused in the same words as a save, and the file keeps its text.
  sql("UPDATE documents SET deleted_at = 5 WHERE id = '" + md + "'");
  EXPECT_EQ(json::parse(run("doc_version_restore", R"({"version_id":")" + first + R"("})")).value()["message"],
            "Documentul e în Coș. Restaurează-l ca să-l poți edita.");
  EXPECT_EQ(read_file(file_of(md, "md")), "first");
}

// Converting a page makes a new Markdown document from its chunks and leaves the page itself live.
// The folder, description, tags, the flag for all agents and the access rules carry over, and the
// new name is the address without scheme and trailing slash.
TEST_F(DocCommands, ConvertCopiesThePageTextAndItsDetails) {
  sql("INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) VALUES ('ag', 'A', '{}', '{}', '{}', 1, 1)");
  sql("INSERT INTO knowledge_folders (id, name, created_at, updated_at) VALUES ('f', 'Oferte', 1, 1)");
  const std::string page = add_doc("https://x.ro/a/", "url", std::nullopt);
  sql("UPDATE documents SET folder_id = 'f', description = 'pagina', tags = '[\"preț\"]', all_agents = 1, "
      "chunk_count = 2 WHERE id = '" + page + "'");
  sql("INSERT INTO chunks (doc_id, idx, page, text, embedding) VALUES ('" + page + "', 0, NULL, 'Unu', x''), ('" +
      page + "', 1, NULL, 'Doi', x'')");
  // A rule that denies access is the telling case: if it were lost in the copy, or its value 0 not
  // kept, the agent would have different rights to the new document than to the page.
  sql("INSERT INTO knowledge_access (id, agent_id, folder_id, doc_id, allow) VALUES ('r', 'ag', NULL, '" + page +
      "', 0)");
  take_events();
  auto made = json::parse(run("doc_convert", R"({"id":")" + page + R"("})")).value();
  const std::string id = made["id"].get<std::string>();
  EXPECT_EQ(made["name"], "x.ro/a");
  EXPECT_EQ(made["kind"], "md");
  EXPECT_EQ(made["folder_id"], "f");
  EXPECT_EQ(made["description"], "pagina");
  EXPECT_EQ(made["tags"], json::parse(R"(["preț"])").value());
  EXPECT_EQ(made["all_agents"], true);
  EXPECT_EQ(read_file(file_of(id, "md")), "Unu\n\nDoi");
  EXPECT_EQ(q("SELECT agent_id || ',' || allow FROM knowledge_access WHERE doc_id = '" + id + "'"), "ag,0");
  EXPECT_EQ(q("SELECT count(*) FROM documents WHERE id = '" + page + "' AND deleted_at IS NULL"), "1");
  std::vector<std::string> ours;
  // Keeps the change events that name the new document or the agents, in their original order.
  // Other recorded events, such as progress, are dropped so that they can't disturb the exact
  // comparison.
  for (const auto& e : take_events())
    if (e.rfind("data:changed", 0) == 0 && (e.find(id) != std::string::npos || e.find("agents") != std::string::npos))
      ours.push_back(e);
  EXPECT_EQ(ours, (std::vector<std::string>{changed(id), changed(id), R"(data:changed {"entity":"agents","id":null})"}));

  // Three refusals follow: a document that is Markdown already, a page without chunks, and a text
  // file holding only blank space.
  const std::string md = add_doc("m", "md", "x");
  EXPECT_EQ(run("doc_convert", R"({"id":")" + md + R"("})"),
            R"({"code":"invalid_input","message":"Documentul este deja editabil."})");
  const std::string bare = add_doc("https://y.ro", "url", std::nullopt);
  EXPECT_EQ(run("doc_convert", R"({"id":")" + bare + R"("})"),
            R"({"code":"invalid_input","message":"Pagina nu a fost indexată încă; textul ei nu e disponibil."})");
  const std::string blank = add_doc("gol.txt", "txt", " \n ");
  EXPECT_EQ(run("doc_convert", R"({"id":")" + blank + R"("})"),
            R"({"code":"invalid_input","message":"Documentul nu conține text."})");
}

TEST_F(DocCommands, ReindexRefusesTheTrashAndSendsPendingFirst) {
  const std::string trashed = add_doc("t", "md", "a", 5);
  EXPECT_EQ(run("doc_reindex", R"({"id":")" + trashed + R"("})"),
            R"({"code":"invalid_input","message":"Documentul e în Coș. Restaurează-l întâi."})");
  const std::string md = add_doc("m", "md", "a");
  // Starts from a failed state, so a pending status and a null error can only come from the
  // command.
  sql("UPDATE documents SET status = 'error', error = 'x' WHERE id = '" + md + "'");
  take_events();
  auto doc = json::parse(run("doc_reindex", R"({"id":")" + md + R"("})")).value();
  EXPECT_EQ(doc["status"], "pending");
  EXPECT_TRUE(doc["error"].is_null());
  const auto events = take_events();
  // Looks for one progress event that has all the parts at once: this document, the pending status
  // and progress 0. The test rfind(..., 0) == 0 means "begins with".
  auto p = std::find_if(events.begin(), events.end(), [&](const std::string& e) {
    return e.rfind("knowledge:progress", 0) == 0 && e.find(md) != std::string::npos &&
           e.find(R"("status":"pending")") != std::string::npos && e.find(R"("progress":0)") != std::string::npos;
  });
  auto c = std::find(events.begin(), events.end(), changed(md));
  // Both events must be found before their positions are compared, as an end iterator would give a
  // position that means nothing.
  ASSERT_NE(p, events.end()) << ::testing::PrintToString(events);
  ASSERT_NE(c, events.end());
  EXPECT_LT(p - events.begin(), c - events.begin());
}

}  // namespace
}  // namespace corvane::knowledge::testing
