// The provider list entries, the clean-up of a pasted key, the Azure region,
// and the lookups of base address, key and OpenAI-compatible endpoint.
#include <gtest/gtest.h>

#include "db/agents.hpp"
#include "providers/azure.hpp"
#include "providers/chatgpt/state.hpp"
#include "providers/mod.hpp"
#include "provider_registry/registry_fixture.hpp"

namespace corvane {
namespace {

using registry_testing::LanguageReset;
using registry_testing::World;

// Adds nothing but a suite name. The inherited teardown matters because some tests switch to
// English, and the language set would otherwise carry over into the next test.
class ProviderList : public LanguageReset {};

// Linear search by id. The result refers into the caller's list, so it is valid only while that
// list lives. A missing id records a non-fatal failure, and the test runs on against an empty
// entry.
const ProviderInfo& entry(const std::vector<ProviderInfo>& list, std::string_view id) {
  for (const auto& i : list) {
    if (i.id == id) return i;
  }
  ADD_FAILURE() << id;
  // Static because a reference is returned; an ordinary local would be gone by the time the caller
  // reads it.
  static ProviderInfo none;
  return none;
}

TEST_F(ProviderList, TwentyTwoEntriesInCatalogueOrderWithUsageCounts) {
  World w;
  AgentInput a;
  a.name = "Ana";
  a.stt = StageConfig{StageKind::cloud, "deepgram", "nova-3", std::nullopt};
  a.llm = StageConfig{StageKind::cloud, "openai", "m", std::nullopt};
  a.tts = StageConfig{StageKind::cloud, "openai", "t", std::string("alloy")};
  ASSERT_TRUE(db::db_agent_insert_locked(*w.state->db, "a1", a).ok());
  // Only the name changes, so the second agent uses the same three providers as the first.
  a.name = "Bia";
  ASSERT_TRUE(db::db_agent_insert_locked(*w.state->db, "a2", a).ok());

  auto list = provider_catalogue_list(providers_context(*w.state), *db::db_agents_provider_usage_locked(*w.state->db));
  ASSERT_TRUE(list.ok()) << list.error().text();
  // Must stop the test on a mismatch, since front() and back() below are undefined on an empty
  // list.
  ASSERT_EQ(list->size(), 22u);
  EXPECT_EQ(list->front().id, "openai");
  EXPECT_EQ(list->back().id, "local_kokoro");
  // openai fills both the llm and the tts stage of each agent, yet the count is 2 and not 4: an
  // agent counts once per provider, however many of its stages use it.
  EXPECT_EQ(entry(*list, "openai").used_by_agents, 2u);
  EXPECT_EQ(entry(*list, "deepgram").used_by_agents, 2u);
  EXPECT_EQ(entry(*list, "gemini").used_by_agents, 0u);

  const ProviderInfo& sarvam = entry(*list, "sarvam");
  EXPECT_EQ(sarvam.name, "Sarvam AI");
  EXPECT_EQ(sarvam.without_romanian, (std::vector<PipelineStage>{PipelineStage::stt, PipelineStage::tts}));
  EXPECT_EQ(sarvam.capabilities, (ProviderCapabilities{true, false, true}));
  EXPECT_EQ(sarvam.key_url, std::optional<std::string>("https://dashboard.sarvam.ai/"));
  EXPECT_FALSE(sarvam.region.has_value());
  EXPECT_EQ(entry(*list, "local_whisper").auth, ProviderAuth::none);
  EXPECT_FALSE(entry(*list, "chatgpt").key_url.has_value());
}

TEST_F(ProviderList, EntryNamesAndDescriptionsFollowTheLanguage) {
  World w;
  // Set before the list is built, because the entries carry finished text and the comparisons
  // below expect the English wording.
  ui_language_set(UiLanguage::En);
  auto list = provider_catalogue_list(providers_context(*w.state), *db::db_agents_provider_usage_locked(*w.state->db));
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(entry(*list, "local_whisper").name, "Local Whisper");
  EXPECT_EQ(entry(*list, "chatgpt").name, "ChatGPT (subscription)");
  EXPECT_EQ(entry(*list, "openai").description, "GPT, transcription and voice");
}

TEST_F(ProviderList, StoredKeyShowsConfiguredAndTheMaskedFormOnly) {
  World w;
  const ProviderDescriptor& openai = *provider_lookup("openai");
  auto before = provider_info_build(providers_context(*w.state), openai, {});
  ASSERT_TRUE(before.ok());
  EXPECT_FALSE(before->configured);
  EXPECT_FALSE(before->masked_key.has_value());

  w.put("provider:openai", "sk-secret-123456");
  // put() works through the current state's vault and loads it. Reopening gives a new state whose
  // vault is unloaded but shares the store and index, so the next build has to answer from the
  // index.
  w.reopen();
  auto after = provider_info_build(providers_context(*w.state), openai, {});
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after->configured);
  // Four bullets and the last four characters: sk-secret-123456 becomes ••••3456.
  EXPECT_EQ(after->masked_key, std::optional<std::string>("••••3456"));
  // Checked after the build, to show that building the entry did not itself load the vault.
  EXPECT_FALSE(secret_vault_loaded(w.state->vault)) << "the masked index answers";
}

TEST_F(ProviderList, ComingSoonProvidersNeverReadTheVault) {
  World w;
  for (std::string_view id : {"hume", "neets", "aicoustics"}) w.put(fmt::format("provider:{}", id), "key-123456789");
  // A vault without its masked index must load the store to answer a read.
  SecretVault bare = secret_vault_with_store(w.store);
  w.state->vault = bare;
  // Drops whatever the setup recorded, so that the check after the loop sees only calls caused by
  // building the three entries.
  w.store->clear_calls();
  for (std::string_view id : {"hume", "neets", "aicoustics"}) {
    auto info = provider_info_build(providers_context(*w.state), *provider_lookup(id), {});
    ASSERT_TRUE(info.ok());
    EXPECT_FALSE(info->configured) << id;
    EXPECT_FALSE(info->masked_key.has_value()) << id;
    EXPECT_TRUE(info->coming_soon) << id;
  }
  EXPECT_TRUE(w.store->calls().empty());
  // Counter-check on the same vault: an available provider does reach the store. Without it, the
  // empty call list above could simply mean that nothing is ever recorded.
  ASSERT_TRUE(provider_info_build(providers_context(*w.state), *provider_lookup("openai"), {}).ok());
  EXPECT_FALSE(w.store->calls().empty());
}

TEST_F(ProviderList, VaultFailureFailsTheWholeList) {
  World w;
  SecretVault bare = secret_vault_with_store(w.store);
  w.state->vault = bare;
  // Puts unreadable content where the vault keeps its data. The bare vault has no index to answer
  // from, so building the list has to load this and fails. The error comes back in place of a
  // partial list.
  w.store->put("vault", "not a vault");
  auto list = provider_catalogue_list(providers_context(*w.state), *db::db_agents_provider_usage_locked(*w.state->db));
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().code, "secrets");
}

TEST_F(ProviderList, AzureRegionIsTheStoredValidRegionElseTheDefault) {
  struct Case {
    std::optional<std::string> stored;
    std::string shown;
  };
  // The stored text goes in unvalidated. The forms with a space or a hyphen show westeurope
  // through the fallback, not because the extra character is removed; azure_region_validate
  // rejects both. Case and outer spaces are tolerated, so " NorthEurope " shows as northeurope.
  const Case cases[] = {
      {std::nullopt, "westeurope"},
      {"west europe", "westeurope"},
      {"west-europe", "westeurope"},
      {" NorthEurope ", "northeurope"},
      {"eastus2", "eastus2"},
  };
  for (const Case& c : cases) {
    // A new world for each case, so a region stored by one case cannot be seen by the next, and
    // the first case really has none.
    World w;
    if (c.stored) w.put("provider:azure_speech:region", *c.stored);
    w.reopen();
    auto info = provider_info_build(providers_context(*w.state), *provider_lookup("azure_speech"), {});
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->region, std::optional<std::string>(c.shown)) << c.stored.value_or("(none)");
  }
}

TEST_F(ProviderList, ChatGptConfiguredFromTheIndexUntilLoadedThenFromTheAccount) {
  struct Case {
    bool credentials;
    bool registration;
    bool configured;
  };
  // All four combinations of the two entries. While the vault is unloaded, either one alone is not
  // enough; both must be in the index.
  const Case unloaded[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
  for (const Case& c : unloaded) {
    World w;
    if (c.credentials) w.put("provider:chatgpt", "{\"access\":\"token-abcdef\"}");
    if (c.registration) w.put("chatgpt:registration", "{\"client_id\":\"abcdef\"}");
    w.reopen();
    ASSERT_FALSE(secret_vault_loaded(w.state->vault));
    auto info = provider_info_build(providers_context(*w.state), *provider_lookup("chatgpt"), {});
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->configured, c.configured) << c.credentials << c.registration;
    EXPECT_FALSE(info->masked_key.has_value());
  }

  World w;
  // No reopen follows these writes, so the vault stays loaded. Both entries exist for all three
  // states below, which leaves the account state as the only thing that can change the result.
  w.put("provider:chatgpt", "{\"access\":\"token-abcdef\"}");
  w.put("chatgpt:registration", "{\"client_id\":\"abcdef\"}");
  ASSERT_TRUE(secret_vault_loaded(w.state->vault));
  const ProviderDescriptor& chatgpt = *provider_lookup("chatgpt");
  for (auto [state, configured] : {std::pair{ChatGptLoginState::signed_out, false},
                                   std::pair{ChatGptLoginState::reconnect_required, false},
                                   std::pair{ChatGptLoginState::connected, true}}) {
    w.state->providers->account()->set_state(state);
    EXPECT_EQ(provider_info_build(providers_context(*w.state), chatgpt, {})->configured, configured);
  }
}

TEST(ProviderKeyClean, StripsInvisiblesQuotesAndSpace) {
  struct Case {
    std::string pasted;
    std::string clean;
  };
  // Invisible characters go even from the middle of the key, while quotes go only from the ends:
  // '`ab"cd`' keeps its inner quote. The ends are cleaned independently, so two opening quotes
  // against one closing still give key. Trimming and unquoting have to alternate until nothing
  // changes: " ' sk-9 ' " loses the double quotes, then spaces, then the single quotes, then
  // spaces again.
  const Case cases[] = {
      {"\u201c sk-1\u200b2 \u201d\u00a0", "sk-12"},
      {" \"sk-test-123456\"\n", "sk-test-123456"},
      {"\u00ab\u201ekey\u00bb", "key"},
      {"'`ab\"cd`'", "ab\"cd"},
      {"\ufeff\u2060k\u200c\u200dy", "ky"},
      {"  \u201c \u201d  ", ""},
      {"\"''\"", ""},
      {" \u201c \u201d \u201d ", ""},         // quote runs split by spaces
      {"\" ' sk-9 ' \"", "sk-9"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(provider_key_clean(c.pasted), c.clean) << c.pasted;
}

TEST(AzureRegion, ValidatedTrimmedAndLowered) {
  EXPECT_EQ(*azure_region_validate(""), "westeurope");
  EXPECT_EQ(*azure_region_validate("   "), "westeurope");
  EXPECT_EQ(*azure_region_validate(" NorthEurope "), "northeurope");
  // Forty characters is the longest accepted length; the 41 in the list below is the first one
  // refused.
  EXPECT_EQ(*azure_region_validate(std::string(40, 'a')), std::string(40, 'a'));
  ui_language_set(UiLanguage::En);
  for (std::string bad : {std::string(41, 'a'), std::string("West Europe"), std::string("west-europe"),
                          std::string("ț")}) {
    auto r = azure_region_validate(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().code, "invalid_input");
  }
  // The message quotes the region after trimming and lowering, not as it was typed.
  EXPECT_EQ(azure_region_validate(" West Europe ").error().message,
            "The Azure region “west europe” isn't valid. Use the identifier from the portal, e.g. westeurope.");
  // These are plain tests without the LanguageReset fixture, so the language is put back by hand.
  ui_language_set(UiLanguage::Ro);
  EXPECT_EQ(provider_key_entry_name(), "provider:azure_speech:region");
}

class ProviderLookups : public LanguageReset {};

TEST_F(ProviderLookups, BaseUrlOfTheOpenAiCompatibleProviders) {
  World w;
  w.put("provider:groq", "gk-1");
  w.put("provider:openai", "sk-stored");
  ProviderContext ctx = w.context();
  // The override is returned exactly as given, trailing slash included. openai has no override and
  // gets its built-in address.
  ctx.base_overrides["groq"] = "http://127.0.0.1:9/openai/v1/";

  auto groq = provider_base_url(ctx, "groq");
  ASSERT_TRUE(groq.ok());
  EXPECT_EQ(groq->base_url, "http://127.0.0.1:9/openai/v1/");
  EXPECT_EQ(groq->key, std::optional<std::string>("gk-1"));
  EXPECT_EQ(groq->label, "Groq");
  EXPECT_EQ(groq->provider_id, "groq");

  auto openai = provider_base_url(ctx, "openai");
  ASSERT_TRUE(openai.ok());
  EXPECT_EQ(openai->base_url, "https://api.openai.com/v1");
  EXPECT_EQ(openai->key, std::optional<std::string>("sk-stored"));

  ui_language_set(UiLanguage::En);
  auto deepseek = provider_base_url(ctx, "deepseek");
  ASSERT_FALSE(deepseek.ok());
  EXPECT_EQ(deepseek.error().code, "missing_key");
  EXPECT_EQ(deepseek.error().message, "The key for DeepSeek is missing. Add it in Cloud providers.");

  // gemini has no stored key either, yet the error is internal and not missing_key: whether the
  // provider speaks this API is decided before its key is looked up.
  auto gemini = provider_base_url(ctx, "gemini");
  ASSERT_FALSE(gemini.ok());
  EXPECT_EQ(gemini.error().code, "internal");
  EXPECT_EQ(gemini.error().message, "gemini doesn't use the OpenAI-compatible API");
}

TEST_F(ProviderLookups, LocalServerAddressFromOverrideElseSetting) {
  World w;
  ProviderContext ctx = w.context();
  ui_language_set(UiLanguage::En);
  ctx.local_llm_address = "http://127.0.0.1:11434/v1";
  auto local = provider_base_url(ctx, "local_openai");
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local->base_url, "http://127.0.0.1:11434/v1");
  // A missing key is no error for the local server, unlike deepseek above; the lookup succeeds
  // with the key left empty.
  EXPECT_FALSE(local->key.has_value());
  EXPECT_EQ(local->label, "Local LLM");

  // An address of spaces only counts as not set.
  ctx.local_llm_address = "   ";
  auto blank = provider_base_url(ctx, "local_openai");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().code, "invalid_input");
  EXPECT_EQ(blank.error().message, "Set the local LLM server address in Local models.");

  // The setting is still blank here, so success shows that the override is taken before the
  // setting is examined.
  ctx.base_overrides["local_openai"] = "http://127.0.0.1:8080/v1";
  EXPECT_EQ(provider_base_url(ctx, "local_openai")->base_url, "http://127.0.0.1:8080/v1");
}

TEST_F(ProviderLookups, SettingAndSecretLookups) {
  World w;
  ProviderContext ctx = w.context();
  ctx.base_overrides["rime"] = " http://127.0.0.1:1 ";
  // The override comes back with its spaces intact, so any trimming is up to the caller. Ids match
  // case-sensitively: Rime misses the override and yields the default passed in.
  EXPECT_EQ(provider_setting_lookup(ctx, "rime", "https://d"), " http://127.0.0.1:1 ");
  EXPECT_EQ(provider_setting_lookup(ctx, "Rime", "https://d"), "https://d");

  ui_language_set(UiLanguage::En);
  // The message uses the provider's display name even for one that takes no key, and falls back to
  // the raw id when the provider is unknown.
  EXPECT_EQ(provider_secret_lookup(ctx, "local_whisper").error().message,
            "The key for Local Whisper is missing. Add it in Cloud providers.");
  EXPECT_EQ(provider_secret_lookup(ctx, "mystery").error().message,
            "The key for mystery is missing. Add it in Cloud providers.");
}

}  // namespace
}  // namespace corvane
