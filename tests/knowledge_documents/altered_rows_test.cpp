// A document row altered by hand so that its id leads outside the documents
// folder: every operation that would read, write, delete or carry its file
// refuses with a clear error, and the file outside stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "json/value.hpp"
#include "knowledge_documents/documents_fixture.hpp"

namespace corvane::knowledge::testing {
namespace {

class AlteredRows : public DocumentsTest {};

TEST_F(AlteredRows, EveryFileOperationRefusesAnIdLeadingOutside) {
  const std::filesystem::path victim = dir_.path() / "victim.md";
  std::ofstream(victim, std::ios::binary) << "precious";
  const std::string md = add_doc("m", "md", "text");
  const std::string txt = add_doc("t", "txt", "plain");
  sql("UPDATE documents SET id = '../../victim' WHERE id = '" + md + "'");
  sql("UPDATE documents SET id = '/tmp/victim' WHERE id = '" + txt + "'");
  auto refused = [](const std::string& name) {
    return R"({"code":"invalid_input","message":"Calea „)" + name +
           R"(” duce în afara dosarului ei; fișierul nu a fost atins."})";
  };
  const std::string md_refused = refused("../../victim.md");

  EXPECT_EQ(run("doc_content", R"({"id":"../../victim"})"), md_refused);
  EXPECT_EQ(run("doc_content", R"({"id":"/tmp/victim"})"), refused("/tmp/victim.txt"));
  EXPECT_EQ(run("doc_convert", R"({"id":"/tmp/victim"})"), refused("/tmp/victim.txt"));
  EXPECT_EQ(run("doc_save", R"({"id":"../../victim","content":"overwritten","manual":true})"), md_refused);
  EXPECT_EQ(q("SELECT count(*) FROM doc_versions"), "0");

  const std::string out = (dir_.path() / "out.corvane").string();
  EXPECT_EQ(run("transfer_export", R"({"path":")" + out + R"(","options":{"with_secrets":false,"password":null,)"
                                   R"("with_calls":false,"with_recordings":false}})"),
            md_refused);
  EXPECT_FALSE(std::filesystem::exists(out));

  run("knowledge_trash", R"({"nodes":[{"kind":"doc","id":"../../victim"}],"mode":"all"})");
  ASSERT_EQ(q("SELECT count(*) FROM documents WHERE deleted_at IS NOT NULL"), "1");
  EXPECT_EQ(run("trash_purge", R"({"nodes":[{"kind":"doc","id":"../../victim"}]})"), md_refused);
  EXPECT_EQ(run("trash_purge", "{}"), md_refused);
  // The purge stopped before its rows went: nothing is half done.
  EXPECT_EQ(q("SELECT count(*) FROM documents"), "2");

  EXPECT_EQ(read_file(victim), "precious");
}

}  // namespace
}  // namespace corvane::knowledge::testing
