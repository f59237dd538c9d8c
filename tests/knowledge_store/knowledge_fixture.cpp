/*
 * Gives each knowledge test its own database file and writes rows into it with direct SQL, so a
 * test can start from a chosen state, such as a folder with a given Trash stamp, without calling
 * the code it checks. SetUp opens conn_, which folder, doc and dump then share, so they need it to
 * have succeeded. dump turns four tables into one text that tests compare before and after a call.
 * store_open and tree_answer stand apart from the fixture, for tests that hold several connections
 * to one file.
 */
#include "knowledge_store/knowledge_fixture.hpp"

#include "db/open.hpp"
#include "commands/knowledge/tree.hpp"
#include "i18n/language.hpp"

namespace corvane::db::testing {

void KnowledgeDb::SetUp() {
  // Tests compare refusal messages word for word, so the language is set here whatever an earlier
  // test left behind.
  ui_language_set(std::uint8_t{0});
  auto opened = db_open_file(dir_.file("corvane.sqlite"));
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  conn_ = std::move(opened).value();
}

void KnowledgeDb::TearDown() { ui_language_set(std::uint8_t{0}); }

void KnowledgeDb::folder(const std::string& id, const std::optional<std::string>& parent, const std::string& name,
                         std::int64_t sort, std::optional<std::int64_t> deleted_at) {
  // Both times are fixed at 100, so a test sees that a call touched a folder when updated_at is no
  // longer 100.
  auto st = conn_.execute(
      "INSERT INTO knowledge_folders (id, parent_id, name, sort, deleted_at, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 100, 100)",
      id, parent, name, sort, deleted_at);
  ASSERT_TRUE(st.ok()) << st.error().text();
}

void KnowledgeDb::doc(const std::string& id, const std::optional<std::string>& folder, const std::string& name,
                      std::optional<std::int64_t> deleted_at, const std::string& kind, std::int64_t created_at) {
  // ?4 fills all three time columns, so a later difference between them comes from the call under
  // test.
  auto st = conn_.execute(
      "INSERT INTO documents (id, name, kind, source, size_bytes, created_at, updated_at, modified_at, folder_id, "
      "deleted_at) VALUES (?1, ?2, ?3, '', 10, ?4, ?4, ?4, ?5, ?6)",
      id, name, kind, created_at, folder, deleted_at);
  ASSERT_TRUE(st.ok()) << st.error().text();
}

std::string KnowledgeDb::dump() {
  std::string out;
  // Joining a NULL with || gives NULL and group_concat skips it, so a column that may be NULL has
  // to go through quote() or its whole row would drop out of the dump.
  for (const char* sql : {
           "SELECT group_concat(r, char(10)) FROM (SELECT quote(id) || ',' || quote(parent_id) || ',' || quote(name) "
           "|| ',' || quote(description) || ',' || quote(tags) || ',' || active || ',' || all_agents || ',' || sort "
           "|| ',' || quote(deleted_at) || ',' || created_at || ',' || updated_at AS r FROM knowledge_folders "
           "ORDER BY id)",
           "SELECT group_concat(r, char(10)) FROM (SELECT quote(id) || ',' || quote(name) || ',' || kind || ',' || "
           "quote(folder_id) || ',' || quote(description) || ',' || quote(tags) || ',' || active || ',' || pinned || "
           "',' || all_agents || ',' || sort || ',' || quote(deleted_at) || ',' || created_at || ',' || updated_at || "
           "',' || modified_at || ',' || status AS r FROM documents ORDER BY id)",
           "SELECT group_concat(r, char(10)) FROM (SELECT id || ',' || allow AS r FROM knowledge_access ORDER BY id)",
           "SELECT group_concat(r, char(10)) FROM (SELECT id || ',' || doc_id || ',' || created_at AS r "
           "FROM doc_versions ORDER BY id)"}) {
    out += scalar(conn_, sql);
    out += "\n--\n";
  }
  return out;
}

Connection store_open(const std::string& path) {
  auto c = db_open_file(path);
  EXPECT_TRUE(c.ok()) << c.error().text();
  return std::move(c).value();
}

std::string tree_answer(DbLock& lock) {
  auto r = knowledge::db_knowledge_tree_step(lock);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? *r : std::string();
}

}  // namespace corvane::db::testing
