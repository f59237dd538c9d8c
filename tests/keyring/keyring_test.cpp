// The vault on a real gnome-keyring through the Secret Service. Each test runs
// in its own process (CTest), with its own bus and keyring daemon.
#include <gtest/gtest.h>

#include "keyring_env.hpp"
#include "base/app_id.hpp"
#include "platform/secret_store_secret_service.hpp"
#include "secrets/vault.hpp"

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

}  // namespace
}  // namespace corvane::testing_keyring
