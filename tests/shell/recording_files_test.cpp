/*
 * Runs the rules for serving recordings on real files: a requested name is resolved against one
 * folder, a Range header is read against a size, and the two are joined into a response with
 * status, headers and body. Each fixture test gets a fresh folder with links and neighbours laid
 * out around it, so that a name can look inside and lead outside. The range table needs no files
 * and checks the arithmetic alone; the response test then repeats part of it on a file of 20
 * bytes.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/log.hpp"
#include "platform/shell/recording_files.hpp"

namespace corvane::shell {
namespace {

namespace fs = std::filesystem;

// Builds a temporary tree per test: dir_ is the folder being served, and what the lookups must not
// reach lies beside it in base_.
class Recordings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs side by side from deleting each other's tree;
    // remove_all then clears what an interrupted run with the same id left.
    base_ = fs::temp_directory_path() / ("corvane-rec-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    dir_ = base_ / "recordings";
    fs::create_directories(dir_ / "2026" / "05");
    write(dir_ / "call.wav", "0123456789abcdefghij");  // 20 bytes
    write(dir_ / "2026" / "05" / "deep.mp3", "mp3");
    write(base_ / "secret.txt", "outside");
    // "recordings-other" begins with the text "recordings", so a check that compares path strings
    // without a separator would let x.wav through.
    fs::create_directories(base_ / "recordings-other");
    write(base_ / "recordings-other" / "x.wav", "sibling");
    fs::create_symlink(base_ / "secret.txt", dir_ / "escape.wav");
    // A link to the parent folder: up/secret.txt has no ".." in it, and resolving the link is what
    // shows that it leaves.
    fs::create_symlink(base_, dir_ / "up");
    fs::create_symlink(dir_ / "call.wav", dir_ / "alias.wav");  // stays inside
  }
  void TearDown() override { fs::remove_all(base_); }
  static void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

  fs::path base_, dir_;
};

TEST_F(Recordings, OnlyFilesReallyInsideTheFolderAreFound) {
  struct Case {
    std::string name;
    int status;
  } cases[] = {
      {"call.wav", 200},
      {"2026/05/deep.mp3", 200},
      {"alias.wav", 200},
      {(dir_ / "call.wav").string(), 200},  // absolute, inside
      {"../secret.txt", 403},
      {"2026/../call.wav", 403},             // any ".." is refused
      {(base_ / "secret.txt").string(), 403},
      {(base_ / "recordings-other" / "x.wav").string(), 403},  // shares the prefix only
      {(dir_ / ".." / "secret.txt").string(), 403},
      {"escape.wav", 403},                   // link leading out
      {"up/secret.txt", 403},                // folder link leading out
      {"/etc/passwd", 403},
      {"", 403},
      {std::string("call.wav\0x", 10), 403},
      {"missing.wav", 404},
      {"2026", 404},                         // a folder is not a recording
  };
  for (const auto& c : cases) {
    RecordingLookup r = recording_lookup(dir_, c.name);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 200) {
      // canonical is needed because the temporary folder may itself be reached through a link, and
      // then the plain dir_ would not be a prefix. rfind from position 0 gives 0 when the path
      // starts with the folder.
      EXPECT_EQ(r.file.parent_path().string().rfind(fs::canonical(dir_).string(), 0), 0u);
    }
  }
}

TEST(ByteRange, HeaderForms) {
  using K = RangeDecision::Kind;
  struct Case {
    std::optional<std::string_view> header;
    std::uint64_t size;
    K kind;
    std::uint64_t first, last;
  } cases[] = {
      {std::nullopt, 100, K::whole, 0, 0},
      {"bytes=0-9", 100, K::partial, 0, 9},
      {"bytes=90-", 100, K::partial, 90, 99},
      {"bytes=-10", 100, K::partial, 90, 99},
      {"bytes=-500", 100, K::partial, 0, 99},   // longer suffix: the whole body, as a range
      {"bytes=50-500", 100, K::partial, 50, 99},  // end cut to the body
      {"bytes=99-99", 100, K::partial, 99, 99},
      {"Bytes=5-6", 100, K::partial, 5, 6},
      {"bytes=100-", 100, K::unsatisfiable, 0, 0},
      {"bytes=100-200", 100, K::unsatisfiable, 0, 0},
      {"bytes=-0", 100, K::unsatisfiable, 0, 0},
      {"bytes=0-", 0, K::unsatisfiable, 0, 0},
      {"bytes=-5", 0, K::unsatisfiable, 0, 0},
      {"bytes=9-0", 100, K::whole, 0, 0},       // malformed: ignored
      {"bytes=a-b", 100, K::whole, 0, 0},
      {"bytes=-", 100, K::whole, 0, 0},
      {"bytes=0-1,5-6", 100, K::whole, 0, 0},   // several ranges: whole body
      {"items=0-9", 100, K::whole, 0, 0},
      {"bytes=18446744073709551616-", 100, K::whole, 0, 0},  // overflow: malformed
  };
  for (const auto& c : cases) {
    RangeDecision d = parse_byte_range(c.header, c.size);
    std::string label(c.header.value_or("<none>"));
    EXPECT_EQ(d.kind, c.kind) << label;
    // first and last are compared for a partial answer alone. Both are inclusive: "bytes=-10" of
    // 100 starts at 100 - 10 = 90 and ends at 99.
    if (c.kind == K::partial) {
      EXPECT_EQ(d.first, c.first) << label;
      EXPECT_EQ(d.last, c.last) << label;
    }
  }
}

TEST_F(Recordings, ResponsesCarryStatusRangeAndBody) {
  FileResponse whole = recording_response(dir_, "call.wav", std::nullopt);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789abcdefghij");
  EXPECT_EQ(whole.content_type, "audio/wav");
  EXPECT_TRUE(whole.content_range.empty());

  FileResponse part = recording_response(dir_, "call.wav", "bytes=0-9");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "0123456789");
  EXPECT_EQ(part.content_range, "bytes 0-9/20");

  // The last 3 of 20 bytes: 20 - 3 = 17 up to 19.
  FileResponse tail = recording_response(dir_, "call.wav", "bytes=-3");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, "hij");
  EXPECT_EQ(tail.content_range, "bytes 17-19/20");

  // Offsets end at 19, so 20 is the first that can't be met; the 416 still tells the size, with *
  // in place of a range.
  FileResponse past = recording_response(dir_, "call.wav", "bytes=20-");
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.content_range, "bytes */20");
  EXPECT_TRUE(past.body.empty());

  // The range would fit the file in the folder, but the name is refused, and that decides the
  // status.
  FileResponse refused = recording_response(dir_, "escape.wav", "bytes=0-1");
  EXPECT_EQ(refused.status, 403);
  EXPECT_TRUE(refused.body.empty());
  EXPECT_EQ(recording_response(dir_, "nope.wav", std::nullopt).status, 404);
}

// A refused name comes from the page's address: logged escaped, it cannot
// start a log line of its own.
TEST_F(Recordings, RefusedNameIsLoggedOnOneLine) {
  log::Capture capture;
  EXPECT_EQ(recording_response(dir_, "../x\r\n[error] FORGED-REC", std::nullopt).status, 403);
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::error);
  EXPECT_EQ(records[0].text.find_first_of("\r\n"), std::string::npos) << records[0].text;
  // In the log the line break is a backslash and a letter, so the name stays readable without
  // ending the line.
  EXPECT_NE(records[0].text.find("../x\\r\\n[error] FORGED-REC"), std::string::npos) << records[0].text;
}

}  // namespace
}  // namespace corvane::shell
