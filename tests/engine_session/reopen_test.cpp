// Applications opened one after another in one process (the call latency
// benchmark's harnesses, the tests): the program's language-model chain
// builder sits in a process-wide slot, and must not keep a closed
// application's provider hub, whose kept-alive connections belong to that
// application's runtime: freed with the next install, they reached into the
// destroyed runtime and corrupted the heap.
#include <cstdlib>
#include <memory>

#include "common/fake_provider.hpp"
#include "engine/session/chain.hpp"
#include "engine_session/session_world.hpp"
#include "providers/http/client.hpp"
#include "providers/hub.hpp"

namespace corvane::session_testing {
namespace {

using engine::SessionCommand;
using njson = nlohmann::json;

class Reopen : public ::testing::Test {
 protected:
  void TearDown() override {
    engine::llm_chain_builder_install(engine::single_link_llm_chain);
    unsetenv("CORVANE_PROVIDER_BASES");
  }

  // One chat call answered through the hub's HTTP client, ended.
  static void chat_call(World& w) {
    auto handle = engine::call_session_build(w.env, w.chat(World::agent("Bună ziua.")));
    ASSERT_TRUE(handle.ok()) << handle.error().text();
    ASSERT_TRUE(w.host->wait_for("call:turn", 1, "\"role\":\"agent\""));
    handle->commands->send(SessionCommand{SessionCommand::Kind::text, "Salut"});
    ASSERT_TRUE(w.host->wait_for("call:turn", 2, "\"role\":\"agent\""));
    handle->commands->send(SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped});
    ASSERT_TRUE(w.wait_end());
  }
};

TEST_F(Reopen, AClosedApplicationLeavesNothingInTheProcessWideBuilder) {
  testing::FakeProvider fake(
      {.providers = {"openai_chat"}, .settings = {{"openai_chat", {{"answers", {{"m1", {{"text", "Bine."}}}}}}}}});
  setenv("CORVANE_PROVIDER_BASES", njson{{"local_openai", fake.base() + "/v1"}}.dump().c_str(), 1);

  std::weak_ptr<const ProviderHub> first_hub;
  {
    World w(false);
    engine::llm_chain_builder_install(engine::fallback_llm_chain_builder(w.rt, w.app->providers));
    chat_call(w);
    // A request read to its end leaves its connection in the hub's pool, on
    // this runtime's network threads.
    HttpClient http = w.app->providers->http();
    std::string url = fake.base() + "/v1/models";
    auto status = w.rt.block_on([](HttpClient http, std::string url) -> Async<int> {
      auto send = http.send(HttpRequest::get(std::move(url)));
      auto sent = co_await std::move(send);
      if (!sent) co_return -1;
      auto read = sent->read_all();
      auto body = co_await std::move(read);
      co_return body ? int(sent->status()) : -2;
    }(http, url));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(http.idle_connections(), 1u);
    first_hub = w.app->providers;
  }
  EXPECT_TRUE(first_hub.expired()) << "the closed application's hub outlived its runtime";

  // A later application whose program has not installed its own builder yet
  // gets an error from the closed one's, not its runtime.
  {
    World w(false);
    auto refused = engine::call_session_build(w.env, w.chat(World::agent()));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "internal");
  }

  // Installed again, the next application calls as the first did.
  World w(false);
  engine::llm_chain_builder_install(engine::fallback_llm_chain_builder(w.rt, w.app->providers));
  chat_call(w);
  std::size_t chats = 0;
  for (auto& r : fake.requests())
    if (r.value("path", "") == "/v1/chat/completions") ++chats;
  EXPECT_EQ(chats, 2u);  // the greeting is fixed: one reply per call
}

}  // namespace
}  // namespace corvane::session_testing
