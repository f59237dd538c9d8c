// The account's commands through the command table, and the status
// listener: what the interface receives.
#include "chatgpt_signin/world.hpp"
#include "provider_commands/world.hpp"
#include "commands/providers/chatgpt_commands.hpp"
#include "providers/chatgpt/signin.hpp"

namespace corvane::chatgpt_test {
namespace {

using provider_commands_test::World;
using provider_commands_test::WorldOptions;

TEST(ChatgptCommands, FreshStatusAndCancel) {
  ui_language_set(UiLanguage::En);
  World w;
  // The comparison covers the whole object, so each null member has to be present in the answer;
  // leaving one out would fail as surely as a wrong value.
  const njson expected = njson::parse(
      R"({"state":"signed_out","email":null,"plan":null,"session_expires_at":null,"access_expires_at":null,"login_url":null,"message":null,"usage_url":"https://chatgpt.com/settings/usage","has_registration":false})");
  EXPECT_EQ(w.run("chatgpt_status"), expected);
  // With no sign-in pending, cancel answers the plain status and leaves `message` null. After a
  // real start the same command says "Connection cancelled.", as the next test shows.
  EXPECT_EQ(w.run("chatgpt_login_cancel"), expected);
  auto bad = w.run("chatgpt_login_start", {{"mode", "sideways"}});
  EXPECT_EQ(bad["code"], "invalid_input");
  // The text after the colon is left open, so just the argument, the command and the code are
  // pinned.
  EXPECT_TRUE(bad["message"].get<std::string>().starts_with(
      "invalid args `mode` for command `chatgpt_login_start`: "))
      << bad;
}

TEST(ChatgptCommands, TheListenerEmitsTheStatusThenDataChanged) {
  ui_language_set(UiLanguage::En);
  testing::FakeProvider fake(auth_fake());
  WorldOptions o;
  // This base sends the sign-in to the fake, which is why the opened URL must begin with
  // `fake.base()`.
  o.bases["chatgpt_auth"] = fake.base();
  World w(o);
  // Installed before the start, since the event list below counts the start's own two events.
  chatgpt::chatgpt_status_listener_install(w.app);
  auto started = w.run("chatgpt_login_start", {{"mode", "default"}});
  EXPECT_EQ(started["state"], "pending");
  // FakeShell's opener works: no browser text.
  EXPECT_EQ(started["message"], nullptr);
  const auto calls = w.shell.calls();
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                          [&](const std::string& c) { return c.starts_with("open_url " + fake.base()); }));
  auto cancelled = w.run("chatgpt_login_cancel");
  EXPECT_EQ(cancelled["message"], "Connection cancelled.");
  std::vector<std::string> names;
  for (const auto& e : w.shell.events()) names.push_back(e.name);
  // The start, then the cancel: each a status and a data change.
  EXPECT_EQ(names, (std::vector<std::string>{"chatgpt:status", "data:changed", "chatgpt:status", "data:changed"}));
  // Events 0 and 1 belong to the start, so index 2 is the status that the cancel sent.
  EXPECT_EQ(njson::parse(w.shell.events()[2].payload_json)["message"], "Connection cancelled.");
  EXPECT_EQ(w.data_changed().back(), (njson{{"entity", "providers"}, {"id", "chatgpt"}}));
  // The language outlives the test, so it is set back by hand; a failed EXPECT doesn't return
  // early and still reaches this line.
  ui_language_set(UiLanguage::Ro);
}

TEST(ChatgptCommands, AFailingOpenerGivesTheBrowserText) {
  ui_language_set(UiLanguage::En);
  testing::FakeProvider fake(auth_fake());
  WorldOptions o;
  o.bases["chatgpt_auth"] = fake.base();
  World w(o);
  // A failing opener doesn't fail the start: the sign-in stays pending and the message asks the
  // user to copy the link.
  w.shell.failing.insert("open_url");
  auto started = w.run("chatgpt_login_start", {{"mode", "enable_plan"}});
  EXPECT_EQ(started["state"], "pending");
  EXPECT_EQ(started["message"],
            "The browser couldn't open automatically. Copy the link below and open it in your browser.");
  (void)w.run("chatgpt_login_cancel");
  ui_language_set(UiLanguage::Ro);
}

}  // namespace
}  // namespace corvane::chatgpt_test
