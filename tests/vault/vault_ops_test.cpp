// The vault's operations on a memory store: values, masks, errors, what is
// written and what is not.
#include "vault_fixture.hpp"

namespace corvane::testing_vault {
namespace {

// A mask is four bullets, followed by the last four characters if the trimmed value has at least
// eight. So "1234567" shows nothing of itself, while "12345678" shows 5678.
TEST(VaultSet, ReturnsTheMaskOfTheTrimmedValue) {
  struct Case {
    std::string value;
    std::string mask;
    std::string stored;
  };
  // The bullet rows fix two edges. Three leading bullets are still a real value, and bullets
  // inside a value count as characters: the last four of the eight-character one are two bullets
  // and cd, which makes six bullets in its mask. The Romanian row shows that characters are
  // counted, not UTF-8 bytes.
  const Case cases[] = {
      {"  abc  ", "\u2022\u2022\u2022\u2022", "abc"},
      {"1234567", "\u2022\u2022\u2022\u2022", "1234567"},
      {"12345678", "\u2022\u2022\u2022\u20225678", "12345678"},
      {"sk-0123456789", "\u2022\u2022\u2022\u20226789", "sk-0123456789"},
      {"\u2022\u2022\u2022abcdefgh", "\u2022\u2022\u2022\u2022efgh", "\u2022\u2022\u2022abcdefgh"},
      {"ab\u2022\u2022\u2022\u2022cd", "\u2022\u2022\u2022\u2022\u2022\u2022cd", "ab\u2022\u2022\u2022\u2022cd"},
      {"țară-ăîșțâ", "\u2022\u2022\u2022\u2022îșțâ", "țară-ăîșțâ"},
  };
  for (const auto& c : cases) {
    VaultWorld w;
    auto mask = secret_set(w.vault, "n", c.value);
    ASSERT_TRUE(mask) << c.value;
    EXPECT_EQ(*mask, c.mask) << c.value;
    EXPECT_EQ(*secret_get(w.vault, "n").value(), c.stored);
    // The masked read must agree with what secret_set returned, so a caller can show either.
    EXPECT_EQ(*secret_get_known(w.vault, "n").value(), c.mask);
  }
}

// Both refusals look at the trimmed value. Four bullets at the start mark it as a mask, whatever
// follows, which keeps a mask copied from the screen from replacing the real key.
TEST(VaultSet, RefusesEmptyAndMaskedValuesBeforeTouchingTheStore) {
  ui_language_set(UiLanguage::En);
  struct Case {
    std::string value;
    std::string message;
  };
  const Case cases[] = {
      {"", "The secret value is empty."},
      {" \t\n ", "The secret value is empty."},
      {"\u2022\u2022\u2022\u2022", "Paste the full value, not the masked one."},
      {"  \u2022\u2022\u2022\u20226789", "Paste the full value, not the masked one."},
  };
  for (const auto& c : cases) {
    VaultWorld w;
    auto r = secret_set(w.vault, "n", c.value);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "invalid_input");
    EXPECT_EQ(r.error().message, c.message);
    // calls() covers reads too, so a refused value does not even cause the vault to load.
    EXPECT_TRUE(w.store->calls().empty());
  }
  ui_language_set(UiLanguage::Ro);
}

// The comparison uses the trimmed value, so the padded text equals the stored one. The mask is
// still returned, and the caller cannot tell this from a real save.
TEST(VaultSet, EqualValueWritesNothingAndStillAnswersTheMask) {
  VaultWorld w;
  ASSERT_TRUE(secret_set(w.vault, "provider:openai", "sk-0123456789"));
  // The count is taken after the first set, which did save the index, so the check at the end sees
  // only what the second call adds.
  int index_saves = w.index->saves();
  w.store->clear_calls();
  auto again = secret_set(w.vault, "provider:openai", "  sk-0123456789 ");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "\u2022\u2022\u2022\u20226789");
  // The first set has loaded the vault, so the comparison is made in memory and needs no read.
  EXPECT_TRUE(w.store->calls().empty());
  EXPECT_EQ(w.index->saves(), index_saves);
}

TEST(VaultSet, EveryChangeRewritesTheIndex) {
  VaultWorld w;
  ASSERT_TRUE(secret_set(w.vault, "a", "first-value"));
  ASSERT_TRUE(secret_set(w.vault, "b", "xy"));
  // The index is compared whole after each change: it holds masks for the names in the vault, with
  // "xy" too short to show any of its characters.
  EXPECT_EQ(w.index->stored(), (SecretMap{{"a", "\u2022\u2022\u2022\u2022alue"}, {"b", "\u2022\u2022\u2022\u2022"}}));
  ASSERT_TRUE(secret_delete(w.vault, "a"));
  EXPECT_EQ(w.index->stored(), (SecretMap{{"b", "\u2022\u2022\u2022\u2022"}}));
  EXPECT_EQ(secret_keys_list(w.vault), (std::vector<std::string>{"b"}));
}

// A save that fails halfway must look as if it had not been tried, in this process, in the index
// and after a restart.
TEST(VaultSet, FailedSaveLeavesTheOldHeadLoadableAndMemoryUnchanged) {
  struct Case {
    const char* name;
    std::string failing_entry;
    std::size_t new_units;
  };
  // A text of 100 units fits in the head entry itself, so failing "vault" fails the only write.
  // One of 3000 units is split, and there the second chunk fails after the first was written,
  // while the head still holds the old secrets.
  const Case cases[] = {
      {"head write fails", "vault", 100},
      {"chunk write fails", "vault.a.1", 3000},
  };
  for (const auto& c : cases) {
    VaultWorld w;
    ASSERT_TRUE(secret_set(w.vault, "k", "old-value-1"));
    // auto makes a copy here, so a later index save cannot change what is compared.
    auto index_before = w.index->stored();
    w.store->fail(Op::set, c.failing_entry);
    auto r = secret_set(w.vault, "k", value_for_units(c.new_units));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, "secrets");
    // Memory takes the new value only once the store has accepted it.
    EXPECT_EQ(*secret_get(w.vault, "k").value(), "old-value-1") << c.name;
    EXPECT_EQ(w.index->stored(), index_before) << c.name;

    // The new vault has nothing in memory, so its answer comes from the entries that the failed
    // save left behind.
    SecretVault restarted = w.make();
    auto got = secret_get(restarted, "k");
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(**got, "old-value-1") << c.name;
  }
}

// Before the last save the store holds the live chunks in slot a and the orphans of the refused
// save in slot b. The short value fits in the head, so neither slot is needed and both have to be
// cleared.
TEST(VaultSet, FailedChunkedSaveThenSuccessfulSaveCleansTheOtherSlot) {
  VaultWorld w;
  ASSERT_TRUE(secret_set(w.vault, "k", value_for_units(2000)));  // slot a
  w.store->fail(Op::set, "vault");
  ASSERT_FALSE(secret_set(w.vault, "k", value_for_units(3000)));  // wrote b.0..2, head refused
  ASSERT_TRUE(secret_set(w.vault, "k", "short"));
  for (const auto& [name, text] : w.store->entries()) EXPECT_EQ(name, "vault");
}

TEST(VaultDelete, MissingNameSucceedsWithoutWriting) {
  VaultWorld w;
  ASSERT_TRUE(secret_set(w.vault, "a", "value-a"));
  w.store->clear_calls();
  ASSERT_TRUE(secret_delete(w.vault, "nope"));
  // Once the vault is loaded, its memory is enough to know that the name is missing, so there is
  // no read either.
  EXPECT_TRUE(w.store->calls().empty());

  // After a restart a name the index lacks is still looked for: written
  // behind the index's back, it is deleted from the store.
  SecretMap behind = secrets_export_all(w.vault).value();
  // export_all gives the plain values, and putting the rebuilt text into the store directly leaves
  // the index listing only "a".
  behind["nope"] = "value-nope";
  w.store->put("vault", vault_file_to_text(VaultFile{1, behind}));
  SecretVault restarted = w.make();
  ASSERT_TRUE(secret_delete(restarted, "nope"));
  // The delete had to load the vault: an index that lacks the name is no proof that the store
  // lacks it.
  EXPECT_TRUE(secret_vault_loaded(restarted));
  EXPECT_EQ(vault_file_from_text(*w.store->entry("vault"))->secrets, (SecretMap{{"a", "value-a"}}));
}

// secrets_merge skips blank values and leaves the names it was not given; secrets_replace_all
// makes the vault equal to its map.
TEST(VaultBulk, MergeAndReplaceWriteOnlyWhenSomethingChanges) {
  VaultWorld w;
  ASSERT_TRUE(secrets_replace_all(w.vault, {{"a", "1"}, {"b", "2"}}));
  w.store->clear_calls();

  ASSERT_TRUE(secrets_replace_all(w.vault, {{"a", "1"}, {"b", "2"}}));
  // Here "a" is unchanged and the other two are blank, so the merge has nothing to save. A blank
  // does not create a name.
  ASSERT_TRUE(secrets_merge(w.vault, {{"a", "1"}, {"c", "  "}, {"d", ""}}));
  EXPECT_TRUE(w.writes().empty());

  ASSERT_TRUE(secrets_merge(w.vault, {{"a", " new "}, {"c", "   "}, {"e", "5"}}));
  // Two names change in one merge, yet the head is written once: the changes are gathered before
  // the save.
  EXPECT_EQ(w.writes(), (std::vector<std::string>{"vault"}));
  // Bulk values are stored untrimmed, unlike those given to secret_set, and "b" survives because
  // the merge did not mention it.
  EXPECT_EQ(secrets_export_all(w.vault).value(), (SecretMap{{"a", " new "}, {"b", "2"}, {"e", "5"}}));
}

// secrets_replace_all keeps blanks, so a name can exist in the vault without being listed. Code
// that needs a usable key must go through provider_key_required, which treats blank as missing.
TEST(VaultBulk, BlankValuesAreReadableButNotIndexed) {
  VaultWorld w;
  ASSERT_TRUE(secrets_replace_all(w.vault, {{"blank", "   "}, {"full", "value"}}));
  EXPECT_EQ(*secret_get(w.vault, "blank").value(), "   ");
  // The call itself succeeds; what is absent is the mask.
  EXPECT_FALSE(secret_get_known(w.vault, "blank").value());
  EXPECT_EQ(secret_keys_list(w.vault), (std::vector<std::string>{"full"}));

  ui_language_set(UiLanguage::En);
  auto key = provider_key_required(w.vault, "blank", "OpenAI");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().code, "missing_key");
  EXPECT_EQ(key.error().message, "The key for OpenAI is missing. Add it in Cloud providers.");
  // A name that was never stored gives the same code as a blank one, so callers have a single case
  // to handle.
  auto missing = provider_key_required(w.vault, "none", "Groq");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "missing_key");
  ui_language_set(UiLanguage::Ro);

  ASSERT_TRUE(secrets_replace_all(w.vault, {{"k", " padded "}}));
  // Blankness is tested on the trimmed text, but the value is returned with its spaces.
  EXPECT_EQ(provider_key_required(w.vault, "k", "X").value(), " padded ");
}

// The index answers listings and masked reads alone, but never makes a key
// read as missing: it may mirror another store or a change it did not see.
TEST(VaultIndex, AfterRestartTheIndexListsAndAReadStillAsksTheStore) {
  VaultWorld w;
  ASSERT_TRUE(secret_set(w.vault, "provider:openai", "sk-0123456789"));
  // Written behind the vault's back, so the index does not list it.
  SecretMap behind = secrets_export_all(w.vault).value();
  // From here on the store has two keys and the index one, which is the state the questions below
  // are asked in.
  behind["provider:groq"] = "gsk-secret";
  w.store->put("vault", vault_file_to_text(VaultFile{1, behind}));

  SecretVault restarted = w.make();
  w.store->clear_calls();
  EXPECT_EQ(*secret_get_known(restarted, "provider:openai").value(), "\u2022\u2022\u2022\u20226789");
  EXPECT_EQ(secret_keys_list(restarted), (std::vector<std::string>{"provider:openai"}));
  // The answer is the same for a listed and an unlisted name: before a load the index has only
  // masks, so a plain value needs the store either way.
  EXPECT_TRUE(secret_read_needs_store(restarted, "provider:groq"));
  EXPECT_TRUE(secret_read_needs_store(restarted, "provider:openai"));
  // The four questions above were answered without touching the store. Asking them after a
  // secret_get would prove nothing.
  EXPECT_TRUE(w.store->calls().empty());
  EXPECT_FALSE(secret_vault_loaded(restarted));

  // A read of the name the index lacks loads the vault and finds it.
  EXPECT_EQ(*secret_get(restarted, "provider:groq").value(), "gsk-secret");
  EXPECT_TRUE(secret_vault_loaded(restarted));
  EXPECT_FALSE(secret_read_needs_store(restarted, "provider:openai"));
  EXPECT_EQ(*secret_get(restarted, "provider:openai").value(), "sk-0123456789");
  // One read of the head serves both secret_get calls.
  EXPECT_EQ(w.store->calls_of(Op::get), std::vector<std::string>{"vault"});
  // The load found a different index and mirrored it.
  EXPECT_EQ(w.index->stored()->count("provider:groq"), 1u);
}

// An empty stored index tells nothing (an earlier version wrote one over the
// keyring's when a start without a keyring read a key): masked reads load.
TEST(VaultIndex, AnEmptyStoredIndexIsNotTakenForNoKeys) {
  VaultWorld w;
  w.store->put("vault", R"({"v":1,"secrets":{"provider:openai":"sk-0123456789"}})");
  w.index = std::make_shared<MemoryVaultIndexStore>(SecretMap{});
  SecretVault v = w.make();
  // No answer is different from an empty list: the caller learns that the keys are unknown, not
  // that there are none.
  EXPECT_FALSE(secret_keys_list(v));
  EXPECT_EQ(*secret_get_known(v, "provider:openai").value(), "\u2022\u2022\u2022\u20226789");
  // The load found a key that the index lacked, so the masked read also repaired the index.
  EXPECT_EQ(w.index->stored(), (SecretMap{{"provider:openai", "\u2022\u2022\u2022\u20226789"}}));
}

// The first two questions do not load. The masked read does, and after it the same listing turns
// from no answer into an empty list.
TEST(VaultIndex, WithoutAKnownIndexEveryReadLoads) {
  auto store = std::make_shared<MemorySecretStore>();
  SecretVault v = secret_vault_with_store(store);
  EXPECT_TRUE(secret_read_needs_store(v, "x"));
  EXPECT_FALSE(secret_keys_list(v));
  EXPECT_FALSE(secret_get_known(v, "x").value());
  EXPECT_TRUE(secret_vault_loaded(v));
  EXPECT_EQ(secret_keys_list(v), std::vector<std::string>{});
}

// The index is only a mirror, so a failure to save it must not make the secret look unsaved.
TEST(VaultIndex, IndexSaveFailureIsIgnored) {
  VaultWorld w;
  ASSERT_TRUE(secret_get(w.vault, "a"));  // a first load that finds nothing mirrors nothing
  EXPECT_FALSE(w.index->stored());
  w.index->fail_next_save(app_error_db("disk I/O error"));
  auto r = secret_set(w.vault, "a", "value-a");
  ASSERT_TRUE(r);
  EXPECT_FALSE(w.index->stored());
  ASSERT_TRUE(secret_set(w.vault, "b", "value-b"));  // the next change rewrites it
  // The whole map is written each time, so "a", missed by the failed save, returns together with
  // "b".
  EXPECT_EQ(w.index->stored()->size(), 2u);
}

// An exception in the middle of a change leaves the state in doubt. The vault then refuses further
// work instead of answering from data that may be half changed.
TEST(VaultLock, AHolderFailingMidwayBreaksTheVault) {
  // Italian is set on purpose: the error expected below is still the Romanian text, so this
  // internal message does not follow the interface language.
  ui_language_set(UiLanguage::It);
  VaultWorld w;
  ASSERT_TRUE(secret_set(w.vault, "a", "value-a"));
  w.index->throw_next_save();
  // The exception from the index store passes through secret_set to the caller, unlike the
  // returned save error, which is ignored.
  EXPECT_THROW((void)secret_set(w.vault, "b", "value-b"), std::runtime_error);

  auto r = secret_get(w.vault, "a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "internal");
  EXPECT_EQ(r.error().message, "seiful de secrete este blocat");
  EXPECT_FALSE(secret_set(w.vault, "a", "other"));
  EXPECT_FALSE(secret_delete(w.vault, "a"));
  EXPECT_FALSE(secrets_export_all(w.vault));
  EXPECT_FALSE(secret_keys_list(w.vault));
  // The two yes-or-no questions cannot return an error, so they give the answer that promises
  // least: the store is needed, and nothing is loaded.
  EXPECT_TRUE(secret_read_needs_store(w.vault, "a"));
  EXPECT_FALSE(secret_vault_loaded(w.vault));
  secret_vault_attach_index(w.vault, w.index);  // leaves the broken lock alone
  // This time the result itself is an error, not a success with an empty optional.
  EXPECT_FALSE(secret_get_known(w.vault, "a"));
  ui_language_set(UiLanguage::Ro);
}

TEST(VaultAttach, IndexIsTakenOnlyWhileNothingIsLoaded) {
  auto store = std::make_shared<MemorySecretStore>();
  SecretVault v = secret_vault_with_store(store);
  // This set loads the vault with no index attached, so memory is ahead of the index store that
  // arrives below.
  ASSERT_TRUE(secret_set(v, "real", "value-1234"));
  auto other = std::make_shared<MemoryVaultIndexStore>(SecretMap{{"ghost", "\u2022\u2022\u2022\u2022"}});
  // What the vault has loaded outranks the attached index: "ghost" is not taken over, but the
  // store is kept for later saves.
  secret_vault_attach_index(v, other);
  EXPECT_EQ(secret_keys_list(v), std::vector<std::string>{"real"});
  // The attached store receives the next change.
  ASSERT_TRUE(secret_set(v, "more", "value-5678"));
  // The two are "real" and "more". Had "ghost" been merged in, there would be three.
  EXPECT_EQ(other->stored()->size(), 2u);
}

// Agent and tool ids keep their case, as they are compared exactly. Letters outside ASCII stay
// unchanged, so the key does not depend on a locale, and an empty header simply ends the key at
// the colon.
TEST(VaultNames, ToolHeaderKeyLowersOnlyAsciiCapitalsOfTheHeader) {
  EXPECT_EQ(agent_tool_header_secret_key("Agent-1", "Tool_A", "X-Api-KEY"), "agent:Agent-1:tool:Tool_A:header:x-api-key");
  EXPECT_EQ(agent_tool_header_secret_key("a", "t", "Ÿ-Ünïcode_9!"), "agent:a:tool:t:header:Ÿ-Ünïcode_9!");
  EXPECT_EQ(agent_tool_header_secret_key("a", "t", ""), "agent:a:tool:t:header:");
}

}  // namespace
}  // namespace corvane::testing_vault
