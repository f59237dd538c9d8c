/*
 * Checks the small conversions that turn query results and records into the lists and tables
 * commands work with. Some tests compare the JSON text, which fixes key names, key order and how
 * absent values are written. Others build lookup tables, reduce records to their ids or names, or
 * pick one release asset. Duplicates matter throughout, and the rule differs: a later call record
 * replaces an earlier one, while the first matching asset wins.
 */
#include <gtest/gtest.h>

#include "engine/languages/profiles.hpp"
#include "json/record.hpp"
#include "models/provider_catalogue.hpp"
#include "models/results/command_lists.hpp"

namespace corvane {
namespace {

// CallerFacts holds the total before the position, and CallerInfo holds them the other way round:
// facts of 3 and 1 become seq 1 and total 3. For an ungrouped call the facts 9, 4 and 123 are
// dropped in favour of 1, 1 and null.
TEST(CommandLists, CallerInfoFromQueryFacts) {
  // Without a caller key the call is its caller's only call, whatever the counts say.
  EXPECT_EQ(json::to_text(caller_info_from(CallerFacts{"c1", false, 9, 4, 123})),
            R"({"call_id":"c1","grouped":false,"seq":1,"total":1,"previous_at":null})");
  // First call of a caller.
  EXPECT_EQ(caller_info_from(CallerFacts{"c2", true, 3, 1, std::nullopt}),
            (CallerInfo{"c2", true, 1, 3, std::nullopt}));
  EXPECT_EQ(json::to_text(caller_info_from(CallerFacts{"c3", true, 3, 3, 1700000000000})),
            R"({"call_id":"c3","grouped":true,"seq":3,"total":3,"previous_at":1700000000000})");
  EXPECT_EQ(json::to_text(std::vector<CallerInfo>{}), "[]");
}

TEST(CommandLists, ElementRecords) {
  EXPECT_EQ(json::to_text(AgentTemplate{AgentTemplateId::orders, "Comenzi", "Preia comenzi."}),
            R"({"id":"orders","name":"Comenzi","description":"Preia comenzi."})");
  // The first and last words pin the ends of the enumeration's order.
  EXPECT_EQ(json::enum_words<AgentTemplateId>().front(), "receptionist");
  EXPECT_EQ(json::enum_words<AgentTemplateId>().back(), "orders");
  // The language is written with a hyphen although the enumerator uses an underscore, and an
  // absent problem keeps its key with null.
  EXPECT_EQ(json::to_text(engine::LanguageStatus{AgentLanguage::it_IT, "voice", std::nullopt}),
            R"({"language":"it-IT","voice_problem":"voice","stt_problem":null})");
  EXPECT_EQ(json::to_text(std::vector<TwilioNumberItem>{{"PN1", "+40311", "Office", std::nullopt, false}}),
            R"([{"sid":"PN1","e164":"+40311","friendly_name":"Office","voice_url":null,"imported":false}])");
  EXPECT_EQ(json::to_text(TelnyxNumberItem{"9", "+40312", std::nullopt, true}),
            R"({"id":"9","e164":"+40312","connection_name":null,"imported":true})");
}

TEST(CommandLists, LookupTables) {
  CallRecord a, b, c;
  a.id = "x";
  a.agent_name = "first";
  b.id = "y";
  // Same id as the first record. The table keeps one entry per id and the later record wins, so
  // three records give two entries.
  c.id = "x";
  c.agent_name = "later";
  const auto calls = calls_by_id({a, b, c});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls.at("x").agent_name, "later");

  AgentRecord one, two;
  one.id = "a1";
  one.input.name = "Recepție";
  two.id = "a2";
  two.input.name = "Vânzări";
  two.input.status = AgentStatus::paused;
  const auto agents = agents_by_id({one, two});
  // The first agent's status was never set, so this also relies on active being the default.
  EXPECT_EQ(agents.at("a1"), (std::pair<std::string, AgentStatus>{"Recepție", AgentStatus::active}));
  EXPECT_EQ(agents.at("a2").second, AgentStatus::paused);

  const std::vector<std::pair<std::string, std::optional<std::string>>> doomed = {
      {"c1", "/rec/c1.wav"}, {"c2", std::nullopt}, {"c1", std::nullopt}};
  // The set holds string views, which own no text, so the list must stay alive while the set is
  // used. The repeated c1 collapses into one entry.
  EXPECT_EQ(call_ids_of(doomed), (std::set<std::string_view>{"c1", "c2"}));
}

TEST(CommandLists, ConversionStopsAtFirstFailure) {
  int calls = 0;
  auto convert = [&](int row) -> Result<std::string> {
    ++calls;
    if (row == 3) return app_error_db("disk I/O error");
    return std::to_string(row * 10);
  };
  auto ok = convert_all<std::string>(std::vector<int>{1, 2}, convert);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (std::vector<std::string>{"10", "20"}));
  // The successful run above already raised the counter to 2, so it starts again from zero.
  calls = 0;
  auto failed = convert_all<std::string>(std::vector<int>{1, 2, 3, 4}, convert);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, codes::db);
  // Row 3 fails on the third call and row 4 is never converted. The caller gets the error, not the
  // two texts already made.
  EXPECT_EQ(calls, 3);
}

TEST(CommandLists, Reductions) {
  // A type local to the test shows that texts_of needs nothing from its elements beyond what the
  // given function reads.
  struct Server {
    std::string id, prefix;
  };
  const std::vector<Server> servers = {{"s1", "crm"}, {"s2", "cal"}};
  EXPECT_EQ(texts_of(servers, [](const Server& s) { return s.id; }), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(texts_of(servers, [](const Server& s) { return s.prefix; }), (std::vector<std::string>{"crm", "cal"}));

  const std::map<std::string, int> secrets = {{"provider:openai", 1}, {"alerts:telegram_token", 2}};
  // A std::map is walked in key order, so the names come out sorted whatever order they were
  // written in. The values are left out.
  EXPECT_EQ(secret_account_names(secrets), (std::vector<std::string>{"alerts:telegram_token", "provider:openai"}));

  std::vector<LocalModel> on_disk(2);
  on_disk[0].id = "whisper-small";
  on_disk[1].id = "piper-ro";
  const auto ids = installed_model_ids(on_disk);
  EXPECT_TRUE(ids.contains("piper-ro"));
  EXPECT_FALSE(ids.contains("kokoro"));
}

TEST(CommandLists, ReleaseAssetByExactName) {
  using local_models::ReleaseAsset;
  const std::vector<ReleaseAsset> assets = {{"Tunnel-linux-amd64", "https://u/1", std::nullopt},
                                            {"tunnel-linux-amd64", "https://u/2", "sha256:ab"},
                                            {"tunnel-linux-amd64", "https://u/3", std::nullopt}};
  // The first asset differs in case and is passed over. Two assets share the exact name, and the
  // earlier one is returned, hence u/2 and not u/3.
  const auto found = release_asset_find(assets, "tunnel-linux-amd64");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->browser_download_url, "https://u/2");
  EXPECT_EQ(release_asset_find(assets, "tunnel-linux-arm64"), std::nullopt);
  // A difference in case is no match even when it is the sole asset.
  EXPECT_EQ(release_asset_find({{"TUNNEL", "u", std::nullopt}}, "tunnel"), std::nullopt);
}

}  // namespace
}  // namespace corvane
