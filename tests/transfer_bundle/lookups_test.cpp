// Labels, key handling and the small lookups over a bundle's rows.
#include <gtest/gtest.h>

#include "i18n/language.hpp"
#include "transfer/bundle/lookups.hpp"

namespace corvane::transfer {
namespace {

// Feeds hand-written rows to the lookup functions and compares what they return, mostly labels for
// people and values read out of JSON text. The row helper parses each literal, and sample builds
// the bundle shared by the label and settings tests. Much of the checking is about fallbacks: a
// missing row, a value of the wrong type or text that is not JSON must give a default, a null or
// nullopt, as each function has it.
json::Value row(const char* text) { return *json::parse(text); }

// Columns such as config hold JSON as text inside the row, hence the double escaping. m2 has a
// config that does not parse. Of the settings, only language is valid JSON: bare lacks its quotes
// and two holds two values.
Bundle sample() {
  Bundle b;
  b.tables["agents"] = {row(R"({"id":"a1","name":"Recepție"})")};
  b.tables["sip_accounts"] = {row(R"({"id":"s1","label":"Birou"})")};
  b.tables["mcp_servers"] = {row(R"({"id":"m1","config":"{\"name\":\"Calendar\"}"})"),
                             row(R"({"id":"m2","config":"not json"})")};
  b.settings = {{"language", "\"ro\""}, {"bare", "ro"}, {"two", "1 2"}};
  return b;
}

TEST(BundleLookups, SecretKeyLabels) {
  LanguageOverride en(1);
  const Bundle b = sample();
  // A key that fits no known form comes back unchanged, as with "agent:a1:webhook_auth:x", which
  // has one part too many. When the row is gone, a SIP label falls back to "SIP" and an agent's
  // name to empty text. m2 gets "MCP server", because its config cannot be read.
  struct Case {
    std::string key, want;
  } cases[] = {
      {"provider:telnyx_api_key", "The Telnyx API key"},
      {"provider:zadarma_api_key", "The Zadarma API key"},
      {"provider:zadarma_api_secret", "The Zadarma API secret"},
      {"provider:twilio_auth_token", "The Twilio token (Auth Token)"},
      {"provider:azure_speech:region", "The Azure Speech region"},
      {"provider:azure_speech", "The " + provider_display_name("azure_speech") + " API key"},
      {"provider:gemini", "The Google Gemini API key"},
      {"provider:nobody", "The nobody API key"},
      {"sip:s1:password", "The password of the SIP connection “Birou”"},
      {"sip:gone:password", "The password of the SIP connection “SIP”"},
      {"agent:a1:webhook_auth", "The webhook authorization of the agent “Recepție”"},
      {"agent:a1:webhook_auth:x", "agent:a1:webhook_auth:x"},
      {"agent:a1:tool:t:header:x-key", "A secret header of a tool (agent “Recepție”)"},
      {"agent:a1:tool", "A secret header of a tool (agent “Recepție”)"},
      {"agent:gone:tool", "A secret header of a tool (agent “”)"},
      {"mcp:m1", "A secret of the MCP server “Calendar”"},
      {"mcp:m2:bearer", "A secret of the MCP server “MCP server”"},
      {"alerts:telegram_token", "alerts:telegram_token"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(secret_key_label(c.key, b), c.want) << c.key;
  // This override is made while the English one still lives, and the newer one counts. The label
  // is put together at the call, so the same bundle now gives Romanian text.
  LanguageOverride ro(0);
  EXPECT_EQ(secret_key_label("sip:s1:password", b), "Parola conexiunii SIP „Birou”");
}

// "provider:chatgpt2" stays, so that provider key is matched whole and not by its beginning. The
// keys left keep their order: z before a.
TEST(BundleLookups, ChatgptKeysDropKeepsOrder) {
  EXPECT_EQ(chatgpt_secret_keys_drop({"z", "provider:chatgpt", "a", "chatgpt:host_id", "chatgpt:registration",
                                      "provider:chatgpt2"}),
            (std::vector<std::string>{"z", "a", "provider:chatgpt2"}));
}

TEST(BundleLookups, AgentsUsingProvider) {
  // Each service column is JSON text of its own. Agent A also has a tts and agent B an advanced
  // that do not parse; these are passed over without losing the agent's other entries.
  BundleTables t;
  t["agents"] = {
      row(R"({"name":"A","stt":"{\"provider\":\"deepgram\",\"model\":\"nova\"}","llm":"{\"provider\":\"openai\"}",)"
          R"("tts":"x","advanced":"{\"fallbacks\":{\"llm\":{\"provider\":\"openai\",\"model\":\"mini\"},\"stt\":{\"provider\":\"deepgram\",\"model\":7}}}"})"),
      row(R"({"name":"B","llm":"{\"provider\":\"openai\",\"model\":\"big\"}","advanced":"not json"})"),
  };
  // A appears twice: its llm names no model, which gives "", and its fallback gives "mini".
  EXPECT_EQ(agents_using_provider(t, "openai"),
            (std::vector<std::pair<std::string, std::string>>{{"A", ""}, {"A", "mini"}, {"B", "big"}}));
  // The fallback's model is the number 7, not text, so it counts as no model.
  EXPECT_EQ(agents_using_provider(t, "deepgram"),
            (std::vector<std::pair<std::string, std::string>>{{"A", "nova"}, {"A", ""}}));
  EXPECT_TRUE(agents_using_provider({}, "openai").empty());
}

TEST(BundleLookups, RowLabelsAndIds) {
  LanguageOverride en(1);
  EXPECT_EQ(row_label("numbers", row(R"({"e164":"+40700","label":"Shop"})")), "+40700 · Shop");
  EXPECT_EQ(row_label("numbers", row(R"({"e164":"+40700","label":""})")), "+40700");
  EXPECT_EQ(row_label("documents", row(R"({"name":7})")), "");
  // A name that is present but empty stays empty; the default label is for a config that cannot be
  // read at all.
  EXPECT_EQ(row_label("mcp_servers", row(R"({"config":"{\"name\":\"\"}"})")), "");
  EXPECT_EQ(row_label("mcp_servers", row(R"({"config":5})")), "MCP server");
  EXPECT_EQ(row_label("calls", row(R"({"id":"c1"})")), "c1");
  BundleTables t;
  // The id 5 is a number, and row_id_text gives "" for an id that is not text. That is why the
  // lookup of "" below finds this row.
  t["agents"] = {row(R"({"id":5,"name":"NoTextId"})"), row(R"({"id":"a","name":"A"})")};
  EXPECT_EQ(bundle_row_label(t, "agents", ""), "NoTextId");
  EXPECT_EQ(bundle_row_label(t, "agents", "a"), "A");
  // nullopt means that no row was found, which differs from a row whose label is empty.
  EXPECT_EQ(bundle_row_label(t, "agents", "b"), std::nullopt);
  EXPECT_EQ(bundle_row_label(t, "sip_accounts", "a"), std::nullopt);
  EXPECT_EQ(row_id_text(row(R"({"id":null})")), "");
  EXPECT_EQ(sip_default_label(), "SIP");
  // Names are matched by exact case, and an unknown one is returned as it came.
  EXPECT_EQ(provider_display_name("Gemini"), "Gemini");
  EXPECT_EQ(provider_display_name("gemini"), "Google Gemini");
}

TEST(BundleLookups, SettingsAndConfigJson) {
  const Bundle b = sample();
  // The stored text is parsed, so the quotes are gone from the result. Null covers both a missing
  // setting and one that does not parse.
  EXPECT_EQ(settings_value_json(b, "language"), json::Value("ro"));
  EXPECT_TRUE(settings_value_json(b, "bare").is_null());
  EXPECT_TRUE(settings_value_json(b, "two").is_null());
  EXPECT_TRUE(settings_value_json(b, "missing").is_null());
  EXPECT_EQ(row_config_json(row(R"({"config":"{\"a\":1}"})")), *json::parse(R"({"a":1})"));
  // A config that is already an object is not text to parse, so it gives null too.
  EXPECT_TRUE(row_config_json(row(R"({"config":{"a":1}})")).is_null());
  EXPECT_TRUE(row_config_json(row(R"({})")).is_null());
}

TEST(BundleLookups, FilesAndValues) {
  EXPECT_EQ(document_file_extension("pdf"), "pdf");
  EXPECT_EQ(document_file_extension("docx"), "docx");
  EXPECT_EQ(document_file_extension("url"), std::nullopt);
  EXPECT_EQ(document_file_extension("PDF"), std::nullopt);
  const std::filesystem::path rec = "/data/recordings";
  // The "recordings/" prefix is swapped for the local folder. What follows must be one plain file
  // name: nothing empty, no further slash, no leading dot, and the prefix is compared with its
  // case.
  EXPECT_EQ(recording_entry_path(rec, "recordings/c1.wav"), rec / "c1.wav");
  EXPECT_EQ(recording_entry_path(rec, "recordings/"), std::nullopt);
  EXPECT_EQ(recording_entry_path(rec, "Recordings/c1.wav"), std::nullopt);
  EXPECT_EQ(recording_entry_path(rec, "recordings/../x"), std::nullopt);
  EXPECT_EQ(recording_entry_path(rec, "recordings/a/b.wav"), std::nullopt);
  EXPECT_EQ(recording_entry_path(rec, "recordings/.hidden"), std::nullopt);
  // The byte ff is never valid in UTF-8; it is replaced by U+FFFD, whose bytes are ef bf bd.
  EXPECT_EQ(path_json_value(std::filesystem::path("/tmp/\xff.wav")), json::Value("/tmp/\xef\xbf\xbd.wav"));
  // Keys are sorted and spaces dropped, but 2.0 keeps its decimal and so remains a real number.
  EXPECT_EQ(json_value_text(*json::parse(R"({ "b" : [1, 2.0], "a" : null })")), R"({"a":null,"b":[1,2.0]})");
  // Spaces around the value are allowed, yet the text must hold exactly one value.
  EXPECT_EQ(json_text_value(" [1] "), json::Value::array({1}));
  EXPECT_EQ(json_text_value("1 2"), std::nullopt);
  EXPECT_EQ(json_text_value(""), std::nullopt);
}

TEST(BundleLookups, TableExists) {
  auto c = db::Connection::open(":memory:");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->execute_batch("CREATE TABLE agents (id TEXT); CREATE VIEW v AS SELECT 1;"));
  // The star reads the answer itself; the result's own truth would only say that the query ran.
  // The view v does not count as a table.
  EXPECT_TRUE(*table_exists(*c, "agents"));
  EXPECT_FALSE(*table_exists(*c, "v"));
  EXPECT_FALSE(*table_exists(*c, "calls"));
}

}  // namespace
}  // namespace corvane::transfer
