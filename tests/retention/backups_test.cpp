// Safety-copy folders: which entries of the data folder are ones, their
// measure through nested folders and links, and their removal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "call_deletion/deletion_fixture.hpp"
#include "retention/backups.hpp"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using retention::backups_measure;
using retention::backups_remove_all;

// A folder whose entries can't be removed while this lives: without write
// permission for an ordinary user; marked immutable for root, who ignores
// permissions (not every file system has the mark: then `locked` is false).
struct LockedFolder {
  explicit LockedFolder(fs::path p) : path(std::move(p)) {
    if (::geteuid() != 0) {
      fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec);
      locked = true;
      return;
    }
    locked = set_immutable(true);
  }
  ~LockedFolder() { unlock(); }
  void unlock() {
    if (!locked) return;
    if (::geteuid() != 0) fs::permissions(path, fs::perms::owner_all);
    else set_immutable(false);
    locked = false;
  }
  bool set_immutable(bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }
  fs::path path;
  bool locked = false;
};

class BackupsTest : public DeletionTest {
 protected:
  fs::path root() { return state().dirs.root; }
};

TEST_F(BackupsTest, OnlyFoldersNamedWithTheExactPrefixCount) {
  EXPECT_EQ(run("backups_info", "{}"), R"({"count":0,"bytes":0})");
  EXPECT_EQ(run("backups_delete", "{}"), "0");
  write_bytes(root() / "backup-2025-01-01-000000" / "a" / "b" / "db", 1000);
  write_bytes(root() / "backup-" / "db", 2500);
  write_bytes(root() / "Backup-2025-01-01-000000" / "db", 7);
  write_bytes(root() / "backups" / "db", 7);
  write_bytes(root() / "backup-notes.txt", 7);
  EXPECT_EQ(run("backups_info", "{}"), R"({"count":2,"bytes":3500})");
  EXPECT_EQ(run("backups_delete", "{}"), "2");
  EXPECT_EQ(run("backups_info", "{}"), R"({"count":0,"bytes":0})");
  for (const char* kept : {"Backup-2025-01-01-000000", "backups", "backup-notes.txt"})
    EXPECT_TRUE(fs::exists(root() / kept)) << kept;
}

TEST_F(BackupsTest, ALinkInsideACopyCountsItsOwnSizeAndIsNeverFollowed) {
  write_bytes(root() / "backup-1" / "db", 100);
  write_bytes(root() / "big" / "file", 5000);
  fs::create_directory_symlink(root() / "big", root() / "backup-1" / "to-big");
  const std::uint64_t link = (root() / "big").string().size();
  EXPECT_EQ(backups_measure(root()), (std::pair<std::uint64_t, std::uint64_t>{100 + link, 1}));
  EXPECT_EQ(backups_remove_all(root()).value(), 1u);
  EXPECT_TRUE(fs::exists(root() / "big" / "file"));
}

TEST_F(BackupsTest, AFolderThatCantBeRemovedStopsTheRemovalWithAnIoError) {
  TempFolder data("cv-backups");
  for (const char* name : {"backup-1", "backup-2", "backup-3"}) write_bytes(data.path / name / "sub" / "db", 10);
  const auto order = retention::backup_dirs_list(data.path);
  ASSERT_EQ(order.size(), 3u);
  LockedFolder locked(order[1] / "sub");
  if (!locked.locked) GTEST_SKIP() << "this file system can't lock a folder for root";
  auto r = backups_remove_all(data.path);
  locked.unlock();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "io");
  EXPECT_FALSE(fs::exists(order[0]));
  EXPECT_TRUE(fs::exists(order[1]));
  EXPECT_TRUE(fs::exists(order[2]));
  EXPECT_EQ(backups_measure(data.path / "missing"), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
}

}  // namespace
}  // namespace corvane::testing
