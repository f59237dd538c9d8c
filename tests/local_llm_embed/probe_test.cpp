// The local language-model server status against the fake Ollama / LM
// Studio / OpenAI-compatible servers: base addresses, which server answers,
// the chat models left after the embedding ones, and every failure message.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/fake_provider.hpp"
#include "common/wait_until.hpp"
#include "i18n/language.hpp"
#include "local_models/ollama.hpp"
#include "providers/defaults.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace corvane::local_models {
namespace {

using nlohmann::json;
using testing::FakeProvider;
using testing::FakeProviderOptions;

// Four of the six are embedding models, found in different ways. The name "custom-encoder" gives
// nothing away, so only its family, "nomic-bert", can exclude it, and its null `families` must not
// spoil the parse. The chat models left are "qwen3.5:4b" and "gemma3:4b", in the order listed.
const json kSixModels = json::array({"qwen3.5:4b", "nomic-embed-text:latest", "bge-m3:latest", "all-minilm:latest",
                                     json{{"name", "custom-encoder:latest"},
                                          {"size", 5},
                                          {"details", {{"family", "nomic-bert"}, {"families", nullptr}}}},
                                     "gemma3:4b"});

// `settings` shapes the fake's own Ollama answers, for instance a null `version` for a server that
// isn't Ollama, while `routes` supplies whole answers for chosen paths.
FakeProvider ollama_fake(json settings, json routes = json::array()) {
  FakeProviderOptions o;
  o.providers = {"ollama"};
  o.settings = json{{"ollama", std::move(settings)}};
  o.routes = std::move(routes);
  return FakeProvider(o);
}

// The tests compare this list as a sequence, so it checks which requests were made, how many and
// in what order.
std::vector<std::string> paths(const FakeProvider& fake) {
  std::vector<std::string> out;
  for (const auto& r : fake.requests()) out.push_back(r["path"].get<std::string>());
  return out;
}

// The expected messages are in English, so the language is switched for the life of this object.
// The destructor sets Romanian and doesn't restore what was there before, so these objects must
// not be nested.
struct English {
  English() { ui_language_set(UiLanguage::En); }
  ~English() { ui_language_set(UiLanguage::Ro); }
};

class Probe : public ::testing::Test {
 protected:
  // The call blocks until the status is complete, so a test can look at the fake's requests
  // straight after it.
  LocalLlmStatus check(std::string endpoint) { return rt.block_on(local_llm_status_check(http, std::move(endpoint))); }
  English english;
  runtime::Runtime rt;
  HttpClient http;
};

TEST(OllamaBase, TrimTrailingSlashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:11434/v1", "http://127.0.0.1:11434"},
      {" http://127.0.0.1:11434/v1/ ", "http://127.0.0.1:11434"},
      {"http://127.0.0.1:11434//", "http://127.0.0.1:11434"},
      {"http://h/api/v1", "http://h/api"},
      {"http://h/V1", "http://h/V1"},
      {"http://h/v1/v1", "http://h/v1"},
      {"   ", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(trim_trailing_slashes(in), out) << in;
}

TEST(OllamaBase, ModelTag) {
  // A name without a tag matches itself or the same name with ":latest". Any other tag is a
  // different model, and the case has to agree.
  EXPECT_TRUE(ollama_model_tag("gemma3", "gemma3:latest"));
  EXPECT_TRUE(ollama_model_tag("gemma3", "gemma3"));
  EXPECT_FALSE(ollama_model_tag("gemma3", "gemma3:4b"));
  EXPECT_FALSE(ollama_model_tag("Gemma3", "gemma3"));
}

TEST_F(Probe, BlankEndpointAsksNothing) {
  auto s = check("   ");
  // The spaces are trimmed, so the status carries an empty endpoint, and no server is named
  // because none was asked.
  EXPECT_EQ(s, (LocalLlmStatus{"", false, std::nullopt, {}, "The server address isn't set."}));
  EXPECT_EQ(rt.block_on(ollama_request(http, "  ")), std::nullopt);
}

TEST_F(Probe, OllamaListsChatModelsOnly) {
  auto fake = ollama_fake({{"models", kSixModels}});
  auto s = check(" " + fake.base() + "/v1/ ");
  // The status keeps the endpoint as typed, less the outer spaces: its "/v1/" is still there,
  // although the requests below go to the root address.
  EXPECT_EQ(s, (LocalLlmStatus{fake.base() + "/v1/", true, LocalLlmServer::ollama, {"qwen3.5:4b", "gemma3:4b"},
                               std::nullopt}));
  // This has to come before the calls that follow, since the fake records their requests too. The
  // version request identifies Ollama and the tags request then fetches its models.
  EXPECT_EQ(paths(fake), (std::vector<std::string>{"/api/version", "/api/tags"}));
  EXPECT_EQ(rt.block_on(ollama_request(http, fake.base() + "/v1")), fake.base());
  auto listed = rt.block_on(ollama_list_models(http, fake.base()));
  ASSERT_TRUE(listed);
  // The list function returns all six models, embedding ones included; the filtering belongs to
  // the status check. Index 4 is the entry given as an object, so its family and size can be
  // checked.
  ASSERT_EQ(listed->size(), 6u);
  EXPECT_EQ((*listed)[4].details.family, "nomic-bert");
  EXPECT_EQ((*listed)[4].size, 5u);
}

TEST_F(Probe, EmbeddingOnlyOllama) {
  auto fake = ollama_fake({{"models", {"nomic-embed-text:latest"}}});
  auto s = check(fake.base() + "/v1");
  // An Ollama with no chat model still counts as reachable, so `error` can be set while
  // `reachable` is true. Callers can't take one as the opposite of the other.
  EXPECT_TRUE(s.reachable);
  EXPECT_EQ(s.server, LocalLlmServer::ollama);
  EXPECT_TRUE(s.models.empty());
  EXPECT_EQ(s.error, "Ollama is running, but has no chat model. Download one from the list below.");
}

TEST_F(Probe, OllamaListFailures) {
  {
    auto fake = ollama_fake({{"models", kSixModels}, {"tags_status", 500}, {"tags_body", {{"error", "boom"}}}});
    auto s = check(fake.base() + "/v1");
    // The version request succeeds and only the list fails, so the server is still known to be
    // Ollama although the status says unreachable. The text "boom" from the error body ends up in
    // the details.
    EXPECT_FALSE(s.reachable);
    EXPECT_EQ(s.server, LocalLlmServer::ollama);
    EXPECT_EQ(s.error, "Ollama is having a temporary problem (500). Try again a bit later. Details: boom");
  }
  {
    // A single entry without a name makes the whole list invalid; it isn't skipped.
    auto fake = ollama_fake({{"tags_status", 200}, {"tags_body", R"({"models":[{"size":1}]})"}});
    auto s = check(fake.base());
    EXPECT_FALSE(s.reachable);
    EXPECT_EQ(s.error, "Ollama sent an invalid model list.");
    auto listed = rt.block_on(ollama_list_models(http, fake.base()));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().code, codes::provider);
  }
}

TEST_F(Probe, PathsOfOtherEndpoints) {
  auto fake = ollama_fake({{"version", nullptr}});
  (void)check(fake.base() + "/api/v1");
  (void)check(fake.base() + "/V1");
  // The version path is joined to the trimmed base, the model path to the endpoint itself.
  // "/api/v1" is cut to "/api", giving "/api/api/version" and then "/api/v1/models". "/V1" isn't
  // cut, so both of its requests stay below "/V1".
  EXPECT_EQ(paths(fake), (std::vector<std::string>{"/api/api/version", "/api/v1/models", "/V1/api/version",
                                                   "/V1/models"}));
}

TEST_F(Probe, LmStudioAndOtherServers) {
  {
    auto fake = ollama_fake({{"version", nullptr},
                             {"lm_studio", true},
                             {"models", {"qwen2.5-7b-instruct", "text-embedding-nomic-embed-text-v1.5"}}});
    auto s = check(fake.base() + "/v1");
    EXPECT_EQ(s, (LocalLlmStatus{fake.base() + "/v1", true, LocalLlmServer::lm_studio, {"qwen2.5-7b-instruct"},
                                 std::nullopt}));
    // LM Studio is told from other compatible servers by a third request, sent after the model
    // list has been received. The version request comes first here too, and its failure leads on
    // to "/v1/models".
    EXPECT_EQ(paths(fake), (std::vector<std::string>{"/api/version", "/v1/models", "/api/v0/models"}));
  }
  {
    // Only "embed" is looked for in these ids, in the case received.
    auto fake = ollama_fake({{"version", nullptr}, {"models", {"text-embed-3", "bge-m3", "Text-Embed"}}});
    auto s = check(fake.base() + "/v1");
    // Only "text-embed-3" is dropped. "bge-m3" stays, although the same model is filtered out of
    // an Ollama list, and so does "Text-Embed" because of its capitals.
    EXPECT_EQ(s, (LocalLlmStatus{fake.base() + "/v1", true, LocalLlmServer::openai_compatible, {"bge-m3", "Text-Embed"},
                                 std::nullopt}));
  }
  {
    // The one model is an embedding model, so the filtered list is empty and the status reports no
    // loaded model although the server did list one.
    auto fake = ollama_fake({{"version", nullptr}, {"models", {"text-embed-3"}}});
    auto s = check(fake.base() + "/v1");
    EXPECT_TRUE(s.reachable);
    EXPECT_EQ(s.server, LocalLlmServer::openai_compatible);
    EXPECT_EQ(s.error, "The server responds, but has no model loaded.");
  }
}

TEST_F(Probe, OpenAiCompatibleOddAnswers) {
  // A version answer that isn't an object with `version` is no Ollama.
  auto not_json = ollama_fake(
      {}, json::array({json{{"method", "GET"}, {"path", "/api/version"}, {"json", json::array({"version"})}},
                       json{{"method", "GET"}, {"path", "/v1/models"}, {"text", "hello"}}}));
  // The version answer is valid JSON but an array, so the check moves on to the model list. The
  // plain text "hello" found there counts as an answer with no models: reachable, with an error.
  auto s = check(not_json.base() + "/v1");
  EXPECT_EQ(s, (LocalLlmStatus{not_json.base() + "/v1", true, LocalLlmServer::openai_compatible, {},
                               "The server responds, but has no model loaded."}));

  auto refused = ollama_fake(
      {{"version", nullptr}},
      json::array({json{{"method", "GET"}, {"path", "/v1/models"}, {"status", 401},
                        {"json", {{"error", {{"message", "no key"}}}}}}}));
  // A refusal with 401 differs from an odd answer: the server is neither reachable nor named. Only
  // two fragments of the message are checked, the general server name and the "no key" sent by the
  // server.
  auto r = check(refused.base() + "/v1");
  EXPECT_FALSE(r.reachable);
  EXPECT_EQ(r.server, std::nullopt);
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->find("The local LLM server"), std::string::npos) << *r.error;
  EXPECT_NE(r.error->find("no key"), std::string::npos) << *r.error;
}

TEST_F(Probe, NothingAnswers) {
  std::uint16_t port;
  {
    auto gone = ollama_fake({});
    // The port is read while the fake is alive and used after the block has destroyed it, which
    // gives an address that was just released and where nothing should be listening.
    port = gone.port();
  }
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(port) + "/v1/";
  auto s = check(endpoint);
  // The message repeats the endpoint with its trailing slash, as the user entered it, not the
  // trimmed base.
  EXPECT_EQ(s, (LocalLlmStatus{endpoint, false, std::nullopt, {},
                               "Nothing responds at " + endpoint +
                                   ". Start Ollama (the app or `ollama serve`) or the LM Studio server (Developer → "
                                   "Start Server)."}));
  auto listed = rt.block_on(ollama_list_models(http, "http://127.0.0.1:" + std::to_string(port)));
  ASSERT_FALSE(listed);
  // A refused connection is a `network` error, unlike the `provider` error for a malformed list,
  // so callers can tell a stopped Ollama from a faulty answer.
  EXPECT_EQ(listed.error().code, codes::network);
  EXPECT_EQ(listed.error().message, "Ollama isn't running at http://127.0.0.1:" + std::to_string(port) +
                                        ". Start the Ollama app (or `ollama serve` in a terminal) and try again; "
                                        "you can install it from https://ollama.com/download.");
}

// Both paths stall for 60 s, far past the 3 s limit, so whichever request is made, the client's
// limit ends it and not the fake's answer.
const json kHung = json::array({json{{"method", "GET"}, {"path", "/api/version"}, {"stall_ms", 60000}, {"json", {}}},
                                json{{"method", "GET"}, {"path", "/v1/models"}, {"stall_ms", 60000}, {"json", {}}}});

// Each request gives up after 3 s of the client's clock.
TEST(ProbeDeadline, HungServerOnTheClientsClock) {
  English english;
  // The client keeps a pointer to this clock, so the clock is declared first and destroyed after
  // it.
  runtime::ManualClock clock;
  runtime::Runtime rt;
  HttpClientOptions options;
  options.clock = &clock;
  HttpClient http(options);
  auto fake = ollama_fake({}, kHung);
  // The check blocks, so it runs on another thread while this one moves the clock. It captures the
  // client and the fake by reference; `done` is declared after them, and the destructor of a
  // future from `std::async` waits for the task, so they outlive it.
  auto done = std::async(std::launch::async, [&] { return rt.block_on(local_llm_status_check(http, fake.base() + "/v1")); });
  // Time moves in small steps so that each request has armed its limit
  // before 3 s of it pass.
  testing::wait_until([&] {
    // Each round waits up to 5 ms of real time and then adds 250 ms to the clock. A 3 s limit
    // therefore passes in 12 steps, about 60 ms, and the pause gives the other thread time to
    // start its next request.
    if (done.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) return true;
    clock.advance(std::chrono::milliseconds(250));
    return false;
  }, std::chrono::seconds(20), std::chrono::microseconds(0));
  // This bounds the wait, because `get` alone would block for as long as the check hangs.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto s = done.get();
  EXPECT_FALSE(s.reachable);
  EXPECT_EQ(s.server, std::nullopt);
  EXPECT_EQ(s.error, "The server at " + fake.base() + "/v1 didn't respond within 3 seconds.");
}

// The same limit on the real clock, once.
TEST(ProbeDeadline, HungServerInRealTime) {
  English english;
  runtime::Runtime rt;
  HttpClient http;
  auto fake = ollama_fake({}, kHung);
  auto s = rt.block_on(local_llm_status_check(http, fake.base() + "/v1"));
  EXPECT_EQ(s.error, "The server at " + fake.base() + "/v1 didn't respond within 3 seconds.");
}

// The installed probe answers the readiness checks from the status.
TEST(ProbeInstall, ReadinessProbeUsesTheStatus) {
  runtime::Runtime rt;
  HttpClient http;
  auto fake = ollama_fake({{"models", kSixModels}});
  local_llm_probe_install();
  auto probe = rt.block_on(local_server_probe(http, fake.base() + "/v1"));
  // The installed probe is shared by the whole process, so it is replaced with an empty one before
  // the expectations run. The result is already held in `probe`, and later tests don't inherit the
  // installed probe.
  local_server_probe_install({});
  EXPECT_TRUE(probe.reachable);
  EXPECT_EQ(probe.models, (std::vector<std::string>{"qwen3.5:4b", "gemma3:4b"}));
}

}  // namespace
}  // namespace corvane::local_models
