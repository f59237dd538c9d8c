/*
 * Runs a knowledge service over a temporary database and folder and lets the test thread follow
 * its background work. The service starts on first use; its event callback appends to a log under
 * a mutex and wakes the waiting test, which searches that log for a document's final status. The
 * fake embedder notes each call before it may block, so a test can hold a pass inside embed() and
 * let it go on later. Teardown stops the runtime before it drops the service.
 */
#include "knowledge_indexing/service_fixture.hpp"

#include <chrono>

#include "db/open.hpp"
#include "i18n/language.hpp"
#include "knowledge/doc_steps.hpp"
#include "local_models/runtime.hpp"

namespace corvane::knowledge::testing {

FakeEmbedder::FakeEmbedder(runtime::Runtime& rt, bool gated) : rt_(rt), gated_(gated) {
  auto [tx, rx] = runtime::unbounded_channel<int>();
  release_tx_.emplace(std::move(tx));
  release_rx_ = std::make_shared<runtime::Receiver<int>>(std::move(rx));
}

boost::asio::awaitable<Result<Embeddings>> FakeEmbedder::embed(std::vector<std::string> texts, bool) {
  {
    // The lock ends with this block, before the co_await below; held across it, wait_entered() and
    // batches() would block while a gated call waits.
    std::lock_guard lock(mu_);
    ++entered_;
    batches_.push_back(texts.size());
  }
  cv_.notify_all();
  // Each call takes one item from the channel. The item is kept until then, so a release() given
  // before the call gets here is not lost.
  if (gated_) (void)co_await release_rx_->recv();
  if (fail) co_return *fail;
  Embeddings out;
  // "ab" becomes {2, 1} and an empty text {0, 1}.
  for (const auto& t : texts) out.push_back({float(t.size()), 1.0f});
  co_return out;
}

void FakeEmbedder::wait_entered(std::size_t n) {
  std::unique_lock lock(mu_);
  // `n` counts calls since the embedder was made, so a second wait asks for 2, not 1. After 60
  // seconds the test fails instead of hanging, but ASSERT leaves only this function and the caller
  // goes on.
  ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(60), [&] { return entered_ >= n; }));
}

void FakeEmbedder::release() { release_tx_->try_send(1); }

std::vector<std::size_t> FakeEmbedder::batches() {
  std::lock_guard lock(mu_);
  return batches_;
}

void ServiceTest::SetUp() {
  ui_language_set(std::uint8_t{0});
  auto opened = db::db_open_file(dir_.file("corvane.sqlite"));
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  db_ = std::make_shared<db::DbLock>(std::move(opened).value());
  local_ = local_models::local_models_runtime_new(dir_.path() / "models", db_, HttpClient{});
}

void ServiceTest::TearDown() {
  // The callbacks given to the service use this fixture's members, so background work is stopped
  // first.
  rt_.shutdown();
  svc_.reset();
  ui_language_set(std::uint8_t{0});
}

std::shared_ptr<KnowledgeService> ServiceTest::shared() {
  if (!svc_) {
    KnowledgeHost host;
    host.emit = [this](std::string_view name, json::Value payload) {
      {
        std::lock_guard lock(mu_);
        events_.push_back({std::string(name), std::move(payload)});
      }
      cv_.notify_all();
    };
    // Read anew on each call, so a test can change the endpoint between two lookups of the same
    // service.
    host.settings = [this] { return settings_; };
    EmbedderSources sources{local_, vault_, openai_base_};
    svc_ = knowledge_service_start(dir_.path() / "documents", db_, std::move(host), rt_, std::move(sources));
  }
  return svc_;
}

KnowledgeService& ServiceTest::svc() { return *shared(); }

std::vector<Event> ServiceTest::events() {
  std::lock_guard lock(mu_);
  return events_;
}

json::Value ServiceTest::wait_end(const std::string& doc_id, std::size_t skip) {
  std::unique_lock lock(mu_);
  json::Value found;
  const bool ok = cv_.wait_for(lock, std::chrono::seconds(60), [&] {
    // Counting starts over at each wake, since the whole log is searched again. With a skip of 1
    // the first end is passed over and the second returned; an end logged before the call is found
    // at once.
    std::size_t seen = 0;
    for (const auto& e : events_) {
      if (e.name != "knowledge:progress" || e.payload.value("doc_id", "") != doc_id) continue;
      const std::string status = e.payload.value("status", "");
      if (status != "indexed" && status != "empty" && status != "error") continue;
      if (seen++ == skip) {
        found = e.payload;
        return true;
      }
    }
    return false;
  });
  EXPECT_TRUE(ok) << "no end of the pass of " << doc_id;
  return found;
}

std::vector<json::Value> ServiceTest::progress_of(const std::string& doc_id) {
  std::vector<json::Value> out;
  for (const auto& e : events())
    if (e.name == "knowledge:progress" && e.payload.value("doc_id", "") == doc_id) out.push_back(e.payload);
  return out;
}

std::string ServiceTest::q(const std::string& text) {
  // The service works through the same lock, so the query waits its turn with the worker's own
  // database access.
  auto guard = db_->lock();
  EXPECT_TRUE(guard.ok());
  return guard.ok() ? db::testing::scalar(guard->conn(), text) : std::string{};
}

void ServiceTest::sql(const std::string& text) {
  auto guard = db_->lock();
  ASSERT_TRUE(guard.ok());
  db::testing::exec(guard->conn(), text);
}

std::string ServiceTest::add_md(const std::string& text, const std::string& name) {
  auto made = doc_create_step(svc(), name, std::nullopt, text);
  EXPECT_TRUE(made.ok()) << made.error().text();
  return made.ok() ? made->id : std::string{};
}

}  // namespace corvane::knowledge::testing
