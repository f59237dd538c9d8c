// The import staging receiver: manifest parsing and wiping, file entries
// written under the staging folder, and names that must not leave it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "i18n/language.hpp"
#include "transfer/staging.hpp"

namespace corvane::transfer {
namespace {

namespace fs = std::filesystem;

// A stand-in manifest: text must be exactly "ok" up to trailing blanks.
Result<std::string> read_manifest(std::string_view text) {
  // Finds the last character that is not blank; an empty or all-blank text gives an empty body.
  // For "ok" followed by blanks the index is 3, counting the quotes, so four characters are kept.
  // Leading blanks are not removed.
  auto end = text.find_last_not_of(" \n\r\t");
  std::string_view body = end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
  // The quotes are part of the required text. The code returned here is invalid_input, while the
  // test expects corrupt_file from the sink, which shows that the sink replaces the parser's
  // error.
  if (body != "\"ok\"") return app_error_new("invalid_input", "missing field `format` at line 1 column 2");
  return std::string(body);
}

// Hands out the data in pieces of at most chunk bytes, so the receiver has to keep reading. Ten
// bytes with the default chunk arrive as 3, 3, 3 and 1, then 0.
ByteSource source_of(std::string data, std::size_t chunk = 3) {
  // Position and data are held through shared pointers because the lambda outlives this call, and
  // copies of it must continue from the same place.
  auto pos = std::make_shared<std::size_t>(0);
  auto d = std::make_shared<std::string>(std::move(data));
  return [pos, d, chunk](char* buf, std::size_t cap) -> Result<std::size_t> {
    // The position never passes the end, so the unsigned subtraction cannot wrap. Once everything
    // is handed out the minimum is 0, which marks the end.
    std::size_t n = std::min({cap, chunk, d->size() - *pos});
    std::copy_n(d->data() + *pos, n, buf);
    *pos += n;
    return n;
  };
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

class Staging : public ::testing::Test {
 protected:
  // The process id and test name keep tests running in parallel out of each other's folders. The
  // test name is available because gtest constructs a new fixture for each test.
  fs::path dir = fs::temp_directory_path() /
                 ("staging-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Clears anything left under the same name by an earlier run that never reached TearDown.
  void SetUp() override { fs::remove_all(dir); fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
  // empty string, so callers compare against content that is not empty.
  std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
};

TEST_F(Staging, ManifestParsedAndBufferWiped) {
  LanguageOverride en(1);
  // One sink serves all four cases on purpose: the two failures come after the successes, which is
  // what the check after the loop relies on.
  StagingSink<std::string> sink(dir, read_manifest);
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {{"\"ok\"", true}, {"\"ok\" \n\r\n", true}, {"\"ok\" {}", false}, {"{\"format\":1}", false}};
  for (const auto& c : cases) {
    auto buf = bytes_of(c.text);
    // Makes the buffer larger than its content, so that wiping only the used bytes would not be
    // enough.
    buf.reserve(64);
    auto st = sink.take_manifest(buf);
    EXPECT_EQ(st.ok(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(st.error().code, "corrupt_file");
      EXPECT_EQ(st.error().message, "The data in the file is damaged.");
    }
    // The buffer held at most a few bytes but must now span at least 64: it was grown over its
    // spare capacity and zeroed there too, on success and on failure alike.
    EXPECT_GE(buf.size(), 64u);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](std::uint8_t b) { return b == 0; })) << c.text;
  }
  // A failed manifest leaves the record of the earlier success in place.
  ASSERT_TRUE(sink.manifest());
  EXPECT_EQ(*sink.manifest(), "\"ok\"");
}

TEST_F(Staging, FilesLandUnderShortName) {
  StagingSink<std::string> sink(dir, read_manifest);
  // Only a leading files/ is cut from the name. The next two entries, files and filesX, lack that
  // exact prefix and keep their whole names; the second also shows that an empty file is accepted.
  ASSERT_TRUE(sink.take_file("files/documents/12/a.pdf", 10, source_of("0123456789")).ok());
  ASSERT_TRUE(sink.take_file("files", 2, source_of("ab")).ok());
  ASSERT_TRUE(sink.take_file("filesX", 0, source_of("")).ok());
  ASSERT_EQ(sink.staged().size(), 3u);
  EXPECT_EQ(sink.staged()[0].name, "documents/12/a.pdf");
  EXPECT_EQ(sink.staged()[0].path, dir / "documents/12/a.pdf");
  EXPECT_EQ(read(dir / "documents/12/a.pdf"), "0123456789");
  EXPECT_EQ(sink.staged()[1].name, "files");
  EXPECT_EQ(sink.staged()[2].name, "filesX");
  // A large file crosses the 8 KiB copy buffer.
  std::string big(20000, 'z');
  ASSERT_TRUE(sink.take_file("files/recordings/r.wav", big.size(), source_of(big, 5000)).ok());
  EXPECT_EQ(read(dir / "recordings/r.wav"), big);
}

TEST_F(Staging, SizeMismatchIsCorruptAndNotListed) {
  LanguageOverride ro(0);
  StagingSink<std::string> sink(dir, read_manifest);
  // One source ends two bytes early and the other has one byte too many. Both must give the same
  // error, and neither may appear in the staged list.
  for (auto [data, declared] : {std::pair<std::string, std::uint64_t>{"abc", 5}, {"abcdef", 5}}) {
    auto st = sink.take_file("files/documents/x.txt", declared, source_of(data));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code, "corrupt_file");
    EXPECT_EQ(st.error().message,
              "Fișierul este incomplet sau deteriorat (s-a oprit la mijloc). Exportă-l din nou sau copiază-l încă o dată.");
  }
  EXPECT_TRUE(sink.staged().empty());
}

TEST_F(Staging, StreamErrorPassesThrough) {
  StagingSink<std::string> sink(dir, read_manifest);
  // Fails on the first read. The message must arrive unchanged, unlike a manifest error, whose
  // text the sink replaces with its own.
  ByteSource failing = [](char*, std::size_t) -> Result<std::size_t> {
    return app_error_new("corrupt_file", "checksum");
  };
  auto st = sink.take_file("files/a.txt", 1, failing);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "checksum");
  EXPECT_TRUE(sink.staged().empty());
}

TEST_F(Staging, NamesThatLeaveTheFolderAreRefused) {
  StagingSink<std::string> sink(dir, read_manifest);
  // The names cover parent steps, absolute paths, empty parts, single dots and backslashes. The
  // declared size matches the one-byte source, so a size mismatch cannot be what causes the
  // refusal.
  for (std::string name : {"files/../evil", "files//etc/passwd", "/etc/passwd", "files/a/../../b",
                           "..", "files/", "files/a\\..\\b", "files/./a", "a//b"}) {
    auto st = sink.take_file(name, 1, source_of("x"));
    ASSERT_FALSE(st.ok()) << name;
    EXPECT_EQ(st.error().code, "corrupt_file") << name;
  }
  EXPECT_TRUE(sink.staged().empty());
  // With the prefix cut, files/../evil would resolve to this path beside the staging folder, so
  // its absence shows that nothing was written there.
  EXPECT_FALSE(fs::exists(dir.parent_path() / "evil"));
}

TEST_F(Staging, UnwritableFolderIsIoError) {
  // Puts a regular file where the entry needs a folder. The temporary stream closes at the end of
  // the statement, so the file exists before the sink runs, and the failure does not depend on
  // permissions.
  std::ofstream(dir / "blocker") << "x";
  StagingSink<std::string> sink(dir, read_manifest);
  auto st = sink.take_file("files/blocker/a.txt", 1, source_of("x"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code, "io");
}

}  // namespace
}  // namespace corvane::transfer
