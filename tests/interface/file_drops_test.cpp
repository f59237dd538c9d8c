/*
 * Checks the two steps of a file drag: URI list text read into plain paths, and the JSON that
 * carries a kind, the paths and a position.
 */
#include "platform/shell/file_drops.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace corvane::shell {
namespace {

TEST(UriList, ReadsLocalFilesOnly) {
  // %C8%9B is the UTF-8 pair for ț and %20 is a space. The scheme matches in either case, and an
  // empty host, localhost or no host part counts as local. A named server, a broken escape or an
  // encoded NUL drops only its own line, and the last line needs no line end.
  const std::string text =
      "# dropped from the file manager\r\n"
      "file:///home/ana/Pre%C8%9Buri%202026.pdf\r\n"
      "FILE://localhost/tmp/a.txt\r\n"
      "file:/tmp/b.md\n"
      "\r\n"
      "https://example.com/x.pdf\r\n"
      "file://server/share/c.pdf\r\n"
      "file:///tmp/bad%zz.pdf\r\n"
      "file:///tmp/nul%00.pdf\r\n"
      "file:///tmp/d.csv";
  EXPECT_EQ(uri_list_paths(text),
            (std::vector<std::string>{"/home/ana/Prețuri 2026.pdf", "/tmp/a.txt", "/tmp/b.md", "/tmp/d.csv"}));
}

TEST(UriList, EmptyAndCommentOnlyListsGiveNothing) {
  EXPECT_TRUE(uri_list_paths("").empty());
  EXPECT_TRUE(uri_list_paths("# only a comment\r\n\r\n").empty());
  EXPECT_TRUE(uri_list_paths("file://").empty());
}

TEST(DragFilesPayload, CarriesKindPathsAndPhysicalPosition) {
  const auto j = nlohmann::json::parse(drag_files_payload(DragFilesKind::drop, {"/tmp/a b.pdf", "/tmp/ș.md"}, 640, 402.5));
  EXPECT_EQ(j["kind"], "drop");
  EXPECT_EQ(j["paths"], (nlohmann::json{"/tmp/a b.pdf", "/tmp/ș.md"}));
  EXPECT_EQ(j["position"]["x"], 640);
  EXPECT_EQ(j["position"]["y"], 402.5);
  const std::pair<DragFilesKind, const char*> kinds[] = {
      {DragFilesKind::enter, "enter"}, {DragFilesKind::over, "over"}, {DragFilesKind::leave, "leave"}};
  for (const auto& [kind, name] : kinds) {
    EXPECT_EQ(nlohmann::json::parse(drag_files_payload(kind, {}, 0, 0))["kind"], name);
  }
}

}  // namespace
}  // namespace corvane::shell
