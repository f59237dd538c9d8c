// How the vault text is laid out in store entries: inline up to the limit,
// chunks beyond it, slots alternating, stale chunks removed.
#include "secrets/vault_text.hpp"
#include "vault_fixture.hpp"

namespace corvane::testing_vault {
namespace {

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600: 4 bytes, 2 UTF-16 units

TEST(VaultText, CountsUtf16Units) {
  EXPECT_EQ(vault_text::utf16_units(""), 0u);
  EXPECT_EQ(vault_text::utf16_units("abc"), 3u);
  EXPECT_EQ(vault_text::utf16_units("ș•"), 2u);  // 2- and 3-byte characters count 1
  // Characters above U+FFFF take a surrogate pair in UTF-16, so one character counts 2.
  EXPECT_EQ(vault_text::utf16_units(kEmoji), 2u);
}

TEST(VaultText, SplitsOnlyBetweenCharacters) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::vector<std::string> pieces;
  };
  // An empty text gives no pieces at all, not one empty piece. A piece may be shorter than the
  // limit but never longer.
  const Case cases[] = {
      {"", 3, {}},
      {"abc", 3, {"abc"}},
      {"abcd", 3, {"abc", "d"}},
      // The emoji would straddle units 3 and 4: the first piece ends one short.
      {"ab" + kEmoji + "c", 3, {"ab", kEmoji + "c"}},
      {"ab" + kEmoji, 4, {"ab" + kEmoji}},
      {"ș•ș•", 2, {"ș•", "ș•"}},
  };
  for (const auto& c : cases) {
    auto got = vault_text::split_units(c.text, c.limit);
    std::vector<std::string> pieces(got.begin(), got.end());
    EXPECT_EQ(pieces, c.pieces) << c.text;
  }
}

TEST(VaultLayout, ExactlyAtTheLimitIsInlineOneMoreIsTwoChunks) {
  VaultWorld w;
  // `value_for_units` sizes the value so that the whole vault text, and not the value alone, has
  // the given number of units.
  ASSERT_TRUE(secret_set(w.vault, "k", value_for_units(1200)));
  auto head = w.store->entry("vault");
  ASSERT_TRUE(head);
  EXPECT_EQ(vault_text::utf16_units(*head), 1200u);
  EXPECT_FALSE(w.store->entry("vault.a.0"));

  ASSERT_TRUE(secret_set(w.vault, "k", value_for_units(1201)));
  auto marker = vault_head_from_text(*w.store->entry("vault"));
  ASSERT_TRUE(marker);
  ASSERT_TRUE(marker->chunks);
  EXPECT_EQ(marker->chunks->slot, "a");
  EXPECT_EQ(marker->chunks->n, 2u);
  EXPECT_EQ(vault_text::utf16_units(*w.store->entry("vault.a.0")), 1200u);
  // With 1201 units the first chunk takes 1200 and leaves only the closing brace.
  EXPECT_EQ(*w.store->entry("vault.a.1"), "}");
  // The digest covers the chunks joined in number order, so a missing, changed or swapped chunk no
  // longer matches it.
  EXPECT_EQ(marker->chunks->sha256,
            vault_text::sha256_hex(*w.store->entry("vault.a.0") + *w.store->entry("vault.a.1")));
}

TEST(VaultLayout, ChunkMarkerHasMembersInNameOrder) {
  VaultWorld w;
  ASSERT_TRUE(secret_set(w.vault, "k", value_for_units(3000)));
  std::string text = *w.store->entry("vault.a.0") + *w.store->entry("vault.a.1") + *w.store->entry("vault.a.2");
  // 3000 units at 1200 each make three chunks. The exact text is compared, so any change to the
  // member order or spacing fails here.
  EXPECT_EQ(*w.store->entry("vault"),
            "{\"chunks\":{\"n\":3,\"sha256\":\"" + vault_text::sha256_hex(text) + "\",\"slot\":\"a\"},\"v\":1}");
}

TEST(VaultLayout, FourByteCharacterIsNeverSplit) {
  VaultWorld w;
  // The emoji starts at unit 1199 of the text, so it would straddle the limit.
  std::string value = std::string(1199 - 23, 'x') + kEmoji + "yyyy";
  // 23 units of vault text come before the value, so after 1176 x's the emoji starts at unit 1199
  // and takes 1199 and 1200. A cut at 1200 would fall inside it, so the first chunk ends one unit
  // early.
  ASSERT_TRUE(secret_set(w.vault, "k", value));
  auto first = w.store->entry("vault.a.0");
  auto second = w.store->entry("vault.a.1");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(vault_text::utf16_units(*first), 1199u);
  EXPECT_EQ(second->substr(0, 4), kEmoji);

  // And it reads back whole.
  VaultWorld again;
  // Same store, new vault: the value must be put together from the chunks and not from the first
  // vault's memory.
  again.store = w.store;
  SecretVault reloaded = again.make();
  auto got = secret_get(reloaded, "k");
  ASSERT_TRUE(got);
  EXPECT_EQ(**got, value);
}

TEST(VaultLayout, SlotsAlternateAndShrinkingEmptiesBoth) {
  VaultWorld w;
  std::vector<std::string> slots;
  for (std::size_t units : {2000, 2100, 2200}) {
    ASSERT_TRUE(secret_set(w.vault, "k", value_for_units(units)));
    slots.push_back(vault_head_from_text(*w.store->entry("vault"))->chunks->slot);
  }
  EXPECT_EQ(slots, (std::vector<std::string>{"a", "b", "a"}));

  ASSERT_TRUE(secret_set(w.vault, "k", "short"));
  // Once the text fits inline, the chunks of both slots are gone and only the head remains.
  for (const auto& [name, text] : w.store->entries()) EXPECT_EQ(name, "vault");

  // After an inline head the next chunked save starts again in slot "a".
  ASSERT_TRUE(secret_set(w.vault, "k", value_for_units(2000)));
  EXPECT_EQ(vault_head_from_text(*w.store->entry("vault"))->chunks->slot, "a");
}

TEST(VaultLayout, StaleChunksAreDeletedSlotAFirstHighestNumberFirst) {
  VaultWorld w;
  ASSERT_TRUE(secret_set(w.vault, "k", value_for_units(2000)));  // slot a, 2 chunks
  // Five leftovers in the slot the next save will use. That save overwrites 0 to 2, so 3 and 4 are
  // left to delete.
  for (int i = 0; i < 5; ++i) w.store->put(fmt::format("vault.b.{}", i), "old");
  w.store->clear_calls();

  ASSERT_TRUE(secret_set(w.vault, "k", value_for_units(3000)));  // slot b, 3 chunks
  // The head is written last. Until then the old head still points at slot a, whose chunks are
  // whole, so an interrupted save leaves the previous vault readable.
  EXPECT_EQ(w.writes(), (std::vector<std::string>{"vault.b.0", "vault.b.1", "vault.b.2", "vault"}));
  EXPECT_EQ(w.deletes(), (std::vector<std::string>{"vault.a.1", "vault.a.0", "vault.b.4", "vault.b.3"}));
  EXPECT_FALSE(w.store->entry("vault.b.3"));
}

TEST(VaultLayout, FailedStaleDeleteDoesNotFailTheSaveAndGoesOn) {
  VaultWorld w;
  ASSERT_TRUE(secret_set(w.vault, "k", value_for_units(2500)));  // slot a, 3 chunks
  w.store->fail(Op::del, "vault.a.1");
  w.store->clear_calls();
  ASSERT_TRUE(secret_set(w.vault, "k", "short"));
  // The refused delete appears in the list too, and vault.a.0 is still tried after it.
  EXPECT_EQ(w.deletes(), (std::vector<std::string>{"vault.a.2", "vault.a.1", "vault.a.0"}));
  // The chunk stays in the store, but the head is now inline and doesn't refer to it.
  EXPECT_TRUE(w.store->entry("vault.a.1"));
}

}  // namespace
}  // namespace corvane::testing_vault
