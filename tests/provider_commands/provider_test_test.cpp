// The key test of each provider against its fake service: the request it
// sends, the sentence and the count it answers, and its failures.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <future>
#include <thread>

#include "common/wait_until.hpp"
#include "providers/chatgpt/state.hpp"
#include "providers/provider_test.hpp"
#include "provider_commands/world.hpp"
#include "common/temp_dir.hpp"
#include "util/base64.hpp"
#include "runtime/clock.hpp"

namespace corvane::provider_commands_test {
namespace {

const char* const kProviders[] = {"openai",   "groq",   "deepgram", "azure_speech", "rime",
                                  "sarvam",   "gladia", "cartesia", "soniox",       "local_openai"};

// Every provider pointed at one fake, each with a stored key.
struct TestWorld {
  explicit TestWorld(njson routes) : fake(testing::FakeProviderOptions{std::move(routes)}), w(options(fake)) {
    for (const char* id : kProviders) {
      if (std::string_view(id) != "local_openai") w.put(std::string("provider:") + id, std::string("key-") + id);
    }
  }
  static WorldOptions options(const testing::FakeProvider& fake) {
    WorldOptions o;
    for (const char* id : kProviders) o.bases[id] = fake.base();
    o.bases["openai"] = fake.base() + "/v1";
    return o;
  }
  testing::FakeProvider fake;
  World w;
};

struct Case {
  int group;  // cases of one group share one fake
  const char* id;
  njson route;
  const char* detail;
  njson count;          // null or a number
  const char* path;     // the request the test sends
  const char* header;   // a header it must carry
  const char* value;
};

TEST(ProviderTest, EachProviderSendsItsRequestAndWordsWhatItFound) {
  const njson compat_list = {{"data", {{{"id", "b"}}, {{"id", "a"}}, {{"id", "b"}}, {{"object", "model"}}}}};
  const Case cases[] = {
      {0, "openai", route("GET", "/v1/models", {{"json", compat_list}}), "The key works · 2 models available", 2,
       "/v1/models", "authorization", "Bearer key-openai"},
      {1, "openai", route("GET", "/v1/models", {{"json", {{"object", "list"}}}}), "The key works · 0 models available", 0,
       "/v1/models", "authorization", "Bearer key-openai"},
      {0, "groq", route("GET", "/models", {{"json", {{"data", {{{"id", "llama"}}}}}}}), "The key works · 1 model available",
       1, "/models", "authorization", "Bearer key-groq"},
      {1, "local_openai", route("GET", "/models", {{"json", {{"data", {{{"id", "qwen3:8b"}}}}}}}),
       "The local server responds · 1 model available", 1, "/models", nullptr, nullptr},
      {0, "deepgram", route("GET", "/v1/projects", {{"json", {{"other", 1}}}}), "The key works · 0 projects", nullptr,
       "/v1/projects", "authorization", "Token key-deepgram"},
      {1, "deepgram", route("GET", "/v1/projects", {{"json", {{"projects", {{{"id", "p"}}}}}}}),
       "The key works · 1 project", nullptr, "/v1/projects", nullptr, nullptr},
      {0, "azure_speech", route("GET", "/cognitiveservices/voices/list", {{"json", {{"not", "a list"}}}}),
       "The key works in region westeurope · 0 Romanian voices (out of 0 in the region)", nullptr,
       "/cognitiveservices/voices/list", "ocp-apim-subscription-key", "key-azure_speech"},
      {0, "rime", route("POST", "/", {{"text", "RIFF"}}),
       "The key works (checked with a 5-character synthesis) · Rime has no Romanian voices", nullptr, "/",
       "authorization", "Bearer key-rime"},
      {0, "sarvam", route("POST", "/text-to-speech/stream", {{"text", "audio"}}),
       "The key works (checked with a one-character synthesis) · Sarvam doesn't support Romanian", nullptr,
       "/text-to-speech/stream", "api-subscription-key", "key-sarvam"},
      {0, "gladia", route("GET", "/v2/pre-recorded", {{"json", {{"items", njson::array()}}}}),
       "The key works · real-time transcription, including Romanian", nullptr, "/v2/pre-recorded", "x-gladia-key",
       "key-gladia"},
      {0, "cartesia", route("GET", "/voices", {{"json", njson::array()}}),
       "The key works · voices in 44 languages, including Romanian", nullptr, "/voices", "authorization",
       "Bearer key-cartesia"},
      {2, "soniox",
       route("GET", "/v1/models",
             {{"json",
               {{"models",
                 {{{"id", "stt-rt-v4"}, {"transcription_mode", "real_time"}},
                  {{"id", "stt-async-v4"}, {"transcription_mode", "async"}},
                  {{"id", "stt-old"}}}}}}}),
       "The key works · real-time transcription, including Romanian · 1 model available", 1, "/v1/models",
       "authorization", "Bearer key-soniox"},
  };
  for (int group : {0, 1, 2}) {
  njson routes = njson::array();
  for (const Case& c : cases) {
    if (c.group == group) routes.push_back(c.route);
  }
  TestWorld t(routes);
  ui_language_set(UiLanguage::En);
  for (const Case& c : cases) {
    if (c.group != group) continue;
    const std::size_t before = requests_to(t.fake, c.path).size();
    auto answer = t.w.run("provider_test", {{"id", c.id}});
    EXPECT_EQ(answer["detail"], c.detail) << c.id << " " << answer.dump();
    EXPECT_EQ(answer["models_count"], c.count) << c.id;
    EXPECT_TRUE(answer["latency_ms"].is_number_unsigned()) << c.id;
    auto sent = requests_to(t.fake, c.path);
    ASSERT_EQ(sent.size(), before + 1) << c.id;
    const njson& last = sent.back();
    if (c.header) EXPECT_EQ(last["headers"][c.header], c.value) << c.id;
    if (std::string_view(c.id) == "local_openai") EXPECT_FALSE(last["headers"].contains("authorization"));
    if (std::string_view(c.id) == "gladia" || std::string_view(c.id) == "cartesia") {
      EXPECT_EQ(last["query"], "limit=1") << c.id;
    }
  }
  }
}

// The answer carries its detail in each interface language (ro, en, it,
// es), nested counts included: a line kept on screen reads in the language
// of the moment.
TEST(ProviderTest, TheDetailComesInEachInterfaceLanguage) {
  TestWorld t(njson::array({route("GET", "/v1/models",
                                  {{"json", {{"models", {{{"id", "stt-rt-v4"}, {"transcription_mode", "real_time"}}}}}}})}));
  ui_language_set(UiLanguage::En);
  auto answer = t.w.run("provider_test", {{"id", "soniox"}});
  EXPECT_EQ(answer["detail"], "The key works · real-time transcription, including Romanian · 1 model available") << answer.dump();
  EXPECT_EQ(answer["details"], (njson{
                                   "Cheia funcționează · transcriere în timp real, inclusiv în română · 1 model disponibil",
                                   "The key works · real-time transcription, including Romanian · 1 model available",
                                   "La chiave funziona · trascrizione in tempo reale, anche in rumeno · 1 modello disponibile",
                                   "La clave funciona · transcripción en tiempo real, también en rumano · 1 modelo disponible",
                               }));
}

TEST(ProviderTest, TheTwoSynthesisTestsSendTheirFixedParameters) {
  TestWorld t(njson::array({route("POST", "/", {{"text", "x"}}), route("POST", "/text-to-speech/stream", {{"text", "x"}})}));
  t.w.run("provider_test", {{"id", "rime"}});
  t.w.run("provider_test", {{"id", "sarvam"}});
  auto rime = requests_to(t.fake, "/");
  ASSERT_EQ(rime.size(), 1u);
  EXPECT_EQ(rime[0]["json"]["text"], "Test.");
  EXPECT_EQ(rime[0]["json"]["modelId"], "mistv3");
  EXPECT_EQ(rime[0]["json"]["speaker"], "astra");
  EXPECT_EQ(rime[0]["json"]["samplingRate"], 8000);
  auto sarvam = requests_to(t.fake, "/text-to-speech/stream");
  ASSERT_EQ(sarvam.size(), 1u);
  EXPECT_EQ(sarvam[0]["json"]["text"], "a");
  EXPECT_EQ(sarvam[0]["json"]["model"], "bulbul:v3");
  EXPECT_EQ(sarvam[0]["json"]["speaker"], "shubh");
}

TEST(ProviderTest, FailuresAnswerTheFirstErrorOnly) {
  TestWorld t(njson::array({route("GET", "/v1/models", {{"text", "not json"}}),
                            route("GET", "/v1/projects", {{"status", 401}, {"json", {{"err_msg", "bad"}}}})}));
  ui_language_set(UiLanguage::En);
  EXPECT_EQ(t.w.run("provider_test", {{"id", "openai"}}),
            (njson{{"code", "provider"}, {"message", "OpenAI sent an invalid model list."}}));
  EXPECT_EQ(t.w.run("provider_test", {{"id", "deepgram"}})["code"], "unauthorized");
  EXPECT_EQ(t.w.run("provider_test", {{"id", "telnyx"}})["code"], "not_found");
  auto before = t.fake.requests().size();
  EXPECT_EQ(t.w.run("provider_test", {{"id", "hume"}})["code"], "coming_soon");
  EXPECT_EQ(t.fake.requests().size(), before);
  // No key stored for the provider.
  EXPECT_EQ(t.w.run("provider_test", {{"id", "anthropic"}})["code"], "missing_key");
  // Signed out of ChatGPT.
  EXPECT_EQ(t.w.run("provider_test", {{"id", "chatgpt"}})["code"], "missing_key");
  // A local engine without a client for its stage.
  EXPECT_EQ(t.w.run("provider_test", {{"id", "local_whisper"}}),
            (njson{{"code", "provider"}, {"message", "Local Whisper isn't available yet in this version."}}));
}

// OpenAI's fake refusing `key`, quoting it as `echo` says, and the answer
// to its test in English.
struct RefusingOpenAi {
  RefusingOpenAi(const std::string& key, const char* echo) : fake(options(echo)), w(world(fake)) {
    w.put("provider:openai", key);
    ui_language_set(UiLanguage::En);
    answer = w.run("provider_test", {{"id", "openai"}});
  }
  static testing::FakeProviderOptions options(const char* echo) {
    testing::FakeProviderOptions fo;
    fo.providers = {"openai"};
    fo.settings = {{"openai_refuse", {{"echo", echo}}}};
    return fo;
  }
  static WorldOptions world(const testing::FakeProvider& fake) {
    WorldOptions o;
    o.bases["openai"] = fake.base();
    return o;
  }
  testing::FakeProvider fake;
  World w;
  njson answer;
};

// A provider that quotes the key it refuses, whole or as OpenAI does (its
// first 8 characters, stars, its last 4): neither the answer to the page,
// nor the key's kept test (the settings row), nor the list's line holds a
// run of 8 or more of the key's characters; the rest of its words stay.
TEST(ProviderTest, AKeyQuotedInARefusalIsNeitherKeptNorShown) {
  const std::string key = "sk-proj-Zq8rT2vX9mLw4Ny7Pb3Kc6Hd";
  auto holds_run = [&](const std::string& text) {
    for (std::size_t i = 0; i + 8 <= key.size(); ++i)
      if (text.find(key.substr(i, 8)) != std::string::npos) return true;
    return false;
  };
  for (const char* echo : {"whole", "part"}) {
    SCOPED_TRACE(echo);
    RefusingOpenAi r(key, echo);
    World& w = r.w;
    const njson& answer = r.answer;
    ASSERT_EQ(answer["code"], "unauthorized") << answer.dump();
    ASSERT_EQ(requests_to(r.fake, "/models").at(0)["headers"]["authorization"], "Bearer " + key);
    EXPECT_NE(answer["message"].get<std::string>().find("Incorrect API key provided: "), std::string::npos)
        << answer.dump();
    EXPECT_FALSE(holds_run(answer.dump())) << answer.dump();
    {
      auto g = w.state->db->lock();
      ASSERT_TRUE(g.ok());
      auto row = g->conn().query_row("SELECT value FROM settings WHERE key = 'providers.key_tests'",
                                     [](const db::Row& r) { return r.text(0); });
      ASSERT_TRUE(row.ok()) << row.error().text();
      EXPECT_NE(row->find("Incorrect API key provided: "), std::string::npos) << *row;
      EXPECT_FALSE(holds_run(*row)) << *row;
    }
    njson shown;
    for (const njson& p : w.run("provider_list"))
      if (p["id"] == "openai") shown = p["last_test"];
    EXPECT_EQ(shown["refused"], 401) << shown.dump();
    EXPECT_FALSE(holds_run(shown.dump())) << shown.dump();
  }
}

// Every other form in which a refusal may quote the key (in a request
// address with every byte percent-encoded, in Base64, as a Basic header,
// spaced out, in capitals, reversed, its other characters as HTML entities
// or as JSON escapes in a JSON text carried as a string, nested too), and a
// key shorter than 8 characters quoted whole: no form of the key, nor any
// piece of 5 of its letters and digits, is in the answer to the page, the
// key's kept test or the database, and what is shown still says what
// happened (the status, the catalogue's words).
TEST(ProviderTest, NoFormOfTheKeyInARefusalIsKeptOrShown) {
  const std::string long_key = "sk-proj-Zq8rT2vX9mLw4Ny7Pb3Kc6Hd";
  const std::string marked_key = "sk-proj-Ab3dEf6h/Kl+Mn0pQr=StUvWx9z";
  const std::string short_key = "k7Qz9";
  // The forms the fake writes the key in, and its pieces between the
  // characters other than letters and digits.
  auto forms_of = [](const std::string& key) {
    std::string percent, spaced, upper, reversed(key.rbegin(), key.rend());
    std::string hex_entities, decimal_entities, json_text, nested, piece;
    std::vector<std::string> out;
    for (unsigned char c : key) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      percent += hex;
      if (!spaced.empty()) spaced += ' ';
      spaced += static_cast<char>(c);
      upper += static_cast<char>(std::toupper(c));
      if (std::isalnum(c)) {
        for (std::string* f : {&hex_entities, &decimal_entities, &json_text, &nested}) *f += static_cast<char>(c);
        piece += static_cast<char>(c);
        continue;
      }
      if (piece.size() >= 5) out.push_back(piece);
      piece.clear();
      std::snprintf(hex, sizeof hex, "&#x%X;", c);
      hex_entities += hex;
      std::snprintf(hex, sizeof hex, "&#%d;", c);
      decimal_entities += hex;
      std::snprintf(hex, sizeof hex, "\\u%04x", c);
      json_text += hex;
      std::snprintf(hex, sizeof hex, "\\u0026#x%X;", c);
      nested += hex;
    }
    if (piece.size() >= 5) out.push_back(piece);
    for (std::string f : {key, percent, util::base64_encode(key), util::base64_encode("api:" + key), spaced, upper,
                          reversed, hex_entities, decimal_entities, json_text, nested}) {
      out.push_back(std::move(f));
    }
    return out;
  };
  struct Form {
    const std::string* key;
    const char* echo;
  };
  const Form cases[] = {{&long_key, "percent"}, {&long_key, "base64"}, {&long_key, "basic"}, {&long_key, "spaced"},
                        {&long_key, "upper"},   {&long_key, "reversed"}, {&short_key, "whole"}, {&short_key, "upper"},
                        {&marked_key, "hex_entities"}, {&marked_key, "decimal_entities"},
                        {&marked_key, "named_entities"}, {&marked_key, "json_text"}, {&marked_key, "nested"}};
  for (const Form& f : cases) {
    const std::string& key = *f.key;
    SCOPED_TRACE(key + " " + f.echo);
    const auto holds = [&](const std::string& text) {
      for (const std::string& form : forms_of(key))
        if (text.find(form) != std::string::npos) return form;
      return std::string();
    };
    RefusingOpenAi r(key, f.echo);
    World& w = r.w;
    const njson& answer = r.answer;
    ASSERT_EQ(answer["code"], "unauthorized") << answer.dump();
    ASSERT_EQ(requests_to(r.fake, "/models").at(0)["headers"]["authorization"], "Bearer " + key);
    EXPECT_EQ(holds(answer.dump()), "") << answer.dump();
    EXPECT_FALSE(answer["message"].get<std::string>().empty()) << answer.dump();
    testing::TempFolder dir("corvane-key-forms");
    const auto copy = dir.path / "copy.sqlite";
    {
      auto g = w.state->db->lock();
      ASSERT_TRUE(g.ok());
      auto row = g->conn().query_row("SELECT value FROM settings WHERE key = 'providers.key_tests'",
                                     [](const db::Row& r) { return r.text(0); });
      ASSERT_TRUE(row.ok()) << row.error().text();
      EXPECT_EQ(holds(*row), "") << *row;
      EXPECT_NE(row->find("401"), std::string::npos) << *row;
      ASSERT_TRUE(g->conn().execute("VACUUM INTO '" + copy.string() + "'").ok());
    }
    std::ifstream in(copy, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(holds(file), "");
    njson shown;
    for (const njson& p : w.run("provider_list"))
      if (p["id"] == "openai") shown = p["last_test"];
    EXPECT_EQ(shown["refused"], 401) << shown.dump();
    EXPECT_EQ(holds(shown.dump()), "") << shown.dump();
  }
}

// The outcome of a test is kept for the key stored now: the provider list
// tells it (worded in each interface language) after a reload or a restart,
// until another key is stored; a key never tested tells nothing.
TEST(ProviderTest, TheLastTestIsKeptForTheKeyStoredNowInEachLanguage) {
  TestWorld t(njson::array({route("GET", "/v1/models", {{"json", {{"data", {{{"id", "a"}}, {{"id", "b"}}}}}}}),
                            route("GET", "/v1/projects", {{"status", 401}, {"json", {{"err_msg", "bad"}}}})}));
  ui_language_set(UiLanguage::En);
  EXPECT_EQ(t.w.run("provider_test", {{"id", "deepgram"}})["code"], "unauthorized");
  EXPECT_TRUE(t.w.run("provider_test", {{"id", "openai"}}).contains("detail"));
  auto entry = [&](std::string_view id) {
    for (const njson& p : t.w.run("provider_list")) {
      if (p["id"] == id) return p;
    }
    return njson();
  };
  // Listed in Italian: each line comes in the four languages all the same,
  // worded for the key's own card (no advice to go to Cloud providers).
  ui_language_set(UiLanguage::It);
  const njson deepgram = entry("deepgram")["last_test"];
  EXPECT_EQ(deepgram["passed"], false) << deepgram.dump();
  EXPECT_EQ(deepgram["texts"], (njson{
                                   "Deepgram a respins cheia API (401). Detaliu: bad",
                                   "Deepgram rejected the API key (401). Details: bad",
                                   "Deepgram ha rifiutato la chiave API (401). Dettagli: bad",
                                   "Deepgram ha rechazado la clave API (401). Detalles: bad",
                               }));
  EXPECT_EQ(deepgram["refused"], 401) << deepgram.dump();
  const njson openai = entry("openai")["last_test"];
  EXPECT_EQ(openai["passed"], true) << openai.dump();
  EXPECT_TRUE(!openai.contains("refused") || openai["refused"].is_null()) << openai.dump();
  EXPECT_EQ(openai["texts"][1], "The key works · 2 models available");
  EXPECT_EQ(openai["texts"][3], "La clave funciona · 2 modelos disponibles");
  EXPECT_TRUE(openai["latency_ms"].is_number_unsigned());
  // Never tested here.
  EXPECT_FALSE(entry("groq").contains("last_test"));
  // Another key (pasted, or brought by an import) was not tested.
  EXPECT_FALSE(t.w.run("provider_set_key", {{"id", "openai"}, {"key", "sk-another-key-0123456789"}, {"region", nullptr}})
                   .contains("last_test"));
  t.w.put("provider:deepgram", "key-imported");
  EXPECT_FALSE(entry("openai").contains("last_test"));
  EXPECT_FALSE(entry("deepgram").contains("last_test"));
}

// The list needs no secret: a vault whose store can't be read now (its
// head corrupt, the keyring refusing) still lists every provider from the
// masked index, and a kept test whose key can't be compared reads as not
// known on that one line.
TEST(ProviderTest, AStoreThatCantBeReadLeavesTheListAndOnlyItsTestsUnknown) {
  for (const bool corrupt : {true, false}) {
    SCOPED_TRACE(corrupt ? "corrupt head" : "store refusing");
    TestWorld t(njson::array({route("GET", "/v1/models", {{"json", {{"data", {{{"id", "a"}}}}}}})}));
    ui_language_set(UiLanguage::En);
    ASSERT_TRUE(t.w.run("provider_test", {{"id", "openai"}}).contains("detail"));
    SecretVault fresh = secret_vault_with_store(t.w.store);
    secret_vault_attach_index(fresh, t.w.index);
    t.w.state->vault = fresh;
    if (corrupt) {
      t.w.store->put("vault", "{not a vault");
    } else {
      t.w.store->fail(MemorySecretStore::Op::get, "", -1);
    }
    const njson list = t.w.run("provider_list");
    ASSERT_TRUE(list.is_array()) << list.dump();
    std::size_t configured = 0;
    for (const njson& p : list) {
      if (p["configured"] == true) ++configured;
      EXPECT_FALSE(p.contains("last_test")) << p.dump();
      if (p["id"] == "openai") EXPECT_EQ(p["masked_key"], "\u2022\u2022\u2022\u2022enai");
    }
    EXPECT_EQ(configured, std::size(kProviders) - 1);
  }
}

// A notice the pages keep about a key (a call it failed) goes from every
// page once that key passes a test; a failed test, or another key's pass,
// leaves it.
TEST(ProviderTest, AKeyThatPassesItsTestTakesItsNoticesAway) {
  TestWorld t(njson::array({route("GET", "/v1/models", {{"json", {{"data", {{{"id", "a"}}}}}}}),
                            route("GET", "/v1/projects", {{"status", 401}, {"json", {{"err_msg", "bad"}}}})}));
  ui_language_set(UiLanguage::En);
  PageNotices& notices = t.w.state->page_notices;
  const auto about = [&](const char* key) {
    return notices.keep(PageNotice{0, NoticeWords{i18n::phrase_plain("Call not answered"), i18n::phrase_plain("x"), std::nullopt, key},
                                   "error", 1}).id;
  };
  const std::uint64_t openai = about("openai");
  const std::uint64_t deepgram = about("deepgram");
  EXPECT_EQ(t.w.run("provider_test", {{"id", "deepgram"}})["code"], "unauthorized");
  EXPECT_EQ(notices.pending().size(), 2u);
  ASSERT_TRUE(t.w.run("provider_test", {{"id", "openai"}}).contains("detail"));
  ASSERT_EQ(notices.pending().size(), 1u);
  EXPECT_EQ(notices.pending()[0].id, deepgram);
  std::vector<njson> gone;
  for (const auto& e : t.w.shell.events()) {
    if (e.name == "notification:dismissed") gone.push_back(njson::parse(e.payload_json));
  }
  EXPECT_EQ(gone, (std::vector<njson>{njson{{"id", openai}}}));
}

// A kept test belongs to the key the test read: a key saved while the test
// of the one before runs reads as not tested afterwards, whatever the
// earlier key's outcome.
TEST(ProviderTest, AKeySavedDuringATestIsNotTheKeyTested) {
  testing::TempFolder gate("gate");
  const std::string open = (gate.path / "open").string();
  TestWorld t(njson::array({route("GET", "/v1/models", {{"status", 401}, {"json", {{"error", {{"message", "bad"}}}}},
                                                        {"hold_file", open}})}));
  ui_language_set(UiLanguage::En);
  auto answer = std::async(std::launch::async, [&] { return t.w.run("provider_test", {{"id", "openai"}}); });
  testing::wait_until([&] { return !requests_to(t.fake, "/v1/models").empty(); }, std::chrono::seconds(30));
  ASSERT_EQ(requests_to(t.fake, "/v1/models").size(), 1u);
  ASSERT_TRUE(t.w.run("provider_set_key", {{"id", "openai"}, {"key", "sk-new-key-0123456789abcdef"}, {"region", nullptr}})
                  .contains("id"));
  std::ofstream(open) << "";
  EXPECT_EQ(answer.get()["code"], "unauthorized");
  for (const njson& p : t.w.run("provider_list")) {
    if (p["id"] == "openai") EXPECT_FALSE(p.contains("last_test")) << p.dump();
  }
}

// The ChatGPT sign-in's test belongs to the account: the tokens each refresh
// rewrites leave it kept; another account signed in reads as not tested.
TEST(ProviderTest, TheChatGptTestOutlivesATokenRefresh) {
  TestWorld t(njson::array());
  chatgpt_test_install([](std::shared_ptr<const ProviderHub>, ProviderContext) -> Async<Result<ProviderTestResult>> {
    co_return ProviderTestResult{0, "Connected", 3, std::nullopt};
  });
  t.w.put("chatgpt:registration", R"({"client_id":"client-1","sub":"account-1","email":null,"plan":null,"plan_usage":false,"reconnect":null})");
  t.w.put("provider:chatgpt", R"({"access_token":"access-1","refresh_token":"refresh-1"})");
  t.w.state->providers->account()->set_state(ChatGptLoginState::connected);
  ui_language_set(UiLanguage::En);
  ASSERT_TRUE(t.w.run("provider_test", {{"id", "chatgpt"}}).contains("detail"));
  auto chatgpt = [&] {
    for (const njson& p : t.w.run("provider_list")) {
      if (p["id"] == "chatgpt") return p;
    }
    return njson();
  };
  t.w.put("provider:chatgpt", R"({"access_token":"access-2","refresh_token":"refresh-2"})");
  EXPECT_EQ(chatgpt()["last_test"]["passed"], true) << chatgpt().dump();
  t.w.put("chatgpt:registration", R"({"client_id":"client-2","sub":"account-2","email":null,"plan":null,"plan_usage":false,"reconnect":null})");
  EXPECT_FALSE(chatgpt().contains("last_test"));
  chatgpt_test_install(nullptr);
}

TEST(ProviderTest, AnUnreachableLocalServerGetsTheLocalServerMessage) {
  WorldOptions o;
  o.bases["local_openai"] = "http://127.0.0.1:9/v1";
  World w(o);
  ui_language_set(UiLanguage::En);
  auto e = w.run("provider_test", {{"id", "local_openai"}});
  EXPECT_EQ(e["code"], "network");
  EXPECT_EQ(e["message"],
            "The local LLM server at http://127.0.0.1:9/v1 isn't responding. Start Ollama or LM Studio, or change the "
            "address in Local models.");
}

// The two synthesis tests wait for the service's answer as long as the
// connection allows (no limit of their own); the listing tests stop at 15 s.
TEST(ProviderTest, OnlyTheListingTestsStopAfterFifteenSeconds) {
  using namespace std::chrono_literals;
  struct LimitCase {
    const char* id;
    njson route;
    bool cut;
  } cases[] = {
      {"rime", route("POST", "/", {{"text", "RIFF"}, {"stall_ms", 500}}), false},
      {"sarvam", route("POST", "/text-to-speech/stream", {{"text", "audio"}, {"stall_ms", 500}}), false},
      {"gladia", route("GET", "/v2/pre-recorded", {{"json", {{"items", njson::array()}}}, {"stall_ms", 500}}), true},
  };
  for (const auto& c : cases) {
    runtime::ManualClock clock;
    testing::FakeProvider fake(testing::FakeProviderOptions{njson::array({c.route})});
    WorldOptions o = TestWorld::options(fake);
    o.clock = &clock;
    World w(o);
    w.put(std::string("provider:") + c.id, std::string("key-") + c.id);
    ui_language_set(UiLanguage::En);
    auto answer = std::async(std::launch::async, [&] { return w.run("provider_test", {{"id", c.id}}); });
    // The request has reached the service, which holds its answer back:
    // 20 s pass, past a 15 s limit and short of the 60 s wait for an answer.
    testing::wait_until([&] { return !fake.requests().empty(); });
    ASSERT_EQ(fake.requests().size(), 1u) << c.id;
    clock.advance(20s);
    const njson got = answer.get();
    if (c.cut) {
      EXPECT_EQ(got["code"], "timeout") << c.id << ": " << got.dump();
    } else {
      EXPECT_TRUE(got.contains("detail")) << c.id << ": " << got.dump();
    }
  }
}

}  // namespace
}  // namespace corvane::provider_commands_test
