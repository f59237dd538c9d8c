// Interface events: payload shapes, broadcast failures, core listeners.
#include <gtest/gtest.h>

#include <stdexcept>

#include "events/recording_shell.hpp"
#include "app/app_state_handle.hpp"
#include "app/events.hpp"
#include "base/log.hpp"
#include "models/call/live_events.hpp"
#include "models/services/service_status.hpp"

namespace corvane {

// A payload whose writer fails, as a record with text that can't be written.
struct Unwritable {};
namespace json {
// Both writers throw the same text, so the warning checked further down reads the same whichever
// of them the envelope builder calls. The readers just report failure.
template <>
struct Codec<Unwritable> {
  static bool read_text(TextReader&, Unwritable&) { return false; }
  static bool read_value(ValueReader&, const Value&, Unwritable&) { return false; }
  static void write(std::string&, const Unwritable&) { throw std::runtime_error("invalid UTF-8 byte"); }
  static Value to_value(const Unwritable&) { throw std::runtime_error("invalid UTF-8 byte"); }
};
}  // namespace json

namespace {

// Members are destroyed in reverse order, so app goes before shell and the raw pointer given to
// set_shell outlives its user. Keep shell declared first. Each test gets a fresh fixture and so an
// empty record.
struct EventsTest : ::testing::Test {
  testing::RecordingShell shell;
  App app;
  void SetUp() override { app.events->set_shell(&shell); }
};

TEST_F(EventsTest, DataChangedNamesTheEntityAndWritesAMissingIdAsNull) {
  events_emit_data_changed(app, DataEntity::agents, std::string("a-1"));
  events_emit_data_changed(app, DataEntity::settings, std::nullopt);
  auto ev = shell.events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].first, "data:changed");
  EXPECT_EQ(ev[0].second, R"({"entity":"agents","id":"a-1"})");
  EXPECT_EQ(ev[1].second, R"({"entity":"settings","id":null})");
}

TEST_F(EventsTest, PayloadsKeepTheirOrderAndWriteNullsInsteadOfLeavingMembersOut) {
  // The two empty braces are total_bytes and error. The payload is compared as exact text, so both
  // a changed member order and a dropped null fail the test.
  events_emit_local_progress(app, LocalProgress{"whisper-small", LocalProgressState::downloading, 1024, {}, {}});
  events_emit_calls_delete_progress(app, CallsDeleteProgress{3, 10});
  events_emit_server_status(app, services::ServerStatus{true, 8787, "http://127.0.0.1:8787", std::nullopt});
  auto ev = shell.events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].first, "local:progress");
  EXPECT_EQ(ev[0].second,
            R"({"id":"whisper-small","state":"downloading","downloaded_bytes":1024,"total_bytes":null,"error":null})");
  EXPECT_EQ(ev[1].first, "calls:delete_progress");
  EXPECT_EQ(ev[1].second, R"({"done":3,"total":10})");
  EXPECT_EQ(ev[2].first, "server:status");
  EXPECT_EQ(ev[2].second, R"({"running":true,"port":8787,"local_url":"http://127.0.0.1:8787","error":null})");
}

TEST_F(EventsTest, AFailedBroadcastLogsOneWarningAndTheEmitterCarriesOn) {
  shell.refuse = true;
  log::Capture capture;
  events_emit_data_changed(app, DataEntity::calls, std::nullopt);
  // The emitter returns nothing, so the log is the one place where the refused broadcast shows up.
  EXPECT_EQ(capture.count(log::Level::warn, "corvane_lib::events"), 1u);
  auto recs = capture.records();
  // Stops the test here when nothing was logged, since back() on an empty vector is undefined.
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs.back().text, "nu am putut emite data:changed: the window is gone");
}

TEST_F(EventsTest, AnInvalidEventNameIsRefusedWithOneWarning) {
  log::Capture capture;
  events_emit(app, "bad name!", json::Value(nullptr));
  EXPECT_EQ(capture.count(log::Level::warn, "corvane_lib::events"), 1u);
  // The shell accepts events in this test, so an empty record means the name was stopped before it
  // reached emit_event.
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(EventsTest, CoreListenersReceiveTheSamePayloadAsTheWindows) {
  std::vector<std::string> heard;
  app.events->listen("call:ended", [&](std::string_view, const std::string& payload) { heard.push_back(payload); });
  // Registered under another name: if listeners weren't matched by name, "wrong" would land in
  // heard and its size would be 2.
  app.events->listen("call:started", [&](std::string_view, const std::string&) { heard.push_back("wrong"); });
  CallEndedEvent ended;
  ended.call_id = "c1";
  ended.duration_ms = 4200;
  // Takes the two-step route, first an envelope and then a send through a sink, where the tests
  // above call the emit functions directly.
  EventSink sink = events_sink(app);
  events_send(sink, events_envelope_call_ended(ended));
  auto ev = shell.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "call:ended");
  ASSERT_EQ(heard.size(), 1u);
  // The listener gets the same serialized text as the shell, byte for byte, not a second rendering
  // of the value.
  EXPECT_EQ(heard[0], ev[0].second);
  EXPECT_NE(heard[0].find("\"error\":null"), std::string::npos);
}

TEST_F(EventsTest, ListenersAreReachedWithoutWindowsToo) {
  // A second App that never gets set_shell, unlike the fixture's own, which plays no part here.
  App headless;
  int n = 0;
  headless.events->listen("data:changed", [&](std::string_view, const std::string&) { ++n; });
  events_emit_data_changed(headless, DataEntity::mcp, std::string("m1"));
  // Read straight after the emit with no waiting, so the listener has to run before the emit call
  // returns.
  EXPECT_EQ(n, 1);
}

TEST_F(EventsTest, AnEnvelopeThatCannotBeWrittenYieldsNoEventAndOneWarningNamingIt) {
  log::Capture capture;
  // The codec's exception must not escape the builder: it becomes an empty optional plus a warning
  // made of the event name and the exception's text.
  auto env = events_envelope_sip_status(Unwritable{});
  EXPECT_FALSE(env.has_value());
  auto recs = capture.records();
  ASSERT_EQ(capture.count(log::Level::warn, "corvane_lib::events"), 1u);
  EXPECT_EQ(recs.back().text, "eveniment sip:status: invalid UTF-8 byte");
  // An empty envelope may still be passed on, so callers needn't test it first; nothing reaches
  // the shell.
  events_send(events_sink(app), std::move(env));
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(EventsTest, EnvelopesCarryTheFixedNameAndTheValue) {
  auto env = events_envelope_data_changed(DataChanged{DataEntity::documents, std::nullopt});
  ASSERT_TRUE(env);
  EXPECT_EQ(env->name, "data:changed");
  EXPECT_TRUE(env->value.at("id").is_null());
  EXPECT_EQ(env->value.at("entity"), "documents");
}

}  // namespace
}  // namespace corvane
