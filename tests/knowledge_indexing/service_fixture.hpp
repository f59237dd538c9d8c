#pragma once
// A knowledge service on a real database file and documents folder, its
// events recorded, with an embedder of the test's own (or none) and a
// fixture that waits for a document's pass to end.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/db_fixture.hpp"
#include "db/lock.hpp"
#include "json/value.hpp"
#include "knowledge/service.hpp"
#include "models/settings.hpp"
#include "runtime/runtime.hpp"

namespace corvane::knowledge::testing {

struct Event {
  std::string name;
  json::Value payload;
};

// Vectors made from the text ([length, 1]); counts its calls and batches.
// With `gate` set, every call waits until `release` is called once for it.
class FakeEmbedder : public EmbeddingModel {
 public:
  explicit FakeEmbedder(runtime::Runtime& rt, bool gated = false);
  std::string model_id() const override { return id; }
  std::string model_label() const override { return "Fake · test"; }
  boost::asio::awaitable<Result<Embeddings>> embed(std::vector<std::string> texts, bool passage) override;

  // Blocks until `n` calls have entered embed().
  void wait_entered(std::size_t n);
  void release();
  std::vector<std::size_t> batches();

  std::string id = "fake:test";
  std::optional<AppError> fail;

 private:
  runtime::Runtime& rt_;
  bool gated_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t entered_ = 0;
  std::vector<std::size_t> batches_;
  std::optional<runtime::Sender<int>> release_tx_;
  std::shared_ptr<runtime::Receiver<int>> release_rx_;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The service, made on first use with the settings below.
  KnowledgeService& svc();
  std::shared_ptr<KnowledgeService> shared();

  std::vector<Event> events();
  // Waits for the first `knowledge:progress` of the document, after the
  // `skip` earlier such ends, whose status is indexed, empty or error.
  json::Value wait_end(const std::string& doc_id, std::size_t skip = 0);
  std::vector<json::Value> progress_of(const std::string& doc_id);
  std::string q(const std::string& sql);
  void sql(const std::string& sql);
  // A document row written directly (and its Markdown file when given).
  std::string add_md(const std::string& text, const std::string& name = "doc");

  db::testing::TempDir dir_;
  std::shared_ptr<db::DbLock> db_;
  runtime::Runtime rt_;
  Settings settings_;
  std::shared_ptr<local_models::LocalModelsRuntime> local_;
  std::optional<SecretVault> vault_;
  std::string openai_base_ = "http://127.0.0.1:1";
  std::shared_ptr<KnowledgeService> svc_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

}  // namespace corvane::knowledge::testing
