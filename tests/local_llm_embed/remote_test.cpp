// The Ollama and OpenAI embedding back-ends against their fake servers:
// batches, prefixes, ids and labels, the answers' order and shape, and the
// failures.
#include <gtest/gtest.h>

#include <cmath>

#include "common/fake_provider.hpp"
#include "i18n/language.hpp"
#include "local_models/embed.hpp"
#include "local_models/ollama.hpp"
#include "runtime/runtime.hpp"

namespace corvane::local_models {
namespace {

using nlohmann::json;
using testing::FakeProvider;
using testing::FakeProviderOptions;

// Starts a local fake server with chosen modules, settings and routes, which the tests use to
// drive the embedding clients through real HTTP calls. Each test blocks on the client's coroutine
// through the fixture's runtime, then compares the vectors with values computed here and the
// recorded requests with what should have been sent. Failures are provoked by settings that bend
// the fake's answer, or by letting the server go before the call.
FakeProvider fake_of(std::vector<std::string> modules, json settings, json routes = json::array()) {
  FakeProviderOptions o;
  o.providers = std::move(modules);
  o.settings = std::move(settings);
  o.routes = std::move(routes);
  return FakeProvider(o);
}

// Filters by path alone and does not look at the method. The recorded order is kept, and the tests
// rely on it to tell the first batch from the second.
std::vector<json> posts(const FakeProvider& fake, const std::string& path) {
  std::vector<json> out;
  for (auto& r : fake.requests())
    if (r["path"] == path) out.push_back(r);
  return out;
}

std::vector<float> unit(std::vector<float> v) {
  unit_length(v);
  return v;
}

// What the fake Ollama answers for a text, scaled.
std::vector<float> ollama_vector(const std::string& text) {
  // The bytes are summed as unsigned, since a signed char would make the UTF-8 bytes above 127
  // negative and change the sum. For "a" the length is 1 and 97 % 97 is 0, so the vector is (1, 0,
  // 1, 0) before scaling and about (0.707, 0, 0.707, 0) after.
  unsigned sum = 0;
  for (unsigned char c : text) sum += c;
  return unit({float(text.size()), float(sum % 97), 1.0f, 0.0f});
}

std::vector<std::string> numbered(int n) {
  std::vector<std::string> out;
  // The growing tail of x gives each text a length of its own: number 9 has 6 + 9 = 15 characters,
  // number 10 has 7 + 10 = 17. As the length goes into the expected vector, two swapped answers
  // can't pass unnoticed.
  for (int i = 0; i < n; ++i) out.push_back("text " + std::to_string(i) + std::string(std::size_t(i), 'x'));
  return out;
}

// The tests compare whole English messages, so the language must be set before any of them is
// made. The destructor sets Romanian, not whatever language was active before.
struct English {
  English() { ui_language_set(UiLanguage::En); }
  ~English() { ui_language_set(UiLanguage::Ro); }
};

class Remote : public ::testing::Test {
 protected:
  // Declared first, so it is built before the runtime and the client and destroyed after them.
  English english;
  runtime::Runtime rt;
  HttpClient http;
};

// The vector (3, 4) has length 5, hence 0.6 and 0.8. A vector of zeros has length 0, and dividing
// by it would give NaN, so it must come back unchanged, as must an empty one.
TEST(UnitLength, ScalesAndKeepsZeros) {
  std::vector<float> v{3, 4};
  unit_length(v);
  EXPECT_FLOAT_EQ(v[0], 0.6f);
  EXPECT_FLOAT_EQ(v[1], 0.8f);
  std::vector<float> zeros{0, 0, 0};
  unit_length(zeros);
  EXPECT_EQ(zeros, (std::vector<float>{0, 0, 0}));
  std::vector<float> empty;
  unit_length(empty);
  EXPECT_TRUE(empty.empty());
}

// Only the names are asked for, so no server is needed behind these addresses. Just the ":latest"
// suffix is removed: another tag such as ":l6-v2" stays in the id, and a model called plainly
// "latest" keeps its name.
TEST(OllamaEmbeddingsIdentity, LatestIsDropped) {
  HttpClient http;
  OllamaEmbeddings bge("http://127.0.0.1:1", "bge-m3:latest", http);
  EXPECT_EQ(bge.model_id(), "ollama:bge-m3");
  EXPECT_EQ(bge.model_label(), "bge-m3 · Ollama");
  EXPECT_EQ(OllamaEmbeddings("b", "nomic-embed-text:latest", http).model_id(), "ollama:nomic-embed-text");
  EXPECT_EQ(OllamaEmbeddings("b", "all-minilm:l6-v2", http).model_id(), "ollama:all-minilm:l6-v2");
  EXPECT_EQ(ollama_short_name("latest"), "latest");
  EXPECT_EQ(ollama_short_name("a:latest"), "a");
  OpenAiEmbeddings openai("http://127.0.0.1:1", "sk", http);
  EXPECT_EQ(openai.model_id(), "openai:text-embedding-3-small");
  EXPECT_EQ(openai.model_label(), "text-embedding-3-small · OpenAI");
}

TEST_F(Remote, OllamaBatchesOf32InOrder) {
  auto fake = fake_of({"ollama"}, {{"ollama", json::object()}});
  OllamaEmbeddings model(fake.base(), "bge-m3:latest", http);
  // One text more than a full batch, so the second request carries a single text and its vector
  // must land at index 32.
  const auto texts = numbered(33);
  auto vectors = rt.block_on(model.embed(texts, true));
  ASSERT_TRUE(vectors) << vectors.error().message;
  ASSERT_EQ(vectors->size(), 33u);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR((*vectors)[i][k], ollama_vector(texts[i])[k], 1e-6) << i;
  }
  auto sent = posts(fake, "/api/embed");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["json"]["input"].size(), 32u);
  EXPECT_EQ(sent[1]["json"]["input"], json::array({texts[32]}));
  // The request keeps the full name with its tag, though the model's id drops ":latest".
  EXPECT_EQ(sent[0]["json"]["model"], "bge-m3:latest");
  EXPECT_EQ(sent[0]["json"]["truncate"], true);
  EXPECT_EQ(sent[0]["json"]["input"][0], texts[0]);  // no prefix for this model

  // No texts means an empty result without a request, so the count of recorded posts stays at 2.
  auto none = rt.block_on(model.embed({}, true));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(posts(fake, "/api/embed").size(), 2u);
}

TEST_F(Remote, OllamaNomicPrefixes) {
  auto fake = fake_of({"ollama"}, {{"ollama", json::object()}});
  // Both names begin with "nomic-embed-text", which turns the prefixes on. The flag of embed picks
  // the prefix: true marks documents, false marks a query.
  for (const char* name : {"nomic-embed-text:latest", "nomic-embed-text-v2-moe"}) {
    OllamaEmbeddings model(fake.base(), name, http);
    ASSERT_TRUE(rt.block_on(model.embed({"a"}, true)));
    ASSERT_TRUE(rt.block_on(model.embed({"a"}, false)));
  }
  // The same words further into the name do not count, so this model's text goes out bare.
  OllamaEmbeddings other(fake.base(), "my-nomic-embed-text", http);
  ASSERT_TRUE(rt.block_on(other.embed({"a"}, false)));
  std::vector<std::string> inputs;
  for (auto& r : posts(fake, "/api/embed")) inputs.push_back(r["json"]["input"][0]);
  EXPECT_EQ(inputs, (std::vector<std::string>{"search_document: a", "search_query: a", "search_document: a",
                                              "search_query: a", "a"}));
}

TEST_F(Remote, OllamaZerosStayZeros) {
  auto fake = fake_of({"ollama"}, {{"ollama", json::object()}});
  OllamaEmbeddings model(fake.base(), "bge-m3", http);
  auto v = rt.block_on(model.embed({"zero"}, true));
  ASSERT_TRUE(v);
  // An exact comparison is right here, because nothing may be rounded. A NaN from scaling by zero
  // would also fail it, as NaN equals nothing.
  EXPECT_EQ((*v)[0], (std::vector<float>{0, 0, 0, 0}));
}

TEST_F(Remote, OllamaFailures) {
  {
    // The fake answers with one vector for two texts. The whole call fails, because a partial
    // result could no longer be matched to its texts.
    auto fake = fake_of({"ollama"}, {{"ollama", {{"embed_count", 1}}}});
    auto r = rt.block_on(OllamaEmbeddings(fake.base(), "bge-m3", http).embed({"a", "b"}, true));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, codes::provider);
    EXPECT_EQ(r.error().message, "Ollama returned a different number of embeddings than the texts sent.");
  }
  // Three answers with status 200 and a wrong shape: a string in place of the list, no embeddings
  // key, and an array in place of the object. All must end in the same message.
  for (json body : {json{{"embeddings", "x"}}, json{{"model", "m"}}, json::array({json::array({json::array({1})})})}) {
    auto fake = fake_of({"ollama"}, {{"ollama", {{"embed_status", 200}, {"embed_body", body}}}});
    auto r = rt.block_on(OllamaEmbeddings(fake.base(), "bge-m3", http).embed({"a"}, true));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Ollama sent invalid embeddings.") << body.dump();
  }
  {
    // The server's own explanation has to survive inside the message shown to the user.
    auto fake = fake_of({"ollama"}, {{"ollama", {{"embed_status", 404}, {"embed_body", {{"error", "model \"x\" not found"}}}}}});
    auto r = rt.block_on(OllamaEmbeddings(fake.base(), "x", http).embed({"a"}, true));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("model \"x\" not found"), std::string::npos) << r.error().message;
  }
  // The address outlives the server: leaving the block destroys the fake, so the later call finds
  // nobody listening and must report a network error, not a provider one.
  std::string base;
  {
    auto gone = fake_of({"ollama"}, json::object());
    base = gone.base();
  }
  auto r = rt.block_on(OllamaEmbeddings(base, "bge-m3", http).embed({"a"}, true));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, codes::network);
  EXPECT_EQ(r.error().message, ollama_not_running_text(base).message);
}

TEST_F(Remote, OpenAiBatchesOf64InIndexOrder) {
  auto fake = fake_of({"openai"}, {{"openai_embeddings", {{"reversed", true}}}});
  // The extra slash must not be doubled when the path is joined on, or the requests would not be
  // found under "/embeddings" below.
  OpenAiEmbeddings model(fake.base() + "/", "sk-test", http);
  const auto texts = numbered(65);
  auto vectors = rt.block_on(model.embed(texts, false));
  ASSERT_TRUE(vectors) << vectors.error().message;
  ASSERT_EQ(vectors->size(), 65u);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The index in an answer counts within its batch, hence i % 64. Text 64 opens the second batch
    // with index 0 and has 7 + 64 = 71 characters, so it expects (71, 0, 1) scaled. As the fake
    // lists its answers in reverse, the client has to sort by index and then add the batch's
    // start.
    const auto want = unit({float(texts[i].size()), float(i % 64), 1.0f});
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR((*vectors)[i][k], want[k], 1e-6) << i;
  }
  auto sent = posts(fake, "/embeddings");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["json"]["input"].size(), 64u);
  EXPECT_EQ(sent[1]["json"]["input"], json::array({texts[64]}));
  EXPECT_EQ(sent[0]["json"]["model"], "text-embedding-3-small");
  EXPECT_EQ(sent[0]["json"]["input"][0], texts[0]);  // no prefix
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer sk-test");
  auto none = rt.block_on(model.embed({}, true));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(Remote, OpenAiFailures) {
  {
    // The answer for index 1, the text "b", is left out.
    auto fake = fake_of({"openai"}, {{"openai_embeddings", {{"drop_index", {1}}}}});
    auto r = rt.block_on(OpenAiEmbeddings(fake.base(), "sk", http).embed({"a", "b"}, true));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "OpenAI returned a different number of embeddings than the texts sent.");
  }
  {
    // No provider module is loaded here; a single fixed route answers with an object where the
    // data list belongs.
    auto fake = fake_of({}, json::object(),
                        json::array({json{{"method", "POST"}, {"path", "/embeddings"}, {"json", {{"data", {{"x", 1}}}}}}}));
    auto r = rt.block_on(OpenAiEmbeddings(fake.base(), "sk", http).embed({"a"}, true));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "OpenAI sent invalid embeddings.");
  }
  std::string base;
  {
    auto gone = fake_of({"openai"}, json::object());
    base = gone.base();
  }
  auto r = rt.block_on(OpenAiEmbeddings(base, "sk", http).embed({"a"}, true));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, codes::network);
}

}  // namespace
}  // namespace corvane::local_models
