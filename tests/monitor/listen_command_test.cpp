// Asking to listen to a call: the listener's status, test calls, tokens.
#include <thread>

#include "commands/engine/call_commands.hpp"
#include "engine/monitor/monitor.hpp"
#include "engine/session/teardown.hpp"
#include "engine/session_start.hpp"
#include "engine_session/session_world.hpp"
#include "app/contexts/engine_context.hpp"
#include "app/server_state.hpp"
#include "server/local_server.hpp"
#include "startup/startup_hooks.hpp"

namespace corvane::session_testing {
namespace {

// Asks to listen to calls through call_monitor_listen and checks its answers: an error while the
// local server isn't running, not_found for an id without a monitored call, and otherwise an
// address with a token. Tests work on their own World, and start_server brings the server up where
// one is needed. A token from the answer goes to the app's call monitor, which turns it into a
// listener with a message queue. TearDown stops the sessions before the server and puts back the
// interface language that some tests change.
class ListenCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the install, which is handed env on the next line; the hangup test needs this
    // teardown to see the listener's queue end.
    w.env.teardown = engine::call_session_teardown;
    engine_services_install(*w.app, w.env);
  }
  void TearDown() override {
    ui_language_set(UiLanguage::Ro);
    engine::engine_sessions_stop(engine_context(*w.app), std::chrono::seconds(10));
    server::server_stop(app());
  }
  App app() {
    App a;
    a.state = w.app;
    a.runtime = &w.rt;
    return a;
  }
  void start_server() {
    // As the program's start-up does it.
    startup::StartupContext ctx;
    ctx.app = app();
    auto hooks = startup::startup_hooks();
    // A failed ASSERT returns from this helper only: the calling test is marked as failed but
    // still runs on.
    ASSERT_TRUE(hooks.server_run);
    hooks.server_run(ctx, 0);
    const auto status = server_status_build(*w.app);
    ASSERT_TRUE(status.running);
    // The run was asked for with port 0, yet the status must name a nonzero one, since the ws_url
    // is checked against it.
    ASSERT_NE(status.port, 0);
  }
  World w;
};

TEST_F(ListenCommand, WithoutTheServerFailsWithItsErrorOrTheDefaultText) {
  // Held for the whole test, so the call stays registered and the failures below come from the
  // server's state, not from a missing call.
  auto tap = w.app->engine.monitor->monitor_register("CA1");
  // Never started: the still-starting status speaks.
  auto r = engine::call_monitor_listen(*w.app, "CA1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "internal");
  EXPECT_EQ(r.error().message, "Serverul local încă pornește.");
  // Stopped: no error of its own, the command's text.
  start_server();
  server::server_stop(app());
  EXPECT_EQ(engine::call_monitor_listen(*w.app, "CA1").error().message,
            "Serverul local nu rulează; apelul nu poate fi ascultat.");
  ui_language_set(UiLanguage::En);
  EXPECT_EQ(engine::call_monitor_listen(*w.app, "CA1").error().message,
            "The local server isn't running; the call can't be listened to.");
  {
    // The lock ends with the block and isn't held while call_monitor_listen runs.
    std::lock_guard lock(w.app->server.mu);
    // An error text in the status wins over the default and comes back as it stands, in Romanian
    // although the interface is in English by now.
    w.app->server.status = services::ServerStatus{false, 8787, "http://127.0.0.1:8787", "port ocupat"};
  }
  EXPECT_EQ(engine::call_monitor_listen(*w.app, "CA1").error().message, "port ocupat");
}

TEST_F(ListenCommand, TestCallsAndEndedCallsAreNotFound) {
  start_server();
  auto started =
      engine::test_chat_start(*w.app, {}, TestStartRequest{std::nullopt, World::draft(), false, std::nullopt});
  ASSERT_TRUE(started.ok());
  // The first id is that of a test chat just started, the second belongs to no call; both must get
  // the same code and text.
  for (const std::string& id : {started.value().call_id, std::string("x")}) {
    auto r = engine::call_monitor_listen(*w.app, id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "not_found");
    EXPECT_EQ(r.error().message, "Apelul s-a încheiat sau nu e un apel telefonic (testele nu se ascultă).");
  }
  ui_language_set(UiLanguage::Es);
  EXPECT_EQ(engine::call_monitor_listen(*w.app, "x").error().message,
            "La llamada ha terminado o no es una llamada telefónica (las pruebas no se pueden escuchar).");
}

TEST_F(ListenCommand, PhoneCallGetsTheAddressAndAOneTimeToken) {
  start_server();
  auto tap = w.app->engine.monitor->monitor_register("CA7");
  auto a = engine::call_monitor_listen(*w.app, "CA7");
  auto b = engine::call_monitor_listen(*w.app, "CA7");
  ASSERT_TRUE(a.ok() && b.ok());
  const auto port = server_status_build(*w.app).port;
  // Compared as exact text, so key order and compact form count as well.
  EXPECT_EQ(json::to_text(a.value()), R"({"call_id":"CA7","ws_url":"ws://127.0.0.1:)" + std::to_string(port) +
                                          R"(/local/monitor","token":")" + a.value().token +
                                          R"(","sample_rate":16000,"channels":2})");
  EXPECT_EQ(a.value().token.size(), 40u);
  EXPECT_NE(a.value().token, b.value().token);
  // Redeeming uses up one token only: a's fails the second time, while b's, issued for the same
  // call, still works.
  EXPECT_TRUE(w.app->engine.monitor->monitor_redeem(a.value().token));
  EXPECT_FALSE(w.app->engine.monitor->monitor_redeem(a.value().token));
  EXPECT_TRUE(w.app->engine.monitor->monitor_redeem(b.value().token));
}

TEST_F(ListenCommand, PhoneCallsAreMonitoredFromTheirStartToTheirEnd) {
  start_server();
  auto request = w.chat(World::agent());
  // Makes the chat request a phone call. The test never calls monitor_register itself, so the
  // listen request below succeeds only if the session's start registered the call.
  request.source = CallSource::sip;
  auto handle = engine::call_session_start(engine_context(*w.app), std::move(request));
  ASSERT_TRUE(handle.ok()) << handle.error().message;
  const std::string call_id = handle.value().call_id;
  auto info = engine::call_monitor_listen(*w.app, call_id);
  ASSERT_TRUE(info.ok()) << info.error().message;
  auto listener = w.app->engine.monitor->monitor_redeem(info.value().token);
  ASSERT_TRUE(listener);

  ASSERT_TRUE(engine::call_hangup(*w.app, call_id).ok());
  // The teardown runs on the session's task: wait (bounded) for the end of
  // the listener's queue.
  std::vector<std::string> got;
  // An empty queue is polled again after 5 ms. If no end message comes within 10 s, got stays
  // empty and the size check below fails.
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    auto r = listener->messages.try_recv();
    if (r.status == runtime::RecvStatus::ended) break;
    if (r.status == runtime::RecvStatus::empty) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    if (auto* e = std::get_if<engine::MonitorMessage::Ended>(&r.item->body)) got.emplace_back(json::enum_text(e->status));
  }
  ASSERT_EQ(got.size(), 1u) << "one end, then the queue ends";
  // The end must carry a final status; which one is left open.
  EXPECT_NE(got[0], "live");
  EXPECT_FALSE(w.app->engine.monitor->hub_find(call_id));
  EXPECT_EQ(engine::call_monitor_listen(*w.app, call_id).error().code, "not_found");
}

}  // namespace
}  // namespace corvane::session_testing
