// Column reading rules, the row readers and the small helpers.
#include <gtest/gtest.h>

#include <cmath>

#include "db/documents.hpp"
#include "db/open.hpp"
#include "db/readers.hpp"
#include "db_fixture.hpp"

namespace corvane::db {
namespace {

using testing::exec;

// Reads column 0 of "SELECT <expr>" with `read`; "error" when it fails.
template <typename F>
std::string read_one(Connection& c, const std::string& expr, F read) {
  // Both a failed query and a failed reader end up as "error", so an expected "error" does not say
  // which of the two happened. A typo in the SQL would satisfy it too.
  auto r = c.query_row("SELECT " + expr, [&](const Row& row) -> Result<std::string> {
    auto v = read(row);
    if (!v) return v.error();
    // Expected strings follow GoogleTest's printing: text gains quotes, an empty optional prints
    // as (nullopt), and bytes print as a braced list.
    return ::testing::PrintToString(*v);
  });
  return r.ok() ? *r : "error";
}

TEST(ColumnRules, StrictTypes) {
  auto c = testing::open_plain(":memory:");
  auto text = [](const Row& r) { return r.text(0); };
  auto opt_text = [](const Row& r) { return r.opt_text(0); };
  auto integer = [](const Row& r) { return r.integer(0); };
  auto count = [](const Row& r) { return r.count(0); };
  auto position = [](const Row& r) { return r.position(0); };
  auto opt_position = [](const Row& r) { return r.opt_position(0); };
  auto flag = [](const Row& r) { return r.flag(0); };
  auto bytes = [](const Row& r) { return r.bytes(0); };
  auto beyond = [](const Row& r) { return r.text(1); };
  auto before = [](const Row& r) { return r.opt_integer(-1); };

  EXPECT_EQ(read_one(c, "'abc'", text), "\"abc\"");
  EXPECT_EQ(read_one(c, "NULL", text), "error");
  EXPECT_EQ(read_one(c, "5", text), "error");
  // C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte, so a value of type TEXT
  // is still refused for its content.
  EXPECT_EQ(read_one(c, "CAST(x'C328' AS TEXT)", text), "error");
  EXPECT_EQ(read_one(c, "NULL", opt_text), "(nullopt)");
  // The optional readers relax the rule for NULL alone; a value of the wrong type still fails.
  EXPECT_EQ(read_one(c, "x'41'", opt_text), "error");
  EXPECT_EQ(read_one(c, "-7", integer), "-7");
  // SQLite can convert 1.0 or '1' to an integer by itself, so these two cases show that the stored
  // type is checked before the value is read.
  EXPECT_EQ(read_one(c, "1.0", integer), "error");
  EXPECT_EQ(read_one(c, "'1'", integer), "error");
  EXPECT_EQ(read_one(c, "0", count), "0");
  EXPECT_EQ(read_one(c, "-1", count), "error");
  EXPECT_EQ(read_one(c, "4294967295", position), "4294967295");
  // 4294967295 is the largest unsigned 32-bit value; one more must fail instead of wrapping round
  // to 0.
  EXPECT_EQ(read_one(c, "4294967296", position), "error");
  EXPECT_EQ(read_one(c, "-1", position), "error");
  EXPECT_EQ(read_one(c, "NULL", opt_position), "(nullopt)");
  EXPECT_EQ(read_one(c, "7", flag), "true");
  EXPECT_EQ(read_one(c, "0", flag), "false");
  EXPECT_EQ(read_one(c, "'1'", flag), "error");
  EXPECT_EQ(read_one(c, "x'0102'", bytes), "{ '\\x1' (1), '\\x2' (2) }");
  EXPECT_EQ(read_one(c, "'ab'", bytes), "error");
  EXPECT_EQ(read_one(c, "'a'", beyond), "error");
  // An optional reader is used on purpose: a bad index has to be an error, not pass for a NULL
  // column.
  EXPECT_EQ(read_one(c, "NULL", before), "error");
}

TEST(ColumnRules, OneBadRowFailsTheWholeRead) {
  auto c = testing::open_plain(":memory:");
  // SQLite names the columns of a bare VALUES list column1, column2 and so on. The NULL sits
  // between two good rows, so returning a partial list would be noticed.
  auto r = query_rows(c, "SELECT column1 FROM (VALUES ('a'), (NULL), ('c'))", [](const Row& row) { return row.text(0); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "db");
}

TEST(Readers, EmbeddingIgnoresTrailingBytes) {
  // Little-endian 32-bit floats: 00 00 80 3f is 0x3f800000, or 1.0, and 00 00 00 c0 is 0xc0000000,
  // or -2.0. Ten bytes hold two floats with two left over.
  std::vector<std::uint8_t> blob = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xc0, 0x01, 0x02};
  auto v = embedding_from_blob(blob);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[1], -2.0f);
  EXPECT_TRUE(embedding_from_blob({1, 2, 3}).empty());
}

TEST(Readers, RecordingPathsAndDocumentTexts) {
  testing::TempDir dir;
  auto conn = db_open_file(dir.file("r.sqlite"));
  ASSERT_TRUE(conn.ok());
  // The inserts rely on db_open_file having created the tables. Chunk 1 of d1 goes in before chunk
  // 0, so insertion order cannot pass for idx order.
  exec(*conn, R"(
INSERT INTO calls (id, source, status, started_at, recording_path) VALUES
  ('c1', 'sip', 'resolved', 1, '/rec/c1.wav'), ('c2', 'sip', 'resolved', 2, NULL);
INSERT INTO documents (id, name, kind, source, created_at, updated_at) VALUES
  ('d1', 'A', 'txt', '', 1, 1), ('d2', 'B', 'url', '', 1, 1);
INSERT INTO chunks (doc_id, idx, text, embedding) VALUES
  ('d1', 1, 'second', x''), ('d1', 0, 'first', x''), ('d2', 0, 'ăsta', x'');
INSERT INTO settings VALUES ('language', '"en"'), ('theme', '"dark"');
)");
  // This reference points into conn and must not be used once the connection is moved into the
  // lock below.
  auto& c = *conn;
  auto kinds = document_kinds(c);
  ASSERT_TRUE(kinds.ok());
  EXPECT_EQ(kinds->size(), 2u);
  auto settings = settings_map(c);
  ASSERT_TRUE(settings.ok());
  // The value comes back as the stored JSON text, with its quotes still on.
  EXPECT_EQ(settings->at("language"), "\"en\"");
  auto columns = table_columns(c, "knowledge_access");
  ASSERT_TRUE(columns.ok());
  EXPECT_EQ(*columns, (std::vector<std::string>{"id", "agent_id", "folder_id", "doc_id", "allow"}));
  // A name that matches no table gives an empty list, not an error. The later read of calls also
  // depends on that table still being there.
  auto none = table_columns(c, "agents; DROP TABLE calls");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  auto size = knowledge_storage_bytes(c);
  ASSERT_TRUE(size.ok());
  // 'second' is 6, 'first' is 5, and 'ăsta' is 5 because ă takes two bytes.
  EXPECT_EQ(*size, 6 + 5 + 5);  // bytes, not characters

  DbLock lock(std::move(conn).value());
  auto paths = call_recording_paths(lock);
  ASSERT_TRUE(paths.ok());
  // c2 has a NULL recording_path and is left out.
  EXPECT_EQ(*paths, (std::vector<std::pair<std::string, std::string>>{{"c1", "/rec/c1.wav"}}));
  auto texts = document_texts(lock);
  ASSERT_TRUE(texts.ok());
  EXPECT_EQ(*texts, (std::map<std::string, std::string>{{"d1", "first\nsecond"}, {"d2", "ăsta"}}));
}

TEST(Readers, DocVersionPreview) {
  const std::string w140(140, 'a');
  EXPECT_EQ(doc_version_preview(w140), w140);
  // The ellipsis comes on top of the 140 kept characters, so a shortened preview is 141 long.
  EXPECT_EQ(doc_version_preview(w140 + "b"), w140 + "…");
  EXPECT_EQ(doc_version_preview("  una\n\tdouă   trei  "), "una două trei");
  // Characters, not bytes: 140 letters ă (280 bytes) fit.
  std::string a140;
  for (int i = 0; i < 140; ++i) a140 += "ă";
  EXPECT_EQ(doc_version_preview(a140), a140);
  EXPECT_EQ(doc_version_preview(a140 + " x"), a140 + "…");
  // The space before a word that no longer fits counts as the 140th character.
  EXPECT_EQ(doc_version_preview(std::string(139, 'a') + " bc"), std::string(139, 'a') + " …");

  auto c = testing::open_plain(":memory:");
  auto v = c.query_row("SELECT 'v1', 'd1', 5, 10, 'a  b'", doc_version_from_row);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->preview, "a b");
  // The size is taken from the fourth column, not measured: the text 'a  b' has only 4 bytes.
  EXPECT_EQ(v->size_bytes, 10);
}

TEST(Readers, NormalizePhone) {
  // A null second member means the number must be rejected. A leading 00 becomes +, while a single
  // 0 carries no country code and fails. Seven digits are too few, 15 pass and 16 are too many;
  // "00 12 34" leaves just four.
  const std::pair<const char*, const char*> cases[] = {
      {"+40 (722) 000-111", "+40722000111"},
      {"0040.722.000.111", "+40722000111"},
      {"0722 000 111", nullptr},
      {"+1234567", nullptr},
      {"+123456789012345", "+123456789012345"},
      {"+1234567890123456", nullptr},
      {"00 12 34", nullptr},
      {"+40 722 abc", nullptr},
      {"", nullptr},
      {"  +40/722/000/111  ", "+40722000111"},
  };
  for (auto [in, out] : cases) {
    auto r = normalize_phone(in);
    if (out) EXPECT_EQ(r.value_or("none"), out) << in;
    else EXPECT_FALSE(r.has_value()) << in;
  }
}

TEST(Readers, LocalDateTime) {
  const auto* bucharest = date::locate_zone("Europe/Bucharest");
  EXPECT_EQ(date::format("%F %T", local_datetime_from_ms(*bucharest, 0)), "1970-01-01 02:00:00.000");
  // One millisecond before the epoch has to round down into the previous second; truncating
  // towards zero would lose the borrow.
  EXPECT_EQ(date::format("%F %T", local_datetime_from_ms(*bucharest, -1)), "1970-01-01 01:59:59.999");
  const auto* utc = date::locate_zone("UTC");
  EXPECT_EQ(date::format("%F %T", local_datetime_from_ms(*utc, 1719835200123)), "2024-07-01 12:00:00.123");
  // A timestamp too large to represent falls back to the epoch.
  EXPECT_EQ(date::format("%F %T", local_datetime_from_ms(*utc, INT64_MAX)), "1970-01-01 00:00:00.000");
  // Summer time makes the offset three hours here, against two in the January 1970 cases, so a
  // fixed offset would fail.
  EXPECT_EQ(date::format("%F %T", local_datetime_from_ms(*bucharest, 1719835200000)), "2024-07-01 15:00:00.000");
}

}  // namespace
}  // namespace corvane::db
