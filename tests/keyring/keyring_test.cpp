// The vault on a real gnome-keyring through the Secret Service. Each test runs
// in its own process (CTest), with its own bus and keyring daemon.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "keyring_env.hpp"
#include "base/app_id.hpp"
#include "platform/secret_store_file.hpp"
#include "platform/secret_store_memory.hpp"
#include "platform/secret_store_secret_service.hpp"
#include "secrets/vault.hpp"
#include "secrets/vault_where.hpp"

namespace corvane::testing_keyring {
namespace {

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string problem = env_.start(true);
    if (!problem.empty()) {
      if (keyring_required()) FAIL() << "the keyring could not start: " << problem;
      GTEST_SKIP() << "no keyring here: " << problem;
    }
  }
  std::string lookup(const std::string& user) {
    auto r = env_.run({"secret-tool", "lookup", "service", std::string(kAppId), "user", user});
    return r.out;
  }
  KeyringEnv env_;
};

TEST_F(KeyringTest, StoreAnswersMissingEntriesAndRoundTrips) {
  SecretServiceStore store;
  auto missing = store.credential_get("nothing-here");
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_FALSE(*missing);
  ASSERT_TRUE(store.credential_delete("nothing-here"));

  ASSERT_TRUE(store.credential_set("provider:x", "value ș 😀"));
  EXPECT_EQ(**store.credential_get("provider:x"), "value ș 😀");
  EXPECT_EQ(lookup("provider:x"), "value ș 😀");
  auto search = env_.run({"secret-tool", "search", "service", std::string(kAppId), "user", "provider:x"});
  EXPECT_NE(search.out.find("label = provider:x." + std::string(kAppId)), std::string::npos) << search.out;

  ASSERT_TRUE(store.credential_set("provider:x", "replaced"));
  EXPECT_EQ(lookup("provider:x"), "replaced");
  ASSERT_TRUE(store.credential_delete("provider:x"));
  EXPECT_FALSE(*store.credential_get("provider:x"));
  EXPECT_EQ(lookup("provider:x"), "");
}

TEST_F(KeyringTest, VaultWritesWhatSecretToolReadsBack) {
  SecretVault vault = secret_vault_new();
  auto mask = secret_set(vault, "provider:openai", "sk-0123456789");
  ASSERT_TRUE(mask) << mask.error().text();
  EXPECT_EQ(*mask, "\u2022\u2022\u2022\u20226789");
  EXPECT_EQ(lookup("vault"), R"({"v":1,"secrets":{"provider:openai":"sk-0123456789"}})");

  // Long enough for chunks: the head points at slot a, the chunks join up.
  std::string big(3000, 'k');
  ASSERT_TRUE(secret_set(vault, "mcp:1:bearer", big));
  std::string head = lookup("vault");
  EXPECT_EQ(head.rfind("{\"chunks\":{\"n\":3,", 0), 0u) << head;
  EXPECT_NE(head.find("\"slot\":\"a\""), std::string::npos);
  std::string joined = lookup("vault.a.0") + lookup("vault.a.1") + lookup("vault.a.2");
  EXPECT_NE(joined.find(big), std::string::npos);
  EXPECT_EQ(lookup("vault.a.3"), "");

  // A new process-like vault loads it back from the keyring.
  SecretVault again = secret_vault_new();
  EXPECT_EQ(*secret_get(again, "mcp:1:bearer").value(), big);
  EXPECT_EQ(*secret_get(again, "provider:openai").value(), "sk-0123456789");

  // Shrinking back to one entry clears the chunks.
  ASSERT_TRUE(secret_delete(again, "mcp:1:bearer"));
  EXPECT_EQ(lookup("vault.a.0"), "");
  EXPECT_EQ(lookup("vault"), R"({"v":1,"secrets":{"provider:openai":"sk-0123456789"}})");
}

TEST_F(KeyringTest, LegacyEntryIsMigrated) {
  SecretServiceStore store;
  ASSERT_TRUE(store.credential_set("provider:groq", "gsk-legacy"));
  SecretVault vault = secret_vault_new();
  EXPECT_EQ(*secret_get(vault, "provider:groq").value(), "gsk-legacy");
  EXPECT_EQ(lookup("provider:groq"), "");
  EXPECT_EQ(lookup("vault"), R"({"v":1,"secrets":{"provider:groq":"gsk-legacy"}})");
}

TEST(KeyringAbsent, NoSecretServiceOnTheBusFailsWithSecrets) {
  KeyringEnv env;
  std::string problem = env.start(false);
  if (!problem.empty()) {
    if (keyring_required()) FAIL() << "the bus could not start: " << problem;
    GTEST_SKIP() << "no bus here: " << problem;
  }
  SecretVault vault = secret_vault_new();
  auto r = secret_get(vault, "provider:openai");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "secrets");
  auto set = secret_set(vault, "provider:openai", "sk-0123456789");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().code, "secrets");
  EXPECT_FALSE(secret_vault_loaded(vault));
}

TEST(KeyringAbsent, NoBusAtAllFailsWithSecrets) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus", 1);
  SecretServiceStore store;
  auto r = store.credential_get("vault");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "secrets");
}

TEST(KeyringStalled, AServiceThatNeverAnswersIsCutOffAtTheDeadline) {
  KeyringEnv env;
  std::string problem = env.start(false);
  if (!problem.empty()) {
    if (keyring_required()) FAIL() << "the bus could not start: " << problem;
    GTEST_SKIP() << "no bus here: " << problem;
  }
  StalledSecretService stalled(env.bus_address());
  ASSERT_TRUE(stalled.ready());
  SecretServiceStore store(std::chrono::milliseconds(200));
  auto r = store.credential_get("vault");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "secrets");
  EXPECT_NE(r.error().message.find("no answer within 200 ms"), std::string::npos) << r.error().message;
  Status st = store.credential_set("vault", "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, "secrets");
}

// Where the program keeps keys for a data folder, by what the machine offers.
// Every test runs in a process of its own, so the environment is its own.
class StoreChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-store-choice-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    data_ = root_ / "data";
    std::filesystem::create_directories(root_ / "run");
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
    ::unsetenv("CORVANE_SECRET_STORE");
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure()) std::filesystem::remove_all(root_, ec);
  }
  // A machine with no session bus: none named, none at the runtime folder.
  void no_session_bus() {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
  }
  // Starts the test's bus (with the keyring when asked); skips, or fails
  // under CI, when it cannot. The test goes on only when `ready`.
  void start(KeyringEnv& env, bool keyring) {
    std::string problem = env.start(keyring);
    if (problem.empty()) return;
    if (keyring_required()) FAIL() << "the test bus could not start: " << problem;
    GTEST_SKIP() << "no test bus here: " << problem;
  }
  bool ready() const { return !IsSkipped() && !HasFatalFailure(); }
  std::shared_ptr<SecretStore> choose() {
    auto store = secret_store_for_data_folder(data_);
    EXPECT_TRUE(store) << store.error().text();
    return store ? *store : nullptr;
  }
  static unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  void expect_key_files(const std::shared_ptr<SecretStore>& store) {
    auto* file = dynamic_cast<FileSecretStore*>(store.get());
    ASSERT_NE(file, nullptr) << "not the file store";
    EXPECT_EQ(file->dir(), data_ / "secrets");
    SecretVault vault = secret_vault_with_store(store);
    ASSERT_TRUE(secret_set(vault, "provider:openai", "sk-0123456789"));
    EXPECT_EQ(mode_of(data_ / "secrets"), 0700u);
    EXPECT_EQ(mode_of(data_ / "secrets" / "vault"), 0600u);
    EXPECT_EQ(*secret_get(secret_vault_with_store(choose()), "provider:openai").value(), "sk-0123456789");
    EXPECT_EQ(secret_vault_where(vault).kind, "file");
  }
  std::filesystem::path root_;
  std::filesystem::path data_;
};

TEST_F(StoreChoice, NoSessionBusTakesTheDataFoldersKeyFiles) {
  no_session_bus();
  expect_key_files(choose());
}

TEST_F(StoreChoice, AnAutolaunchAddressCountsAsNoBusAndStartsNone) {
  no_session_bus();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "autolaunch:", 1);
  expect_key_files(choose());
}

TEST_F(StoreChoice, ABusWithoutASecretServiceTakesTheKeyFiles) {
  KeyringEnv env;
  start(env, false);
  if (!ready()) return;
  expect_key_files(choose());
}

TEST_F(StoreChoice, AReachableKeyringIsUsedAndNoFilesAreMade) {
  KeyringEnv env;
  start(env, true);
  if (!ready()) return;
  auto store = choose();
  ASSERT_NE(dynamic_cast<SecretServiceStore*>(store.get()), nullptr);
  ASSERT_TRUE(secret_set(secret_vault_with_store(store), "provider:openai", "sk-0123456789"));
  auto lookup = env.run({"secret-tool", "lookup", "service", std::string(kAppId), "user", "vault"});
  EXPECT_EQ(lookup.out, R"({"v":1,"secrets":{"provider:openai":"sk-0123456789"}})");
  EXPECT_FALSE(std::filesystem::exists(data_ / "secrets"));
}

TEST_F(StoreChoice, KeysSavedInTheFilesStayThereWhenAKeyringAppears) {
  no_session_bus();
  ASSERT_TRUE(secret_set(secret_vault_with_store(choose()), "provider:openai", "sk-from-files"));
  KeyringEnv env;
  start(env, true);
  if (!ready()) return;
  auto store = choose();
  ASSERT_NE(dynamic_cast<FileSecretStore*>(store.get()), nullptr);
  EXPECT_EQ(*secret_get(secret_vault_with_store(store), "provider:openai").value(), "sk-from-files");
  auto lookup = env.run({"secret-tool", "lookup", "service", std::string(kAppId), "user", "vault"});
  EXPECT_EQ(lookup.out, "");
}

TEST_F(StoreChoice, AKeyringThatDoesNotAnswerStaysTheStoreAndFails) {
  KeyringEnv env;
  start(env, false);
  if (!ready()) return;
  StalledSecretService stalled(env.bus_address());
  ASSERT_TRUE(stalled.ready());
  auto store = choose();
  ASSERT_NE(dynamic_cast<SecretServiceStore*>(store.get()), nullptr);
  EXPECT_FALSE(std::filesystem::exists(data_ / "secrets"));
}

TEST_F(StoreChoice, TheVariableChoosesWhateverTheMachineOffers) {
  // A bus that is not there (never one started for the keyring's calls).
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus", 1);
  ::setenv("CORVANE_SECRET_STORE", "keyring", 1);
  auto keyring = choose();
  EXPECT_NE(dynamic_cast<SecretServiceStore*>(keyring.get()), nullptr);
  auto refused = keyring->credential_get("vault");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "secrets");
  ::setenv("CORVANE_SECRET_STORE", "memory", 1);
  EXPECT_NE(dynamic_cast<MemorySecretStore*>(choose().get()), nullptr);
  ::setenv("CORVANE_SECRET_STORE", ("file:" + (root_ / "mine").string()).c_str(), 1);
  auto chosen = choose();
  auto* file = dynamic_cast<FileSecretStore*>(chosen.get());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->dir(), root_ / "mine");
  EXPECT_FALSE(std::filesystem::exists(data_ / "secrets"));
}

}  // namespace
}  // namespace corvane::testing_keyring
