// Peek and read-and-verify over bundles written by the independent tool:
// the header alone, the staged files, the schema checks, the migration of an
// older bundle, and the staging folder removed whenever the read fails.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include "db/migrations.hpp"
#include "i18n/language.hpp"
#include "transfer/bundle/lookups.hpp"
#include "transfer/bundle/read.hpp"
#include "transfer_import/import_fixture.hpp"

namespace corvane::import_test {
namespace {

// Has bundle_write produce real bundle files in a temporary folder, then opens them with
// bundle_peek_header, which reports on the header, or with bundle_read_verify, which also unpacks
// the file entries into a staging folder. Successful reads are checked through the returned struct
// and the files on disk. Failed reads are checked through the exact error and the absence of the
// staging folder. The schema constant here is what the current manifests and headers are written
// with, so only the tests about versions use older numbers.
constexpr int kNow = db::kSchemaVersion;

TEST(BundlePeek, HeaderOnlyWithoutPassword) {
  English en;
  testing::TempFolder dir("peek");
  auto header = header_json(kNow);
  // The header asks for encryption and the password goes in as the last argument; the peek below
  // is given no password and must still succeed.
  header["encryption"] = "new";
  const auto bytes = bundle_write(dir.path / "x.corvane", header, manifest_json(kNow).dump(), {}, "parolă12");
  auto info = transfer::bundle_peek_header(dir.path / "x.corvane");
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->file_name, "x.corvane");
  EXPECT_EQ(info->bytes, bytes);
  EXPECT_TRUE(info->encrypted);
  EXPECT_EQ(info->created_at, 1700000000000);
  EXPECT_EQ(info->schema, static_cast<std::uint32_t>(kNow));

  testing::write_file(dir.path / "notes.txt", "hello world");
  auto text = transfer::bundle_peek_header(dir.path / "notes.txt");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().to_json(), R"({"code":"corrupt_file","message":"This isn't a Corvane backup file (.corvane)."})");
  // Four bytes are too few for a header. That counts as a damaged file, not as a failure to read
  // it.
  testing::write_file(dir.path / "short", "CORV");
  EXPECT_EQ(transfer::bundle_peek_header(dir.path / "short").error().code, "corrupt_file");

  auto missing = transfer::bundle_peek_header(dir.path / "none.corvane");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "io");
  // Only the start of the message is compared, because the rest is the reason for the failed open.
  EXPECT_EQ(missing.error().message.rfind("The file couldn't be opened: ", 0), 0u) << missing.error().message;
}

TEST(BundleReadVerify, StagesFilesUnderTheirFolders) {
  testing::TempFolder dir("read");
  bundle_write(dir.path / "b.corvane", manifest_json(kNow),
               {{"files/recordings/abc.wav", "RIFF-data"}, {"files/documents/d1.pdf", "%PDF"}});
  // Neither this folder nor its parent exists yet, so the read has to create both.
  const auto folder = dir.path / "import-staging" / "t1";
  auto staged = transfer::bundle_read_verify(dir.path / "b.corvane", std::nullopt, folder);
  ASSERT_TRUE(staged) << staged.error().message;
  // The bundle is already at the current schema, so no earlier version is reported.
  EXPECT_FALSE(staged->migrated_from);
  ASSERT_EQ(staged->files.size(), 2u);
  // The leading "files/" of the entry name is dropped: the name is relative to the staging folder,
  // and the path is that folder joined with it.
  EXPECT_EQ(staged->files[0].name, "recordings/abc.wav");
  EXPECT_EQ(staged->files[0].path, folder / "recordings" / "abc.wav");
  EXPECT_EQ(testing::file_bytes(folder / "recordings" / "abc.wav"), "RIFF-data");
  EXPECT_EQ(staged->files[1].name, "documents/d1.pdf");
  EXPECT_EQ(staged->file.file_name, "b.corvane");
  EXPECT_FALSE(staged->file.encrypted);

  // A bundle without files: an empty list and an empty folder, the earlier
  // files gone.
  bundle_write(dir.path / "empty.corvane", manifest_json(kNow));
  // The same folder is passed again on purpose, still holding the two files of the first read.
  auto empty = transfer::bundle_read_verify(dir.path / "empty.corvane", std::nullopt, folder);
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->files.empty());
  // is_empty throws for a path that doesn't exist, so this also shows that the folder is there.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(BundleReadVerify, RefusalsRemoveTheFolder) {
  English en;
  testing::TempFolder dir("read-bad");
  const auto folder = dir.path / "stage";
  struct Case {
    const char* name;
    njson header;
    std::string manifest;
    std::string json;
  };
  njson no_settings = manifest_json(kNow);
  no_settings.erase("settings");
  // Each case is a well-formed container whose contents are refused: two versions that disagree, a
  // manifest lacking one required member, and a manifest cut off in the middle of its JSON.
  const Case cases[] = {
      {"header 22, manifest 23", header_json(22), manifest_json(23).dump(),
       R"({"code":"corrupt_file","message":"The file is damaged (the data version doesn't match the header)."})"},
      {"no settings", header_json(kNow), no_settings.dump(),
       R"({"code":"corrupt_file","message":"The data in the file is damaged."})"},
      {"not json", header_json(kNow), "{\"schema\":", R"({"code":"corrupt_file","message":"The data in the file is damaged."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round overwrites the same file and uses the same staging path, so the check after the
    // loop covers what all three left behind.
    bundle_write(dir.path / "b.corvane", c.header, c.manifest);
    auto r = transfer::bundle_read_verify(dir.path / "b.corvane", std::nullopt, folder);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_json(), c.json);
  }
  // A failed container read leaves no folder behind.
  EXPECT_FALSE(std::filesystem::exists(folder));

  auto header = header_json(kNow);
  header["encryption"] = "new";
  bundle_write(dir.path / "e.corvane", header, manifest_json(kNow).dump(), {{"files/documents/a.txt", "abc"}},
               "parolă12");
  // No password and a wrong password share one code, so a caller can ask for the password in both
  // cases; the message tells them apart.
  auto none = transfer::bundle_read_verify(dir.path / "e.corvane", std::nullopt, folder);
  EXPECT_EQ(none.error().to_json(),
            R"({"code":"wrong_password","message":"The file is password-protected. Enter the password chosen at export."})");
  auto wrong = transfer::bundle_read_verify(dir.path / "e.corvane", std::string_view("parolă13"), folder);
  EXPECT_EQ(wrong.error().code, "wrong_password");
  EXPECT_FALSE(std::filesystem::exists(folder));
  // The same file and folder now succeed, so the two refusals left nothing that stops another try.
  auto right = transfer::bundle_read_verify(dir.path / "e.corvane", std::string_view("parolă12"), folder);
  ASSERT_TRUE(right) << right.error().message;
  EXPECT_TRUE(right->file.encrypted);
  EXPECT_EQ(testing::file_bytes(folder / "documents" / "a.txt"), "abc");
}

TEST(BundleReadVerify, OlderSchemaIsMigrated) {
  testing::TempFolder dir("read-old");
  njson tables{{"agents", njson::array({njson{{"id", "00000000-0000-4000-8000-0000000000a1"}, {"name", "Ana"}, {"stt", "{}"}, {"llm", "{}"},
                                              {"tts", "{}"}, {"created_at", 1}, {"updated_at", 1}}})}};
  bundle_write(dir.path / "b.corvane", manifest_json(22, tables, njson{{"language", "\"en\""}}));
  auto staged = transfer::bundle_read_verify(dir.path / "b.corvane", std::nullopt, dir.path / "stage");
  ASSERT_TRUE(staged) << staged.error().message;
  // Three schema numbers are kept apart. `migrated_from` and the header both stay at 22, as
  // written in the file, while the bundle's own schema moves up to the current one.
  EXPECT_EQ(staged->migrated_from, 22u);
  EXPECT_EQ(staged->bundle.schema, static_cast<std::uint32_t>(kNow));
  EXPECT_EQ(staged->header.schema, 22u);
  for (auto t : transfer::BUNDLE_TABLES) EXPECT_TRUE(staged->bundle.tables.count(std::string(t))) << t;
  ASSERT_EQ(staged->bundle.tables["agents"].size(), 1u);
  EXPECT_EQ(staged->bundle.tables["agents"][0]["name"], "Ana");
  EXPECT_EQ(staged->bundle.settings["language"], "\"en\"");
}

// Before a file entry is unpacked its length plus 256 MiB must fit on the
// data folder's disk: a small tmpfs never has that room.
TEST(BundleReadVerify, RefusesWhenTheDiskIsTooFull) {
  English en;
  testing::TempFolder dir("read-full");
  const auto mnt = dir.path / "small";
  // The mount point must exist before a file system can be mounted on it.
  std::filesystem::create_directories(mnt);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=4m") != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  // Declared after `dir`, so it is destroyed first: the tmpfs is detached before the temporary
  // folder is cleaned up, even when an assertion ends the test early. It is created only after the
  // mount has succeeded, so a skipped test unmounts nothing.
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};
  // The bundle itself lies outside the tmpfs, so only the staging is short of room. The entry has
  // 3 bytes, but the read asks for 3 + 268435456 free bytes and the tmpfs holds at most 4194304.
  bundle_write(dir.path / "b.corvane", manifest_json(kNow), {{"files/documents/a.txt", "abc"}});
  auto r = transfer::bundle_read_verify(dir.path / "b.corvane", std::nullopt, mnt / "stage");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_json(), R"({"code":"io","message":"There isn't enough free disk space to read the file."})");
  // The refusal comes during the read, and the staging folder must be gone afterwards here as
  // well.
  EXPECT_FALSE(std::filesystem::exists(mnt / "stage"));
}

}  // namespace
}  // namespace corvane::import_test
