// The SIP start and stop slots carrier commands go through: an empty start
// slot is one log line and success; a filled one is called once with the
// connection's id and its error is the caller's.
#include <gtest/gtest.h>

#include "db/migrations.hpp"
#include "db/open.hpp"
#include "app/app_state.hpp"
#include "base/log.hpp"
#include "app/sip_control.hpp"
#include "platform/secret_store_memory.hpp"
#include "runtime/runtime.hpp"
#include "secrets/vault.hpp"

namespace corvane {
namespace {

// Runs the SIP start and stop calls on a real runtime against an App built over an in-memory
// database and secret store. One test leaves the slots empty; the other installs lambdas that
// record the id they receive. Both await sip_control_stop through a small coroutine, since it
// gives no value to check. Each test makes its own App, so an installed control stays with the
// test that installed it.
App app_new() {
  auto conn = db::db_open_memory(db::kSchemaVersion);
  EXPECT_TRUE(conn.ok());
  auto state = app_state_new(std::move(conn).value(), DataDirs{},
                             secret_vault_with_store(std::make_shared<MemorySecretStore>()));
  EXPECT_TRUE(state.ok());
  App app;
  app.state = *state;
  return app;
}

TEST(SipControl, AnEmptyStartSlotLogsOnceAndStartsNothing) {
  App app = app_new();
  runtime::Runtime rt;
  // Must exist before the start call, or its log line would not be in the records.
  log::Capture capture;
  Status started = rt.block_on(sip_control_start(app, rt, "acc1"));
  EXPECT_TRUE(started.ok());
  std::size_t lines = 0;
  for (const auto& r : capture.records())
    if (r.text.find("sip[acc1]") != std::string::npos) ++lines;
  EXPECT_EQ(lines, 1u);
  rt.block_on([](App a, runtime::Runtime& r) -> boost::asio::awaitable<int> {
    co_await sip_control_stop(a, r, "acc1");
    co_return 0;
  }(app, rt));
}

TEST(SipControl, AFilledSlotIsCalledWithTheIdAndItsErrorComesBack) {
  App app = app_new();
  runtime::Runtime rt;
  // The lambdas hold these by reference, so they must live until both block_on calls return.
  std::vector<std::string> started, stopped;
  SipControl control;
  control.start = [&started](App, runtime::Runtime&, std::string id) -> boost::asio::awaitable<Status> {
    started.push_back(id);
    co_return app_error_new(codes::network, "refused");
  };
  control.stop = [&stopped](App, runtime::Runtime&, std::string id) -> boost::asio::awaitable<void> {
    stopped.push_back(id);
    co_return;
  };
  app.state->sip_control.install(std::move(control));
  Status s = rt.block_on(sip_control_start(app, rt, "acc2"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().code, codes::network);
  rt.block_on([](App a, runtime::Runtime& r) -> boost::asio::awaitable<int> {
    co_await sip_control_stop(a, r, "acc2");
    co_return 0;
  }(app, rt));
  // Comparing the whole vector catches a second call as well as a wrong id.
  EXPECT_EQ(started, std::vector<std::string>{"acc2"});
  EXPECT_EQ(stopped, std::vector<std::string>{"acc2"});
}

}  // namespace
}  // namespace corvane
