// The ids of a bundle that name files must be plain names, and the one gate
// between a stored name and its file: nothing resolves outside its folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_dir.hpp"
#include "i18n/language.hpp"
#include "base/path_inside.hpp"
#include "transfer/bundle/ids.hpp"

namespace corvane::transfer {
namespace {

namespace fs = std::filesystem;

// Checks two gates for names that become files: bundle_rows_check over the rows of a bundle, and
// path_inside with path_within over real folders and links. The first looks at ids as text and is
// strict just for tables whose ids name files. The second judges where a path leads on disk. Both
// tests set the language first, because they compare message texts.
constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

json::Value row(const std::string& text) { return *json::parse(text); }

TEST(BundleIds, OnlyIdsThatNameFilesMustBePlainNames) {
  // The expected message is English, so the language is set for the whole test.
  LanguageOverride en(1);
  const std::string access = std::string(kUuid) + ":" + kUuid;
  struct Case {
    std::string table, row;
    bool ok;
  } cases[] = {
      {"documents", R"({"id":")" + std::string(kUuid) + R"("})", true},
      {"agents", R"({"id":")" + std::string(kUuid) + R"("})", true},
      {"calls", R"({"id":"aZ09bY18","recording_path":null})", true},
      {"calls", R"({"id":"aZ09bY18","recording_path":"recordings/aZ09bY18.wav"})", true},
      {"knowledge_access", R"({"id":")" + access + R"("})", true},
      {"chunks", R"({"doc_id":")" + std::string(kUuid) + R"(","idx":0})", true},
      {"after_call_tool_lists", R"({"id":7,"tools":"[]"})", true},
      {"documents", R"({"id":"../../victim"})", false},
      {"documents", R"({"id":"/etc/passwd"})", false},
      {"documents", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950\u0000"})", false},
      {"documents", R"({"id":"0f8fad5b-d9cb-469f-a165/70867728950e"})", false},
      {"documents", R"({"name":"no id"})", false},
      {"documents", R"({"id":42})", false},
      {"doc_versions", R"({"id":"..","doc_id":"DOC00001"})", false},
      {"doc_versions", R"({"id":"a\\b","doc_id":"DOC00001"})", false},
      // Plain ids of other shapes, as a data folder's rows may hold them.
      {"documents", R"({"id":"DOC00001"})", true},
      {"documents", R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E"})", true},
      {"doc_versions", R"({"id":"VER00001","doc_id":"DOC00001"})", true},
      {"calls", R"({"id":"aZ09bY1"})", true},
      {"calls", R"({"id":"apel-2024 01"})", true},
      {"calls", R"({"id":"aZ09bY1/"})", false},
      {"calls", R"({"id":"a\\b"})", false},
      {"calls", R"({"id":".."})", false},
      {"calls", R"({"id":""})", false},
      {"calls", R"({"id":"a\u0000b"})", false},
      // Ids that name no file are taken as they come.
      {"numbers", R"({"id":"n1"})", true},
      {"agents", R"({"id":"../agent"})", true},
      {"mcp_servers", R"({"id":"MCP 1"})", true},
      {"sip_accounts", R"({"id":"sip/1"})", true},
      {"knowledge_folders", R"({"id":"FOLD0001"})", true},
      {"knowledge_access", R"({"id":")" + std::string(kUuid) + R"("})", true},
      // A recording path of another form is the import's to set to null.
      {"calls", R"({"id":"aZ09bY18","recording_path":"recordings/../../x.wav"})", true},
      {"calls", R"({"id":"aZ09bY18","recording_path":"/home/other/recordings/aZ09bY18.wav"})", true},
  };
  for (const auto& c : cases) {
    Bundle b;
    // One row in one table per bundle, so a refusal can come from that row alone.
    b.tables[c.table] = {row(c.row)};
    const Status st = bundle_rows_check(b);
    EXPECT_EQ(st.ok(), c.ok) << c.table << " " << c.row;
    if (!st) {
      // Every refused row gives the same code and text, whichever rule it broke.
      EXPECT_EQ(st.error().code, "corrupt_file");
      EXPECT_EQ(st.error().message, "The data in the file is damaged.");
    }
  }
}

TEST(PathInside, NamesThatLeaveTheFolderAreRefused) {
  LanguageOverride en(1);
  testing::TempFolder tmp("path-inside");
  const fs::path folder = tmp.path / "documents";
  // The a.md files are never created, so a name has to be judged without its file being there.
  fs::create_directories(folder / "sub");
  fs::create_directories(tmp.path / "outside");
  // Both links lie in the folder, but away points out of it and near points to sub. Comparing the
  // text alone would accept away/a.md; the links have to be followed to tell them apart.
  fs::create_symlink(tmp.path / "outside", folder / "away");
  fs::create_symlink(folder / "sub", folder / "near");
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"a.md", true},
      {"sub/a.md", true},
      {"near/a.md", true},
      {"x/../a.md", true},
      {"../a.md", false},
      {"../../victim.md", false},
      {"/etc/passwd", false},
      {std::string("a\0b.md", 6), false},
      {"", false},
      {".", false},
      {"sub/..", false},
      {"away/a.md", false},
      {"../documents2/a.md", false},
  };
  // The length 6 in the zero-byte case keeps all of a, zero, b, ".md"; without it the string would
  // end after "a". "." and "sub/.." lead to the folder itself, which is no file in it.
  // "../documents2/a.md" shares the beginning "documents", so a bare prefix comparison would let
  // it through.
  for (const auto& c : cases) {
    auto got = path_inside(folder, c.name);
    EXPECT_EQ(got.ok(), c.ok) << c.name;
    if (got) {
      // The accepted path is the folder joined with the name as given, not the resolved one:
      // "x/../a.md" keeps its "x/..".
      EXPECT_EQ(*got, folder / c.name);
    } else {
      EXPECT_EQ(got.error().code, "invalid_input");
      // rfind with position 0 matches at the start only, so the message must begin with these
      // words.
      EXPECT_EQ(got.error().message.rfind("The path “", 0), 0u) << got.error().message;
      EXPECT_NE(got.error().message.find("leads outside its folder; the file was not touched."), std::string::npos);
    }
  }
  // path_within takes a full path instead of a name and applies the same border.
  EXPECT_TRUE(path_within(folder, folder / "sub" / "b.wav").ok());
  EXPECT_FALSE(path_within(folder, tmp.path / "b.wav").ok());
  EXPECT_FALSE(path_within(folder, "/x/y.wav").ok());
}

}  // namespace
}  // namespace corvane::transfer
