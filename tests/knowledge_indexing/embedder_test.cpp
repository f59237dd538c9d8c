// The embedder choice against a loopback Ollama of the test, a ready-marked
// e5 folder and the vault's OpenAI key.
#include <gtest/gtest.h>

#include "common/fake_provider.hpp"
#include "db/access.hpp"
#include "knowledge/embedder.hpp"
#include "knowledge_indexing/service_fixture.hpp"
#include "local_models/runtime.hpp"
#include "platform/secret_store_memory.hpp"

namespace corvane::knowledge::testing {
namespace {

using nlohmann::json;
using corvane::testing::FakeProvider;
using corvane::testing::FakeProviderOptions;

// The family goes in twice, as `family` and in `families`, so an entry can count as an embedding
// model by its family where the name says nothing: `xyz` with the family bert is offered below.
json bert_model(const std::string& name, const std::string& family) {
  return {{"name", name}, {"model", name}, {"size", 10}, {"details", {{"family", family}, {"families", {family}}}}};
}

std::unique_ptr<FakeProvider> ollama(json models) {
  FakeProviderOptions o;
  o.providers = {"ollama"};
  o.settings = {{"ollama", {{"models", std::move(models)}}}};
  return std::make_unique<FakeProvider>(o);
}

class Choice : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    vault_ = secret_vault_with_store(std::make_shared<MemorySecretStore>());
  }
  // Only the ready marker is written, no model files; the marker is enough for the e5 model to be
  // offered as a candidate.
  void local_ready() {
    local_models::Marker m;
    m.id = std::string(kLocalEmbeddingModelId);
    m.kind = LocalModelKind::embedding;
    m.engine = "e5";
    m.name = "Multilingual E5 small";
    ASSERT_TRUE(local_models::ready_marker_write(*local_, m).ok());
  }
  void openai_key() { ASSERT_TRUE(secret_set(*vault_, "provider:openai", "sk-test").ok()); }
  void choose(const std::string& id) { ASSERT_TRUE(db::db_embedding_model_set(*db_, id).ok()); }
  // The ids keep the order of the returned candidates, and the tests compare whole vectors, so a
  // change of order fails them as surely as a missing model.
  std::vector<std::string> ids(std::optional<std::string> chosen) {
    std::vector<std::string> out;
    for (auto& e : rt_.block_on(knowledge_embedder_candidates(shared(), chosen))) out.push_back(e->model_id());
    return out;
  }
  // A null embedder is turned into "none", so the case of nothing on offer compares like any other
  // id.
  std::string chosen_id() {
    auto e = rt_.block_on(knowledge_embedder(shared()));
    return e ? e->model_id() : "none";
  }
};

TEST_F(Choice, LocalReadyAndUnchosenAsksNoServer) {
  auto server = ollama(json::array({"bge-m3:latest"}));
  settings_.local_llm_endpoint = server->base();
  local_ready();
  openai_key();
  EXPECT_EQ(chosen_id(), "e5-multilingual-small");
  choose("e5-multilingual-small");
  EXPECT_EQ(chosen_id(), "e5-multilingual-small");
  // The empty request log covers both lookups above: a ready local model settles the choice
  // without the model list being fetched, whether nothing is chosen or that model itself is.
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(Choice, CandidatesInOrderAndTheChosenOneFound) {
  auto server = ollama(json::array({bert_model("nomic-embed-text:latest", "nomic-bert"), "llama3:8b",
                                    bert_model("bge-m3:latest", "bert")}));
  // The "/v1/" suffix must not keep the model list from being found; the other tests pass the bare
  // base.
  settings_.local_llm_endpoint = server->base() + "/v1/";
  local_ready();
  openai_key();
  choose("ollama:bge-m3");
  // The server lists nomic first, yet bge-m3 comes ahead of it; the ready local model leads and
  // OpenAI closes the list. llama3:8b is dropped, and ":latest" is cut from both Ollama ids.
  EXPECT_EQ(ids("ollama:bge-m3"), (std::vector<std::string>{"e5-multilingual-small", "ollama:bge-m3",
                                                             "ollama:nomic-embed-text", "openai:text-embedding-3-small"}));
  EXPECT_EQ(chosen_id(), "ollama:bge-m3");
  auto embedder = rt_.block_on(knowledge_embedder(shared()));
  EXPECT_EQ(embedder->model_label(), "bge-m3 · Ollama");
  choose("openai:text-embedding-3-small");
  EXPECT_EQ(chosen_id(), "openai:text-embedding-3-small");
}

TEST_F(Choice, ChosenButGoneFallsToTheFirst) {
  std::string base;
  {
    // The server lives only in this block, so afterwards `base` is an address where it no longer
    // answers and the chosen model cannot be listed.
    auto gone = ollama(json::array());
    base = gone->base();
  }
  settings_.local_llm_endpoint = base;
  local_ready();
  choose("ollama:bge-m3");
  EXPECT_EQ(chosen_id(), "e5-multilingual-small");
}

TEST_F(Choice, E5ChosenButNotReady) {
  choose("e5-multilingual-small");
  settings_.local_llm_endpoint = "http://127.0.0.1:9";
  // The choice names e5, but there is no marker, no server and no key yet. The key added next is
  // enough to turn "none" into the OpenAI model, although e5 stays the chosen one.
  EXPECT_EQ(chosen_id(), "none");
  openai_key();
  EXPECT_EQ(chosen_id(), "openai:text-embedding-3-small");
}

TEST_F(Choice, FamilyTestOffersOnlyEmbeddingModels) {
  auto server = ollama(json::array({"llama3:8b", "All-MiniLM:l6", bert_model("xyz", "bert"), "bge-small"}));
  settings_.local_llm_endpoint = server->base();
  // All-MiniLM and bge-small pass by name, xyz by family, and llama3:8b by neither. The order is
  // the server's, the capitals stay, and a tag other than "latest" remains in the id.
  EXPECT_EQ(ids(std::nullopt), (std::vector<std::string>{"ollama:All-MiniLM:l6", "ollama:xyz", "ollama:bge-small"}));
}

TEST_F(Choice, EndpointOfSlashesOrV1AsksNothing) {
  auto server = ollama(json::array({"bge-m3"}));
  // None of the three names a host, so the candidate list has to come back empty instead of
  // failing.
  for (const char* endpoint : {"///", "/v1", "  "}) {
    settings_.local_llm_endpoint = endpoint;
    EXPECT_TRUE(ids(std::nullopt).empty()) << endpoint;
  }
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(Choice, NothingOnOfferIsNone) {
  settings_.local_llm_endpoint = "http://127.0.0.1:9";
  EXPECT_EQ(chosen_id(), "none");
  // With no embedder the call ends in a provider error with a translated text, not in an empty
  // list of vectors.
  auto r = rt_.block_on(knowledge_embed_texts(shared(), {"a"}, false));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, codes::provider);
  EXPECT_EQ(r.error().message, i18n::tr(texts::kNoEmbedder));
}

TEST_F(Choice, OllamaEmbedsThroughTheChoice) {
  auto server = ollama(json::array({"bge-m3:latest"}));
  settings_.local_llm_endpoint = server->base();
  auto r = rt_.block_on(knowledge_embed_texts(shared(), {"ab", "c"}, true));
  ASSERT_TRUE(r.ok()) << r.error().text();
  // One vector for each text: "ab" and "c" give two.
  EXPECT_EQ(r->size(), 2u);
}

}  // namespace
}  // namespace corvane::knowledge::testing
