// Unpacking the tunnel program from release archives made here with
// Python's tarfile: the program at the top or inside a folder, archives
// without it (a folder or a link of that name only), and broken input.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "common/temp_dir.hpp"
#include "i18n/language.hpp"
#include "telephony/tunnel/extract.hpp"

// POSIX leaves it to the program to declare this variable. It stands outside the namespaces so
// that it names the C library's own variable, which hands the environment on to the child.
extern char** environ;

namespace corvane::telephony {
namespace {

namespace fs = std::filesystem;

// Makes a .tar.gz at `path` from a Python list of entries:
//   ("file", NAME, CONTENT) | ("dir", NAME) | ("symlink", NAME, TARGET)
void make_archive(const fs::path& path, const std::string& entries) {
  // `entries` is pasted in as Python source, so it must be a valid list literal, while the path
  // travels as an argument and needs no quoting. `info.size` is set before `addfile`, which copies
  // just that many bytes.
  const std::string script =
      "import io, sys, tarfile\n"
      "entries = " + entries + "\n"
      "with tarfile.open(sys.argv[1], 'w:gz') as t:\n"
      "    for e in entries:\n"
      "        info = tarfile.TarInfo(e[1])\n"
      "        if e[0] == 'file':\n"
      "            data = e[2].encode()\n"
      "            info.size = len(data)\n"
      "            info.mode = 0o755\n"
      "            t.addfile(info, io.BytesIO(data))\n"
      "        elif e[0] == 'dir':\n"
      "            info.type = tarfile.DIRTYPE\n"
      "            t.addfile(info)\n"
      "        else:\n"
      "            info.type = tarfile.SYMTYPE\n"
      "            info.linkname = e[2]\n"
      "            t.addfile(info)\n";
  std::vector<std::string> args{"/usr/bin/python3", "-c", script, path.string()};
  // These pointers refer to the strings in `args`, which must stay alive and unchanged until the
  // spawn; the list has to end in a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawn returns the error number itself, so 0 means success. A failed ASSERT leaves only
  // this helper, and the calling test carries on.
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A file that can't be opened gives an empty string, which the comparisons then report as a
// mismatch.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(CloudflaredExtract, FindsTheProgramAtTheTopOrInAFolder) {
  testing::TempFolder dir("extract");
  const fs::path archive = dir.path / "release.tgz";
  const fs::path target = dir.path / "cloudflared";
  // In the raw string the escape reaches Python untouched, and Python turns it into the byte.
  make_archive(archive, R"([("file", "LICENSE", "text"), ("file", "cloudflared", "\x7f" "ELF binary")])");
  // The old content is longer than the new, so overwriting without truncating would leave a tail.
  // The temporary stream closes at the end of this statement, before the extraction.
  std::ofstream(target) << "an older program, longer than the new one";
  ASSERT_TRUE(cloudflared_extract(archive, target).ok());
  // The literal is split because E is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(read_file(target), "\x7f" "ELF binary");

  // Two entries match; the earlier one, inside the folder, wins over the later one at the top.
  make_archive(archive, R"([("dir", "cloudflared-linux"), ("file", "cloudflared-linux/cloudflared", "inner"),
                            ("file", "cloudflared", "second")])");
  ASSERT_TRUE(cloudflared_extract(archive, target).ok());
  EXPECT_EQ(read_file(target), "inner");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST(CloudflaredExtract, WithoutTheProgram) {
  LanguageOverride en(1);
  testing::TempFolder dir("extract");
  const fs::path archive = dir.path / "release.tgz";
  // None of these is a regular file named exactly "cloudflared": a folder, a link, a name with a
  // suffix and one with a capital letter.
  make_archive(archive, R"([("dir", "cloudflared"), ("symlink", "bin/cloudflared", "/bin/sh"),
                            ("file", "cloudflared.exe", "x"), ("file", "Cloudflared", "x")])");
  auto r = cloudflared_extract(archive, dir.path / "out");
  ASSERT_FALSE(r.ok());
  // A readable archive without the program gives "network", while the unreadable inputs in the
  // next test give "io".
  EXPECT_EQ(r.error().code, "network");
  EXPECT_EQ(r.error().message, "The cloudflared archive doesn't contain the expected executable.");
  EXPECT_FALSE(fs::exists(dir.path / "out"));
}

TEST(CloudflaredExtract, BrokenInputIsAFileError) {
  testing::TempFolder dir("extract");
  std::ofstream(dir.path / "not.tgz") << "this is not gzip";
  auto r = cloudflared_extract(dir.path / "not.tgz", dir.path / "out");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "io");
  r = cloudflared_extract(dir.path / "missing.tgz", dir.path / "out");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "io");
  make_archive(dir.path / "ok.tgz", R"([("file", "cloudflared", "x")])");
  // The archive is good, so the error comes from the target's missing folder, which isn't created
  // on the way.
  r = cloudflared_extract(dir.path / "ok.tgz", dir.path / "no-such-folder" / "cloudflared");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "io");
}

}  // namespace
}  // namespace corvane::telephony
