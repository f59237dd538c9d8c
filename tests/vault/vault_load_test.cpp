// Loading the vault: the head forms, corrupt stores, the first start and the
// migration of secrets kept one per entry by older versions.
#include "base/log.hpp"
#include "providers/ids.hpp"
#include "secrets/vault_text.hpp"
#include "vault_fixture.hpp"

namespace corvane::testing_vault {
namespace {

// The arguments come in the order slot, n, sha, while the text puts n first and slot last. Doubled
// braces are fmt's escape for a single one, so marker("a", 2, "ab") gives
// {"chunks":{"n":2,"sha256":"ab","slot":"a"},"v":1}. The digest covers the joined text of the
// chunks, not one chunk.
std::string marker(std::string_view slot, std::size_t n, std::string_view sha) {
  return fmt::format(R"({{"chunks":{{"n":{},"sha256":"{}","slot":"{}"}},"v":1}})", n, sha, slot);
}

// Each case fills a fresh store by hand and asks for "k". Whatever the damage, the caller sees one
// code and one message, and the store keeps its entries, so a bad read cannot destroy what might
// still be recovered.
TEST(VaultLoad, CorruptStoresFailWithSecretsAndWriteNothing) {
  // This text is a valid vault holding "k", so the cases built from it with a bad slot, a missing
  // chunk or a bad digest fail for that one reason.
  const std::string file = R"({"v":1,"secrets":{"k":"v"}})";
  const std::string sha = vault_text::sha256_hex(file);
  std::string upper = sha;
  // std::toupper is undefined for negative values, hence the cast to unsigned char. Digits stay as
  // they are, so upper is the same digest in other letters and shows that the comparison is by
  // exact text.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The cut falls inside the word secrets: half1 is {"v":1,"se and half2 is the rest. Neither
  // parses alone, so the chunks have to be joined before they are read as JSON.
  const std::string half1 = file.substr(0, 10), half2 = file.substr(10);
  struct Case {
    const char* name;
    std::map<std::string, std::string> entries;
  };
  // In the slot cases the chunks exist under the odd slot name and the digest fits, which leaves
  // the name as the only ground for refusal. The space added for the digest mismatch still gives
  // valid JSON, so only the digest can notice it. In the VaultFile case it is the other way round:
  // the digest fits, but the joined text has no secrets.
  const Case cases[] = {
      {"not JSON", {{"vault", "not json"}}},
      {"no v", {{"vault", R"({"secrets":{}})"}}},
      {"v of the wrong type", {{"vault", R"({"v":"1","secrets":{}})"}}},
      {"secret value not a string", {{"vault", R"({"v":1,"secrets":{"k":1}})"}}},
      {"neither secrets nor chunks", {{"vault", R"({"v":1})"}}},
      {"slot c", {{"vault", marker("c", 2, sha)}, {"vault.c.0", half1}, {"vault.c.1", half2}}},
      {"slot ab", {{"vault", marker("ab", 2, sha)}, {"vault.ab.0", half1}, {"vault.ab.1", half2}}},
      {"missing chunk", {{"vault", marker("a", 2, sha)}, {"vault.a.0", half1}}},
      {"upper-case digest", {{"vault", marker("a", 2, upper)}, {"vault.a.0", half1}, {"vault.a.1", half2}}},
      {"digest mismatch", {{"vault", marker("a", 2, sha)}, {"vault.a.0", half1}, {"vault.a.1", half2 + " "}}},
      {"chunks not a VaultFile",
       {{"vault", marker("b", 1, vault_text::sha256_hex(R"({"v":1})"))}, {"vault.b.0", R"({"v":1})"}}},
      {"chunk index without sha256", {{"vault", R"({"chunks":{"n":1,"slot":"a"},"v":1})"}, {"vault.a.0", file}}},
  };
  // The interface language is shared by the tests of the process, and the message below is
  // compared in English. The last line of the test sets Romanian again.
  ui_language_set(UiLanguage::En);
  for (const auto& c : cases) {
    VaultWorld w;
    for (const auto& [name, text] : c.entries) w.store->put(name, text);
    auto r = secret_get(w.vault, "k");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, "secrets") << c.name;
    EXPECT_EQ(r.error().message, "The secrets vault in the system keyring is corrupted.") << c.name;
    EXPECT_TRUE(w.writes().empty()) << c.name;
    EXPECT_TRUE(w.deletes().empty()) << c.name;
    // A refused load leaves the vault unloaded rather than loaded and empty. Otherwise a later
    // save could replace the damaged entries with a nearly empty vault.
    EXPECT_FALSE(secret_vault_loaded(w.vault)) << c.name;
    // Comparing the whole map catches an entry added, changed or removed, whichever operation did
    // it.
    EXPECT_EQ(w.store->entries(), c.entries) << c.name;
  }
  ui_language_set(UiLanguage::Ro);
}

// Version 2 and the unknown member "extra" do not stop the load.
TEST(VaultLoad, ValidChunkedHeadReadsItsSlotInOrder) {
  const std::string file = R"({"v":2,"secrets":{"k":"v"},"extra":[1,2]})";
  VaultWorld w;
  w.store->put("vault", marker("b", 2, vault_text::sha256_hex(file)));
  w.store->put("vault.b.0", file.substr(0, 7));
  w.store->put("vault.b.1", file.substr(7));
  auto r = secret_get(w.vault, "k");
  ASSERT_TRUE(r);
  EXPECT_EQ(**r, "v");
  // The exact list shows the order, head first and then the chunks by number, and also that an
  // existing head keeps the load from probing for legacy entries.
  EXPECT_EQ(w.store->calls_of(Op::get), (std::vector<std::string>{"vault", "vault.b.0", "vault.b.1"}));
  EXPECT_TRUE(w.writes().empty());
  // The next chunked save goes to the other slot.
  ASSERT_TRUE(secret_set(w.vault, "k", value_for_units(2000)));
  // The loaded head used slot b, so the 2000-unit text goes to a. Writing beside the live chunks
  // keeps the old head readable until the new one replaces it.
  EXPECT_EQ(vault_head_from_text(*w.store->entry("vault"))->chunks->slot, "a");
}

// When a head has both members, the inline secrets win. The marker here points at chunks that do
// not exist and carries a digest that cannot match, so following it would fail the load.
TEST(VaultLoad, HeadWithSecretsAndChunksLoadsTheSecrets) {
  VaultWorld w;
  w.store->put("vault", R"({"v":1,"secrets":{"k":"inline"},"chunks":{"slot":"a","n":2,"sha256":"00"}})");
  EXPECT_EQ(*secret_get(w.vault, "k").value(), "inline");
  ASSERT_TRUE(secret_set(w.vault, "k", value_for_units(2000)));
  // Slot a is chosen although the ignored marker names it too: a marker that was not followed does
  // not count as the slot in use.
  EXPECT_EQ(vault_head_from_text(*w.store->entry("vault"))->chunks->slot, "a");
}

// fail() makes one operation fail once. The second secret_get therefore reads the same entry with
// success, which proves that the first error was not remembered.
TEST(VaultLoad, FailedReadFailsTheLoadAndTheNextCallTriesAgain) {
  VaultWorld w;
  w.store->put("vault", R"({"v":1,"secrets":{"k":"v"}})");
  w.store->fail(Op::get, "vault");
  auto r = secret_get(w.vault, "k");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "secrets");
  EXPECT_FALSE(secret_vault_loaded(w.vault));
  EXPECT_EQ(*secret_get(w.vault, "k").value(), "v");
}

TEST(VaultLoad, AFirstLoadThatFindsNothingWritesNothing) {
  VaultWorld w;
  log::Capture logs;
  // secret_get answers a result around an optional. The outer part tells whether the load worked,
  // the inner one whether the name exists, so an unknown name is a success without a value.
  EXPECT_FALSE(secret_get(w.vault, "anything").value());
  EXPECT_TRUE(secret_vault_loaded(w.vault));
  EXPECT_TRUE(w.store->entries().empty());
  EXPECT_TRUE(w.writes().empty());
  EXPECT_TRUE(w.deletes().empty());
  EXPECT_FALSE(w.index->stored()) << "an empty index would read as “no keys” next time";
  // With nothing moved, the migration's info line must stay out of the log.
  EXPECT_EQ(logs.count(log::Level::info, "corvane_lib::secrets"), 0u);
  // The next start looks again, and still writes nothing.
  EXPECT_FALSE(secret_get(w.make(), "anything").value());
  EXPECT_TRUE(w.store->entries().empty());
}

// The index may mirror the keys of another store (the keyring, while a start
// without one uses the files): a load that finds nothing keeps it.
TEST(VaultLoad, ALoadThatFindsNothingKeepsTheStoredIndex) {
  const SecretMap listed{{"provider:openai", "\u2022\u2022\u2022\u20226789"}};
  // Both kinds of empty are tried: a store without a vault entry and a head whose secrets map has
  // no members.
  for (const char* head : {"", R"({"v":1,"secrets":{}})"}) {
    VaultWorld w;
    if (*head) w.store->put("vault", head);
    w.index = std::make_shared<MemoryVaultIndexStore>(listed);
    // w.vault was attached to the first index store when w was built, so replacing w.index needs a
    // new vault to take effect.
    SecretVault v = w.make();
    // This must come before secret_get. While nothing is loaded the mask comes from the index;
    // once the load has run, the same question finds no key.
    EXPECT_EQ(*secret_get_known(v, "provider:openai").value(), "\u2022\u2022\u2022\u20226789") << head;
    EXPECT_FALSE(secret_get(v, "provider:openai").value()) << head;
    EXPECT_TRUE(secret_vault_loaded(v)) << head;
    EXPECT_TRUE(w.writes().empty()) << head;
    // Counting saves is stricter than comparing contents, since writing back an equal map would
    // also count.
    EXPECT_EQ(w.index->saves(), 0) << head;
    EXPECT_EQ(w.index->stored(), listed) << head;
    // This process answers from what it loaded.
    EXPECT_FALSE(secret_get_known(v, "provider:openai").value()) << head;
    EXPECT_EQ(secret_keys_list(v), std::vector<std::string>{}) << head;
  }
}

TEST(VaultMigration, TheLegacyProviderEntriesAreThoseOfTheCatalogue) {
  // The vault keeps its own list, below the providers; a provider added to
  // or renamed in the catalogue without it would lose an old key on upgrade.
  std::vector<std::string_view> catalogue;
  for (const auto& p : provider_catalogue()) catalogue.push_back(p.id);
  const auto legacy = vault_legacy_provider_ids();
  // Vectors compare by position, so the legacy list must keep the catalogue's order as well as its
  // ids.
  EXPECT_EQ(std::vector<std::string_view>(legacy.begin(), legacy.end()), catalogue);
}

// Four of the five entries put here are on the list of legacy names; "unrelated" is not, so it is
// neither read into the vault nor deleted.
TEST(VaultMigration, LegacyEntriesMoveIntoTheVaultAndAreRemoved) {
  VaultWorld w;
  // "provider:openai" is already among the fixed names. Giving it here as well checks that the
  // list of names drops duplicates.
  w.index->set_agent_names({"agent:A1:webhook_auth", "agent:A1:tool:t1:header:x-key", "provider:openai"});
  w.store->put("provider:openai", "sk-legacy-openai");
  w.store->put("provider:twilio_auth_token", "twilio-token");
  w.store->put("chatgpt:host_id", "host");
  w.store->put("agent:A1:tool:t1:header:x-key", "  tool secret ");
  w.store->put("unrelated", "stays");

  SecretVault v = w.make();
  w.store->clear_calls();
  // The capture has to exist before secret_get, because that call runs the load and with it the
  // migration.
  log::Capture logs;
  EXPECT_EQ(*secret_get(v, "provider:openai").value(), "sk-legacy-openai");
  bool logged = false;
  for (const auto& r : logs.records()) {
    logged |= r.target == "corvane_lib::secrets" && r.text == "secrete: 4 elemente vechi mutate în seiful din keychain";
  }
  EXPECT_TRUE(logged);

  auto names = vault_legacy_entry_names(w.index.get());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Equal names stand side by side in a sorted list, so finding no adjacent pair proves that there
  // are no duplicates.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  // Three names came from the index, but only two are added to the 25 fixed ones, which gives 27.
  EXPECT_EQ(names.size(), 22u + 3u + 2u);
  auto reads = w.store->calls_of(Op::get);
  // One read of the head plus one per name makes at least 28. The check also keeps the iterator
  // range below inside the vector.
  ASSERT_GT(reads.size(), names.size());
  EXPECT_EQ(reads[0], "vault");
  EXPECT_EQ(std::vector<std::string>(reads.begin() + 1, reads.begin() + 1 + names.size()), names);

  auto deleted = w.deletes();
  // Only names that held a value are deleted, in the sorted order in which they were read.
  EXPECT_EQ(deleted, (std::vector<std::string>{"agent:A1:tool:t1:header:x-key", "chatgpt:host_id",
                                                "provider:openai", "provider:twilio_auth_token"}));
  EXPECT_EQ(w.store->entry("unrelated"), "stays");
  // The value is moved unchanged (untrimmed).
  EXPECT_EQ(*secret_get(v, "agent:A1:tool:t1:header:x-key").value(), "  tool secret ");
  EXPECT_EQ(w.index->stored()->size(), 4u);
}

// One vault goes through three failures in turn: a read, the save, then a delete. Each is used up
// by the call it breaks, so the next call starts the migration afresh.
TEST(VaultMigration, FailedReadWritesNothingAndFailedSaveKeepsLegacyEntries) {
  VaultWorld w;
  w.store->put("provider:openai", "sk-legacy-openai");
  // The wanted key could be read, yet a failure on another name aborts the whole migration. Going
  // on would save a vault that lacks that key.
  w.store->fail(Op::get, "provider:groq");
  auto r = secret_get(w.vault, "provider:openai");
  ASSERT_FALSE(r);
  EXPECT_TRUE(w.writes().empty());

  w.store->fail(Op::set, "vault");
  ASSERT_FALSE(secret_get(w.vault, "provider:openai"));
  // Old entries are deleted only after the head is saved, so a failed save leaves the sole copy in
  // place.
  EXPECT_EQ(w.store->entry("provider:openai"), "sk-legacy-openai");
  EXPECT_TRUE(w.deletes().empty());

  // A failed delete after the save is only logged.
  w.store->fail(Op::del, "provider:openai");
  EXPECT_EQ(*secret_get(w.vault, "provider:openai").value(), "sk-legacy-openai");
  // The leftover copy does no harm to the answer: the vault holds the value, and later loads find
  // a head.
  EXPECT_EQ(w.store->entry("provider:openai"), "sk-legacy-openai");
  ASSERT_TRUE(w.store->entry("vault"));
}

}  // namespace
}  // namespace corvane::testing_vault
