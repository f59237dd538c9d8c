// The opt-in file store: private modes, atomic replacement, names as files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "i18n/language.hpp"
#include "platform/secret_store.hpp"
#include "platform/secret_store_file.hpp"
#include "secrets/vault.hpp"
#include "secrets/vault_where.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Gives each test its own new folder under /tmp, so stores made by different tests never meet.
class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/corvane-file-store-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }
  // Keeps only the nine permission bits. The struct starts zeroed, so a path that can't be read
  // gives 0, which matches none of the expected modes.
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  fs::path root_;
};

TEST_F(FileStoreTest, EntriesAreOwnerOnlyFilesInAnOwnerOnlyFolder) {
  auto store = FileSecretStore::open(root_ / "secrets");
  ASSERT_TRUE(store);
  EXPECT_EQ(mode_of(root_ / "secrets"), 0700u);
  ASSERT_TRUE((*store)->credential_set("provider:openai", "sk-1"));
  // The colon is stored as %3A, so the entry's name on disk differs from the name the callers use.
  fs::path file = root_ / "secrets" / "provider%3Aopenai";
  EXPECT_EQ(mode_of(file), 0600u);
  ASSERT_TRUE((*store)->credential_set("provider:openai", "sk-2"));
  // The outer star opens the result, the inner one the optional entry within it.
  EXPECT_EQ(**(*store)->credential_get("provider:openai"), "sk-2");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "secrets"), fs::directory_iterator()), 1);
}

TEST_F(FileStoreTest, MissingEntriesReadAsNothingAndDeleteAsSuccess) {
  auto store = FileSecretStore::open(root_ / "s");
  ASSERT_TRUE(store);
  // A single star: the read itself succeeded and the optional inside is empty, so a missing entry
  // isn't an error.
  EXPECT_FALSE(*(*store)->credential_get("none"));
  EXPECT_TRUE((*store)->credential_delete("none"));
  ASSERT_TRUE((*store)->credential_set("x", "1"));
  ASSERT_TRUE((*store)->credential_delete("x"));
  EXPECT_FALSE(*(*store)->credential_get("x"));
}

TEST_F(FileStoreTest, WideFolderIsNarrowedAndNamesCannotEscapeIt) {
  fs::create_directories(root_ / "wide");
  fs::permissions(root_ / "wide", fs::perms::all);
  auto store = FileSecretStore::open(root_ / "wide");
  ASSERT_TRUE(store);
  EXPECT_EQ(mode_of(root_ / "wide"), 0700u);
  // Covers separators, a parent path, a leading dot, the empty name and a letter outside ASCII.
  // Each must still become one ordinary file directly in the folder and read back under its
  // original name.
  for (std::string name : {"../escape", "/abs", ".hidden", "", "a/b", "mcp:1:header:ș"}) {
    ASSERT_TRUE((*store)->credential_set(name, "v:" + name)) << name;
    EXPECT_EQ(**(*store)->credential_get(name), "v:" + name) << name;
  }
  EXPECT_FALSE(fs::exists(root_ / "escape"));
  for (const auto& e : fs::directory_iterator(root_ / "wide")) {
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  }
  // Escaping works on bytes: ș is C8 99 in UTF-8 and so becomes two escapes.
  EXPECT_EQ(FileSecretStore::file_name("mcp:1:header:ș"), "mcp%3A1%3Aheader%3A%C8%99");
}

TEST_F(FileStoreTest, NonUtf8ContentIsAStoreError) {
  auto store = FileSecretStore::open(root_ / "s");
  ASSERT_TRUE(store);
  // Written past the store, since these bytes can never occur in UTF-8 text. The name "bad" needs
  // no escaping, so the store finds the file.
  std::ofstream(root_ / "s" / "bad") << "\xff\xfe";
  auto r = (*store)->credential_get("bad");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "secrets");
}

TEST_F(FileStoreTest, TheVaultRunsOnItAndSurvivesARestart) {
  auto opened = secret_store_open("file:" + (root_ / "v").string());
  ASSERT_TRUE(opened);
  SecretVault v = secret_vault_with_store(*opened);
  ASSERT_TRUE(secret_set(v, "provider:openai", "sk-0123456789"));
  // Far longer than the 1200 units one vault entry holds, so the vault spreads over several files,
  // and the mode check at the end covers the chunks as well as the head.
  ASSERT_TRUE(secret_set(v, "big", std::string(5000, 'z')));
  // Both store and vault are opened again from the same spec, so the value can come only from the
  // files.
  SecretVault again = secret_vault_with_store(*secret_store_open("file:" + (root_ / "v").string()));
  EXPECT_EQ(*secret_get(again, "big").value(), std::string(5000, 'z'));
  for (const auto& e : fs::directory_iterator(root_ / "v")) EXPECT_EQ(mode_of(e.path()), 0600u) << e.path();
}

// The data folder's store, as the program picks it where no keyring answers:
// a read or a delete leaves nothing behind, the first write makes the folder.
TEST_F(FileStoreTest, TheDataFoldersStoreIsMadeAtItsFirstWrite) {
  // `at` touches nothing on disk, while `open` makes the folder straight away.
  auto store = FileSecretStore::at(root_ / "secrets");
  EXPECT_FALSE(*store->credential_get("vault"));
  EXPECT_TRUE(store->credential_delete("vault"));
  // A folder that doesn't exist yet lists as empty and not as an error.
  EXPECT_EQ(store->file_names().value(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(root_ / "secrets"));
  ASSERT_TRUE(store->credential_set("vault", "{}"));
  EXPECT_EQ(mode_of(root_ / "secrets"), 0700u);
  EXPECT_EQ(store->file_names().value(), std::vector<std::string>{"vault"});
}

// Whatever fails, the error names the key files' folder, in the interface
// language, and says what failed; never a secret.
TEST_F(FileStoreTest, FailuresNameTheFolderInTheUsersLanguage) {
  const fs::path dir = root_ / "secrets";
  // An ordinary file in the folder's place makes reading, writing and deleting fail alike.
  std::ofstream(dir) << "a file where the folder goes";
  auto store = FileSecretStore::at(dir);
  struct Case { UiLanguage lang; std::string text; };
  const Case cases[] = {
      {UiLanguage::Ro, "Fișierele de chei din " + dir.string() + " nu pot fi folosite: not a folder: "},
      {UiLanguage::En, "The key files in " + dir.string() + " can't be used: not a folder: "},
      {UiLanguage::It, "I file delle chiavi in " + dir.string() + " non possono essere usati: not a folder: "},
      {UiLanguage::Es, "Los archivos de claves de " + dir.string() + " no se pueden usar: not a folder: "},
  };
  for (const auto& c : cases) {
    ui_language_set(c.lang);
    for (const AppError& e : {store->credential_get("vault").error(), store->credential_set("vault", "sk-1").error(),
                              store->credential_delete("vault").error()}) {
      EXPECT_EQ(e.code, "secrets");
      // `rfind` from position 0 tests for a prefix; what follows the reason isn't compared.
      EXPECT_EQ(e.message.rfind(c.text, 0), 0u) << e.message;
      // Matters for the write, the only one of the three calls that is given the secret.
      EXPECT_EQ(e.message.find("sk-1"), std::string::npos) << e.message;
    }
  }
  ui_language_set(UiLanguage::En);
  fs::remove(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "vault") << "not a vault";
  ::chmod((dir / "vault").c_str(), 0600);
  // The store can read this file; it is the vault that can't parse the text. The message therefore
  // comes from another layer but must name the same folder.
  auto corrupt = secret_get(secret_vault_with_store(store), "provider:openai");
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().code, "secrets");
  EXPECT_EQ(corrupt.error().message, "The secrets vault in the key files in " + dir.string() + " is corrupted.");
  ui_language_set(UiLanguage::Ro);
}

TEST(SecretStoreSpec, UnknownFormsAreRefused) {
  // A file spec without a path, an unknown kind, and a known kind in the wrong case: kinds are
  // matched exactly.
  for (std::string spec : {"file:", "disk:/tmp", "Keyring"}) {
    auto r = secret_store_open(spec);
    ASSERT_FALSE(r) << spec;
    EXPECT_EQ(r.error().code, "invalid_input");
  }
  EXPECT_TRUE(secret_store_open("memory"));
}

// What the interface is told about the store, so that it words where keys are.
TEST_F(FileStoreTest, TheVaultSaysWhichStoreKeepsItsSecrets) {
  struct Case { std::string spec, kind, folder; };
  const Case cases[] = {
      {"file:" + (root_ / "kept").string(), "file", (root_ / "kept").string()},
      {"memory", "memory", ""},
      {"keyring", "keyring", ""},
  };
  for (const auto& c : cases) {
    auto opened = secret_store_open(c.spec);
    ASSERT_TRUE(opened) << c.spec;
    // Only the file store reports a folder; the other kinds leave it empty, so no path is shown
    // for them.
    const SecretStoreWhere where = secret_vault_where(secret_vault_with_store(*opened));
    EXPECT_EQ(where.kind, c.kind) << c.spec;
    EXPECT_EQ(where.folder, c.folder) << c.spec;
  }
}

}  // namespace
}  // namespace corvane
