// The JSON records of the vault's store entries.
#include <gtest/gtest.h>

#include "secrets/vault_records.hpp"

namespace corvane {
namespace {

// The stored text is compared byte for byte, so a change in member order or spacing shows up here.
TEST(VaultRecords, WritersProduceTheStoredShapes) {
  EXPECT_EQ(vault_file_to_text(VaultFile{}), R"({"v":1,"secrets":{}})");
  // The map sorts its names, so "a" is written first although "b" was given first. In the raw
  // string the backslashes are real characters: the quote and the newline are stored escaped.
  EXPECT_EQ(vault_file_to_text(VaultFile{1, {{"b", "2"}, {"a", "\"q\"\n"}}}),
            R"({"v":1,"secrets":{"a":"\"q\"\n","b":"2"}})");
  // The marker has its members in alphabetical order, while the file form puts v before secrets.
  EXPECT_EQ(vault_chunk_marker_to_text(ChunkIndex{"b", 3, "ab12"}),
            R"({"chunks":{"n":3,"sha256":"ab12","slot":"b"},"v":1})");
}

TEST(VaultRecords, ReadersAcceptTheDocumentedForms) {
  auto empty = vault_head_from_text(R"({"v":1,"secrets":{}})");
  ASSERT_TRUE(empty);
  // An empty map is a present value. It must stay distinct from no secrets at all, which is how a
  // head says that its text is in chunks.
  EXPECT_EQ(empty->secrets, SecretMap{});
  EXPECT_FALSE(empty->chunks);

  // Spaces around the record, members in another order and a version other than 1 are accepted,
  // and null reads like an absent member.
  auto chunked = vault_head_from_text(R"( {"v":2,"chunks":{"slot":"b","n":2,"sha256":"x"},"secrets":null} )");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->v, 2u);
  EXPECT_FALSE(chunked->secrets);
  EXPECT_EQ(chunked->chunks, (ChunkIndex{"b", 2, "x"}));

  // An array is read by position, v first and then secrets.
  auto positional = vault_file_from_text(R"([1,{"k":"v"}])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->secrets, (SecretMap{{"k", "v"}}));

  auto unknown_member = vault_file_from_text(R"({"x":{"deep":[1]},"secrets":{},"v":7})");
  ASSERT_TRUE(unknown_member);
  EXPECT_EQ(unknown_member->v, 7u);

  // The reader accepts a head with neither member. Refusing it is left to the load, which reports
  // a corrupted vault.
  auto head_without_secrets = vault_head_from_text(R"({"v":1})");
  ASSERT_TRUE(head_without_secrets);
  EXPECT_FALSE(head_without_secrets->secrets);
  EXPECT_FALSE(head_without_secrets->chunks);
}

TEST(VaultRecords, ReadersRefuseWithTheRecordLayerMessages) {
  struct Case {
    const char* record;
    std::string text;
    std::string message_start;
  };
  // {"v":1} is refused as a file, though the same text passes as a head, so the record kind
  // matters as much as the text.
  const Case cases[] = {
      {"file", R"({"v":1})", "missing field `secrets`"},
      {"head", R"({"secrets":{}})", "missing field `v`"},
      {"head", R"({"v":1,"chunks":{"slot":"a","n":1}})", "missing field `sha256`"},
      {"head", R"({"v":1,"v":1})", "duplicate field `v`"},
      {"chunks", R"({"slot":"a","n":-1,"sha256":"x"})", "invalid value: integer `-1`"},
      {"chunks", R"({"slot":"a","n":1.5,"sha256":"x"})", "invalid type: floating point `1.5`"},
      {"file", R"({"v":1,"secrets":{"k":1}})", "invalid type: integer `1`, expected a string"},
      {"file", R"({"v":1,"secrets":{}} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    // Copying into std::string makes the comparisons below compare text and not pointers.
    std::string record = c.record;
    AppError error;
    if (record == "file") {
      auto r = vault_file_from_text(c.text);
      ASSERT_FALSE(r) << c.text;
      error = r.error();
    } else if (record == "head") {
      auto r = vault_head_from_text(c.text);
      ASSERT_FALSE(r) << c.text;
      error = r.error();
    } else {
      auto r = chunk_index_from_text(c.text);
      ASSERT_FALSE(r) << c.text;
      error = r.error();
    }
    EXPECT_NE(error.message.find(c.message_start), std::string::npos) << c.text << " -> " << error.message;
    // The column depends on the text and is left open, but the line is 1 because the texts have no
    // line breaks.
    EXPECT_NE(error.message.find(" at line 1 column "), std::string::npos) << error.message;
  }
}

}  // namespace
}  // namespace corvane
