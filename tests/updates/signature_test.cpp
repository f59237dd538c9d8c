// Package signatures made with the minisign tool itself, checked by ours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/file_bytes.hpp"
#include "common/temp_dir.hpp"
#include "updates/component.hpp"
#include "updates/minisign.hpp"
#include "updates/mod.hpp"
#include "util/base64.hpp"

namespace corvane::updates {
namespace {

namespace fs = std::filesystem;

// Checks signature verification against keys and signatures that the minisign program makes during
// the test, so that program must be installed. Key pairs, packages and signature files are written
// to a temporary folder and read back as text. That text goes straight to minisign_key_parse and
// minisign_verify, or wrapped in base64 to update_package_verify, which returns a failure or
// nothing when the package is accepted. The remaining tests need no program: they cover the
// updater's configuration section and the name of the downloaded file.
void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Keys and signatures made by the minisign program, without passwords.
class MinisignVectors : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test gets its own folder and may reuse
  // key names such as "release".
  testing::TempFolder dir{"minisign"};

  // ASSERT_EQ needs a void function and leaves only this one: after a failed command the calling
  // test still goes on. The program's output is thrown away, so the message carries the command.
  static void run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; }

  // A key pair named `name`; the public-key file's text.
  std::string make_key(const std::string& name) {
    // Without -W the program would ask for a password and hold up an unattended run.
    run("minisign -G -W -p " + (dir.path / (name + ".pub")).string() + " -s " + (dir.path / (name + ".key")).string());
    return corvane::testing::file_bytes(dir.path / (name + ".pub"));
  }
  // The signature file of `file` with that key; legacy signs the file itself.
  std::string sign(const std::string& key, const fs::path& file, const std::string& comment, bool legacy = false) {
    // The extra ".legacy" keeps the two kinds of signature for one file from overwriting each
    // other.
    const fs::path sig = dir.path / (file.filename().string() + (legacy ? ".legacy" : "") + ".minisig");
    run("minisign -S -W " + std::string(legacy ? "-l " : "") + "-s " + (dir.path / (key + ".key")).string() + " -m " +
        file.string() + " -x " + sig.string() + " -t '" + comment + "'");
    // Read back at once, because the next signature of the same file and kind goes to the same
    // path, whichever key makes it.
    return corvane::testing::file_bytes(sig);
  }
};

TEST_F(MinisignVectors, PrehashedAndLegacySignaturesVerify) {
  const std::string pub = make_key("release");
  const fs::path file = dir.path / "corvane.deb";
  const std::string data(100000, 'x');
  write_file(file, data);
  auto key = minisign_key_parse(pub);
  ASSERT_TRUE(key);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const std::string sig = sign("release", file, "timestamp:1 file:corvane.deb version:2.0.0", legacy);
    MinisignOutcome out = minisign_verify(*key, sig, data);
    ASSERT_TRUE(out.verified) << out.error;
    EXPECT_EQ(out.verified->trusted_comment, "timestamp:1 file:corvane.deb version:2.0.0");
    EXPECT_EQ(minisign_comment_version(out.verified->trusted_comment), "2.0.0");
  }
}

TEST_F(MinisignVectors, RefusesAnotherKeyAChangedCommentAndAChangedFile) {
  const std::string pub = make_key("release");
  make_key("other");
  const fs::path file = dir.path / "corvane.deb";
  const std::string data = "package bytes";
  write_file(file, data);
  auto key = minisign_key_parse(pub);
  ASSERT_TRUE(key);

  // The exact messages matter here: they show which check refused the input, not merely that one
  // did.
  EXPECT_EQ(minisign_verify(*key, sign("other", file, "version:2.0.0"), data).error,
            "the signature was made with another key");

  std::string sig = sign("release", file, "version:2.0.0");
  std::string changed = sig;
  // Both texts are 13 characters long, so only the comment changes. The file's own signature still
  // matches, and the refusal has to come from the second signature, which covers the comment.
  changed.replace(changed.find("version:2.0.0"), 13, "version:9.9.9");
  EXPECT_EQ(minisign_verify(*key, changed, data).error, "the trusted comment was changed");

  // One letter differs from the signed bytes. The legacy form is tried as well because it signs
  // the file itself and not its hash.
  EXPECT_EQ(minisign_verify(*key, sig, "package bytez").error, "the signature does not match the file");
  EXPECT_EQ(minisign_verify(*key, sign("release", file, "version:2.0.0", true), "package bytez").error,
            "the signature does not match the file");
  EXPECT_FALSE(minisign_verify(*key, "untrusted comment: x\n", data).verified);
}

TEST_F(MinisignVectors, PackageCheckNamesTheVersionAndTheFailureKind) {
  const std::string pub = util::base64_encode(make_key("release"));
  const fs::path file = dir.path / "corvane.deb";
  write_file(file, "package");
  const std::string sig = util::base64_encode(sign("release", file, "timestamp:1 version:2.0.0"));
  EXPECT_FALSE(update_package_verify(pub, sig, "2.0.0", "package"));
  // The package and its signature are still good; the refusal comes only from the comment naming
  // 2.0.0 while 2.0.1 is expected.
  auto other_version = update_package_verify(pub, sig, "2.0.1", "package");
  ASSERT_TRUE(other_version);
  EXPECT_EQ(other_version->kind, UpdaterFailure::Kind::signature);
  // A comment without a version field binds no version.
  const std::string plain = util::base64_encode(sign("release", file, "timestamp:1 file:corvane.deb"));
  EXPECT_FALSE(update_package_verify(pub, plain, "7.0.0", "package"));
  // Text that is not base64, base64 of bytes that are not UTF-8, and an empty string fail at
  // different points but must all report the signature kind.
  for (const std::string& bad : {std::string("not base64!"), util::base64_encode("\xff\xfe"), std::string()}) {
    auto refused = update_package_verify(pub, bad, "2.0.0", "package");
    ASSERT_TRUE(refused) << bad;
    EXPECT_EQ(refused->kind, UpdaterFailure::Kind::signature);
  }
}

// The five rules of a usable updater section.
TEST(UpdaterSection, KeyAndEndpointRules) {
  const std::string good_key =
      util::base64_encode("untrusted comment: minisign public key 1234\nRWQ8PEWUoqcz2qsKFwXuEfpMybIOz1K3pSQZlkiMkb4ASr3am9VgagG7\n");
  struct Case {
    const char* name;
    nlohmann::ordered_json section;
    bool usable;
  };
  auto with = [](nlohmann::ordered_json endpoints, nlohmann::ordered_json key) {
    return nlohmann::ordered_json{{"endpoints", endpoints}, {"pubkey", key}};
  };
  const nlohmann::ordered_json https = nlohmann::ordered_json::array({"https://u.example/latest.json"});
  // One https endpoint is enough, and entries that are numbers or plain http are passed over. The
  // key must decode to text with a proper first line and a second line of at least 40 bytes. That
  // line is trimmed first: 39 letters plus a space and a carriage return make 41 bytes, yet the
  // case is refused. Only the shape is judged, since forty times the letter R passes.
  const Case cases[] = {
      {"good", with(https, good_key), true},
      {"key with spaces around", with(https, "  " + good_key + "\n"), true},
      {"http only", with(nlohmann::ordered_json::array({"http://u.example/latest.json"}), good_key), false},
      {"one https among others", with(nlohmann::ordered_json::array({1, "http://a", "https://b"}), good_key), true},
      {"endpoints not a list", with("https://u.example", good_key), false},
      {"empty key", with(https, ""), false},
      {"white space key", with(https, " \t\n"), false},
      {"key not a string", with(https, 42), false},
      {"not base64", with(https, "untrusted comment: x"), false},
      {"not text", with(https, util::base64_encode("\xff\xfe\xfd")), false},
      {"first line wrong", with(https, util::base64_encode("trusted comment: a key\nRWQ8PEWUoqcz2qsKFwXuEfpMybIOz1K3pSQZlkiMkb4ASr3am9VgagG7\n")), false},
      {"first line short", with(https, util::base64_encode("untrusted comment\nRWQ8PEWUoqcz2qsKFwXuEfpMybIOz1K3pSQZlkiMkb4ASr3am9VgagG7\n")), false},
      {"no second line", with(https, util::base64_encode("untrusted comment: minisign public key")), false},
      {"second line 39 bytes", with(https, util::base64_encode("untrusted comment: k\r\n" + std::string(39, 'R') + " \r\n")), false},
      {"second line 40 bytes", with(https, util::base64_encode("untrusted comment: k\r\n" + std::string(40, 'R'))), true},
  };
  for (const Case& c : cases) EXPECT_EQ(updater_section_usable(&c.section), c.usable) << c.name;
  // A configuration without the section arrives as a null pointer and counts as unusable.
  EXPECT_FALSE(updater_section_usable(nullptr));
  // The packaged section of this build has an empty key.
  EXPECT_FALSE(updater_plugin_config(packaged_config()));
}

TEST(UpdateKitName, KeepsOnlySafeCharacters) {
  EXPECT_EQ(update_kit_file_name("2.0.0+build.5"), "corvane-2.0.0+build.5.update");
  // Slashes, the backslash, the space and the non-ASCII letter are dropped, while dots and digits
  // stay, leaving "..2.00". With no separator left, the dots cannot lead to a parent folder.
  EXPECT_EQ(update_kit_file_name("../2.0/\\0 ă"), "corvane-..2.00.update");
}

}  // namespace
}  // namespace corvane::updates
