// The vault on a real gnome-keyring through the Secret Service. Each test runs
// in its own process (CTest), with its own bus and keyring daemon.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "keyring_env.hpp"
#include "base/app_id.hpp"
#include "i18n/language.hpp"
#include "platform/secret_store_file.hpp"
#include "platform/secret_store_memory.hpp"
#include "platform/secret_store_secret_service.hpp"
#include "secrets/store_choice.hpp"
#include "secrets/vault.hpp"
#include "secrets/vault_where.hpp"

namespace corvane::testing_keyring {
namespace {

// Gives each test a fresh, unlocked keyring and reads entries back with secret-tool, a separate
// program, so a mistake shared by the store's own reading and writing would still show.
class KeyringTest : public ::testing::Test {
 protected:
  // A skip or a fatal failure raised here keeps the test body from running, so the tests below can
  // count on a working keyring.
  void SetUp() override {
    std::string problem = env_.start(true);
    if (!problem.empty()) {
      if (keyring_required()) FAIL() << "the keyring could not start: " << problem;
      GTEST_SKIP() << "no keyring here: " << problem;
    }
  }
  // Finds an entry by the two attributes service and user. An entry that is not there prints
  // nothing, so the tests compare with an empty string to show that it is gone.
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
  // A missing entry is a successful answer holding no value, not an error, and deleting one
  // succeeds as well.
  EXPECT_FALSE(*missing);
  ASSERT_TRUE(store.credential_delete("nothing-here"));

  ASSERT_TRUE(store.credential_set("provider:x", "value ș 😀"));
  // The first star opens the result and the second the optional inside it. The value mixes
  // two-byte and four-byte UTF-8 characters, which must come back byte for byte.
  EXPECT_EQ(**store.credential_get("provider:x"), "value ș 😀");
  EXPECT_EQ(lookup("provider:x"), "value ș 😀");
  auto search = env_.run({"secret-tool", "search", "service", std::string(kAppId), "user", "provider:x"});
  // The label is the entry's name, a dot and the app id, as a keyring program would show it to the
  // user.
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
  // The mask is four bullets, U+2022, and the last four characters of the key.
  EXPECT_EQ(*mask, "\u2022\u2022\u2022\u20226789");
  EXPECT_EQ(lookup("vault"), R"({"v":1,"secrets":{"provider:openai":"sk-0123456789"}})");

  // Long enough for chunks: the head points at slot a, the chunks join up.
  std::string big(3000, 'k');
  ASSERT_TRUE(secret_set(vault, "mcp:1:bearer", big));
  std::string head = lookup("vault");
  // rfind with position 0 asks whether the head begins with this text. With n at 3 the chunks are
  // vault.a.0 to vault.a.2, so vault.a.3 has to be empty.
  EXPECT_EQ(head.rfind("{\"chunks\":{\"n\":3,", 0), 0u) << head;
  EXPECT_NE(head.find("\"slot\":\"a\""), std::string::npos);
  std::string joined = lookup("vault.a.0") + lookup("vault.a.1") + lookup("vault.a.2");
  // The long value runs across chunk borders, so it can be found only once the pieces are joined
  // in order.
  EXPECT_NE(joined.find(big), std::string::npos);
  EXPECT_EQ(lookup("vault.a.3"), "");

  // A new process-like vault loads it back from the keyring.
  SecretVault again = secret_vault_new();
  // This vault has read nothing yet, so both keys must come through the head and its chunks.
  EXPECT_EQ(*secret_get(again, "mcp:1:bearer").value(), big);
  EXPECT_EQ(*secret_get(again, "provider:openai").value(), "sk-0123456789");

  // Shrinking back to one entry clears the chunks.
  ASSERT_TRUE(secret_delete(again, "mcp:1:bearer"));
  EXPECT_EQ(lookup("vault.a.0"), "");
  EXPECT_EQ(lookup("vault"), R"({"v":1,"secrets":{"provider:openai":"sk-0123456789"}})");
}

// A key stored under its own name, outside the vault entry, is still found. The first read moves
// it: the value is returned, the old entry is deleted, and the vault entry now holds it.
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
  // Starts the bus alone. It has no activatable services, so nothing can bring up a keyring when
  // the store calls for one.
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
  // A failed load must not pass for an empty vault: after both failures the vault still counts as
  // not loaded.
  EXPECT_FALSE(secret_vault_loaded(vault));
}

TEST(KeyringAbsent, NoBusAtAllFailsWithSecrets) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus", 1);
  // The address names a socket that does not exist, so here the connection itself fails, whereas
  // above the bus answers and only the service is missing.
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
  // Declared after env and so destroyed before it: the service leaves the bus while the bus is
  // still running.
  StalledSecretService stalled(env.bus_address());
  ASSERT_TRUE(stalled.ready());
  // A short deadline keeps the test quick, and the same number must appear in the message below.
  SecretServiceStore store(std::chrono::milliseconds(200));
  auto r = store.credential_get("vault");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "secrets");
  EXPECT_NE(r.error().message.find("no answer within 200 ms"), std::string::npos) << r.error().message;
  Status st = store.credential_set("vault", "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, "secrets");
}

// While it lives, this process is without CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH in its effective set: as root, a folder's mode then
// stops it as it stops anyone else.
class WithoutFileRightsOverride {
 public:
  // Clears the two rights in the effective set only. The permitted set keeps them, which is what
  // lets the destructor raise them again. If either system call fails, dropped() stays false and
  // the caller has to check it.
  WithoutFileRightsOverride() {
    if (::syscall(SYS_capget, &header_, before_) != 0) return;
    __user_cap_data_struct now[2] = {before_[0], before_[1]};
    // The two capabilities are numbers 1 and 2, so the mask is 2 | 4 = 6 and both bits lie in the
    // first 32-bit half; the second half stays as read.
    now[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = ::syscall(SYS_capset, &header_, now) == 0;
  }
  ~WithoutFileRightsOverride() {
    // Restores only after a successful drop; otherwise before_ might still be all zeros, and
    // writing that back would take every capability away.
    if (dropped_) ::syscall(SYS_capset, &header_, before_);
  }
  bool dropped() const { return dropped_; }

 private:
  // Pid 0 means the calling thread.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of the interface reads and writes two structures, so a single one would be overrun.
  __user_cap_data_struct before_[2]{};
  bool dropped_ = false;
};

// Where the program keeps keys for a data folder, by what the machine offers.
// Every test runs in a process of its own, so the environment is its own.
class StoreChoice : public ::testing::Test {
 protected:
  // Clears the variable that would override the choice. The data folder is named but not created,
  // so a test can tell whether choosing a store made anything in it.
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
    // After a failure the folder stays on disk with whatever the test left there.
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
    // FAIL and GTEST_SKIP return from this helper alone, not from the test that called it, which
    // is why each caller checks ready() right after.
    std::string problem = env.start(keyring);
    if (problem.empty()) return;
    if (keyring_required()) FAIL() << "the test bus could not start: " << problem;
    GTEST_SKIP() << "no test bus here: " << problem;
  }
  bool ready() const { return !IsSkipped() && !HasFatalFailure(); }
  // An error is recorded as a test failure and comes back as null. A dynamic_cast on that null
  // gives null again, so the callers' checks on the store type fail instead of crashing.
  std::shared_ptr<SecretStore> choose() {
    auto store = secret_store_for_data_folder(data_);
    EXPECT_TRUE(store) << store.error().text();
    return store ? *store : nullptr;
  }
  static unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    // The mask drops the file type and keeps the permission, set-id and sticky bits. A path that
    // cannot be read gives 0, which matches none of the modes expected here.
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  // Takes a chosen store through its whole use: it must be the file store, saving a key must
  // create the folder for its owner only, and the key must read back.
  void expect_key_files(const std::shared_ptr<SecretStore>& store) {
    auto* file = dynamic_cast<FileSecretStore*>(store.get());
    ASSERT_NE(file, nullptr) << "not the file store";
    EXPECT_EQ(file->dir(), data_ / "secrets");
    SecretVault vault = secret_vault_with_store(store);
    ASSERT_TRUE(secret_set(vault, "provider:openai", "sk-0123456789"));
    EXPECT_EQ(mode_of(data_ / "secrets"), 0700u);
    EXPECT_EQ(mode_of(data_ / "secrets" / "vault"), 0600u);
    // Chooses again, now with key files present, so this also shows that a later start finds the
    // same store and the same key.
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

// An autolaunch: address tells a D-Bus library to launch a bus when it finds none, so merely
// trying to connect could create one. The choice has to treat it like having no address.
TEST_F(StoreChoice, AnAutolaunchAddressCountsAsNoBusAndStartsNone) {
  no_session_bus();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "autolaunch:", 1);
  expect_key_files(choose());
}

TEST_F(StoreChoice, ABusWithoutASecretServiceTakesTheKeyFiles) {
  KeyringEnv env;
  start(env, false);
  if (!ready()) return;
  // Here the bus can be reached but nobody owns the Secret Service name, and the outcome is the
  // same as with no bus.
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
  // The folder must not appear even empty-handed, since key files that hold a key win over a
  // keyring on later starts, as the next test shows.
  EXPECT_FALSE(std::filesystem::exists(data_ / "secrets"));
}

TEST_F(StoreChoice, KeysSavedInTheFilesStayThereWhenAKeyringAppears) {
  no_session_bus();
  // The key goes into the files before the bus exists; starting env afterwards puts a working bus
  // address into the environment.
  ASSERT_TRUE(secret_set(secret_vault_with_store(choose()), "provider:openai", "sk-from-files"));
  KeyringEnv env;
  start(env, true);
  if (!ready()) return;
  auto store = choose();
  ASSERT_NE(dynamic_cast<FileSecretStore*>(store.get()), nullptr);
  EXPECT_EQ(*secret_get(secret_vault_with_store(store), "provider:openai").value(), "sk-from-files");
  auto lookup = env.run({"secret-tool", "lookup", "service", std::string(kAppId), "user", "vault"});
  // The keyring stays empty: keys in the files are used where they are and are not copied over.
  EXPECT_EQ(lookup.out, "");
}

// A start without a keyring that only reads (a key test over SSH) leaves
// nothing that would keep the next start from the keyring: the key saved
// there reads again, and the next one lands there too.
TEST_F(StoreChoice, AReadWithoutAKeyringWritesNothingAndTheKeyringComesBack) {
  KeyringEnv env;
  start(env, true);
  if (!ready()) return;
  // Kept because the variable is unset below while the daemons go on running, so the same keyring
  // can be reached again later.
  const std::string bus = env.bus_address();
  auto index = std::make_shared<MemoryVaultIndexStore>();  // the settings' index, across the starts
  // Builds a new vault each time but attaches the same index, the way one program started several
  // times would share its settings.
  auto vault_on = [&](std::shared_ptr<SecretStore> store) {
    SecretVault v = secret_vault_with_store(std::move(store));
    secret_vault_attach_index(v, index);
    return v;
  };
  ASSERT_TRUE(secret_set(vault_on(choose()), "provider:openai", "sk-0123456789"));

  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
  auto files = choose();
  ASSERT_NE(dynamic_cast<FileSecretStore*>(files.get()), nullptr);
  // No key is the answer here, not an error, and asking must not create the folder.
  EXPECT_FALSE(secret_get(vault_on(files), "provider:openai").value());
  EXPECT_FALSE(std::filesystem::exists(data_ / "secrets"));
  EXPECT_EQ(index->stored()->size(), 1u) << "the keyring's index stays";

  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  auto keyring = choose();
  ASSERT_NE(dynamic_cast<SecretServiceStore*>(keyring.get()), nullptr);
  SecretVault back = vault_on(keyring);
  // The index still lists the key after the start that could not see it, and the keyring still
  // holds its value.
  EXPECT_TRUE(secret_get_known(back, "provider:openai").value());
  EXPECT_EQ(*secret_get(back, "provider:openai").value(), "sk-0123456789");
  ASSERT_TRUE(secret_set(back, "provider:groq", "gsk-0123456789"));
  auto lookup = env.run({"secret-tool", "lookup", "service", std::string(kAppId), "user", "vault"});
  EXPECT_NE(lookup.out.find("gsk-0123456789"), std::string::npos) << lookup.out;
  EXPECT_FALSE(std::filesystem::exists(data_ / "secrets"));
}

// What a read wrote before reads wrote nothing, an empty vault in the files,
// holds no key: it keeps no start from the keyring.
TEST_F(StoreChoice, AnEmptyVaultInTheFilesHoldsNothing) {
  KeyringEnv env;
  start(env, true);
  if (!ready()) return;
  std::filesystem::create_directories(data_ / "secrets");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // store is chosen. The second write below truncates the file and replaces this one.
  std::ofstream(data_ / "secrets" / "vault") << R"({"v":1,"secrets":{}})";
  EXPECT_NE(dynamic_cast<SecretServiceStore*>(choose().get()), nullptr);
  std::ofstream(data_ / "secrets" / "vault") << R"({"v":1,"secrets":{"provider:openai":"sk-0123456789"}})";
  EXPECT_NE(dynamic_cast<FileSecretStore*>(choose().get()), nullptr);
}

// Key files that cannot be read, or hold a corrupt vault, stay the store with
// a keyring on the bus or without one: every key operation fails naming
// their folder, and nothing is written anywhere.
TEST_F(StoreChoice, KeyFilesThatCannotBeReadAreAnErrorNeverAReasonToChooseAgain) {
  struct Case { bool unreadable; bool bus; };
  for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
    SCOPED_TRACE(std::string(c.unreadable ? "unreadable" : "corrupt") + (c.bus ? ", keyring on the bus" : ", no bus"));
    const std::filesystem::path dir = data_ / "secrets";
    // Each round starts from an empty data folder. This works after an unreadable round because
    // the mode is set back to 0700 before the round ends.
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    std::ofstream(dir / "vault") << (c.unreadable ? R"({"v":1,"secrets":{"provider:openai":"sk-0123456789"}})"
                                                  : "not a vault");
    // Lives for one round, so each round with a bus gets its own daemons and a keyring with
    // nothing in it.
    std::optional<KeyringEnv> env;
    if (c.bus) {
      start(env.emplace(), true);
      if (!ready()) return;
    } else {
      no_session_bus();
    }
    // The messages are compared in English below, and the language is set to Romanian again at the
    // end of the round.
    ui_language_set(UiLanguage::En);
    {
      // A folder at 000 stops root too without the rights that pass over it.
      std::optional<WithoutFileRightsOverride> as_anyone;
      if (c.unreadable) {
        // Taken only now, after the daemons have started with their full rights, and given back
        // when this block ends. It covers the choice of the store as well as both key operations.
        as_anyone.emplace();
        ASSERT_TRUE(as_anyone->dropped());
        ::chmod(dir.c_str(), 0);
      }
      auto store = choose();
      ASSERT_NE(dynamic_cast<FileSecretStore*>(store.get()), nullptr);
      SecretVault vault = secret_vault_with_store(store);
      // Only the start of the message is fixed; in the unreadable case the system's own reason
      // follows it.
      const std::string wanted = c.unreadable ? "The key files in " + dir.string() + " can't be used: open vault: "
                                              : "The secrets vault in the key files in " + dir.string() + " is corrupted.";
      // Reading and saving must both fail. A save that went through would replace a vault whose
      // contents could not be read.
      for (const AppError& e : {secret_get(vault, "provider:openai").error(),
                                secret_set(vault, "provider:groq", "gsk-0123456789").error()}) {
        EXPECT_EQ(e.code, "secrets");
        EXPECT_EQ(e.message.rfind(wanted, 0), 0u) << e.message;
      }
    }
    ::chmod(dir.c_str(), 0700);
    // The one entry is the vault file written above, so the failed save left no second or
    // temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    if (env) {
      auto lookup = env->run({"secret-tool", "lookup", "service", std::string(kAppId), "user", "vault"});
      // The key whose save failed must not have ended up in the keyring instead.
      EXPECT_EQ(lookup.out, "");
    }
    ui_language_set(UiLanguage::Ro);
  }
}

TEST_F(StoreChoice, AKeyringThatDoesNotAnswerStaysTheStoreAndFails) {
  KeyringEnv env;
  start(env, false);
  if (!ready()) return;
  StalledSecretService stalled(env.bus_address());
  ASSERT_TRUE(stalled.ready());
  auto store = choose();
  // The name has an owner, so a keyring exists and may hold keys. Its silence must not move the
  // program to the files, where those keys would seem lost.
  ASSERT_NE(dynamic_cast<SecretServiceStore*>(store.get()), nullptr);
  EXPECT_FALSE(std::filesystem::exists(data_ / "secrets"));
}

TEST_F(StoreChoice, TheVariableChoosesWhateverTheMachineOffers) {
  // A bus that is not there (never one started for the keyring's calls).
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus", 1);
  ::setenv("CORVANE_SECRET_STORE", "keyring", 1);
  // The choice itself succeeds though the bus cannot be reached; the error comes with the first
  // call to the store.
  auto keyring = choose();
  EXPECT_NE(dynamic_cast<SecretServiceStore*>(keyring.get()), nullptr);
  auto refused = keyring->credential_get("vault");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "secrets");
  ::setenv("CORVANE_SECRET_STORE", "memory", 1);
  EXPECT_NE(dynamic_cast<MemorySecretStore*>(choose().get()), nullptr);
  ::setenv("CORVANE_SECRET_STORE", ("file:" + (root_ / "mine").string()).c_str(), 1);
  // What follows file: is the folder itself, used as given with no secrets folder added, and the
  // data folder's own place stays untouched.
  auto chosen = choose();
  auto* file = dynamic_cast<FileSecretStore*>(chosen.get());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->dir(), root_ / "mine");
  EXPECT_FALSE(std::filesystem::exists(data_ / "secrets"));
}

}  // namespace
}  // namespace corvane::testing_keyring
