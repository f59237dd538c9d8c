/*
 * Checks which shell commands a window may run, first against the grant table alone and then
 * through the handler that carries the commands out. A command must be granted to the calling
 * window and come from a local page; opening a URL must also match the opener's patterns. The
 * fixture sends commands to a fake shell that records its calls, so the tests can tell a refusal
 * made beforehand from a call that got through.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/shell/permission_grant.hpp"
#include "platform/shell/fake_shell.hpp"
#include "platform/shell/plugin_commands.hpp"

namespace corvane {
namespace {

// Gives "admitted" or the refusal's message, so that a table of cases can compare plain strings.
// The window name fills two fields of the request, so no case here has them differ.
std::string refusal(std::string_view command, std::string_view window = "main", bool local = true) {
  Status s = grant_admit(permission_grant(), {command, window, window, local});
  if (s) return "admitted";
  EXPECT_EQ(s.error().code, "internal");
  return s.error().message;
}

TEST(PermissionGrant, TheResolvedTable) {
  const PermissionGrant& g = permission_grant();
  EXPECT_EQ(g.allowed.size(), 117u);
  std::map<std::string, int> per_plugin;
  for (const auto& [key, entries] : g.allowed) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // The prefix "plugin:" is 7 characters long. In "plugin:app|version" the bar is at 10, so 3
    // characters are taken: "app".
    per_plugin[key.substr(7, key.find('|') - 7)]++;
    // Two commands are granted by two entries each; both entries still count as one key in the
    // totals.
    const int expected = key == "plugin:app|version" || key == "plugin:opener|reveal_item_in_dir" ? 2 : 1;
    EXPECT_EQ(int(entries.size()), expected) << key;
    for (const auto& e : entries) {
      EXPECT_TRUE(e.local);
      EXPECT_EQ(e.windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(e.webviews.empty());
      EXPECT_FALSE(e.scope);
    }
  }
  // These counts add up to the 117 keys above, so granting or removing a command means changing
  // both numbers.
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8}, {"dialog", 3}, {"event", 4}, {"image", 5}, {"log", 1},
                                                     {"menu", 22}, {"notification", 17}, {"opener", 2}, {"path", 8},
                                                     {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 30}}));
  EXPECT_TRUE(g.denied.empty());
  EXPECT_TRUE(g.command_scopes.empty());
  // The table lists plugin commands only. With this flag off, the application's own commands pass
  // without an entry, as "active_calls" does below, but still only from a local page.
  EXPECT_FALSE(g.app_command_permissions);
  ASSERT_EQ(g.global_scopes.size(), 1u);
  const GrantScope& opener = g.global_scopes.at("opener");
  std::vector<std::string> urls;
  for (const auto& a : opener.allow) urls.push_back(a.at("url"));
  EXPECT_EQ(urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(opener.deny.empty());
  // Built once, the same as afresh.
  EXPECT_EQ(permission_grant_build().allowed.size(), g.allowed.size());
}

TEST(PermissionGrant, Admission) {
  // The refusals cover a command that has no entry, a granted command from another window, and one
  // from a page that is not local. The message names just the command, so it reads the same
  // whatever the reason.
  struct Case {
    std::string_view command;
    std::string_view window;
    bool local;
    std::string expected;
  } cases[] = {
      {"plugin:window|start_dragging", "main", true, "admitted"},
      {"plugin:window|set_theme", "main", true, "admitted"},
      {"plugin:opener|reveal_item_in_dir", "main", true, "admitted"},
      {"plugin:app|version", "main", true, "admitted"},
      {"plugin:window|close", "main", true, "Command plugin:window|close not allowed by ACL"},
      {"plugin:window|minimize", "main", true, "Command plugin:window|minimize not allowed by ACL"},
      {"plugin:window|set_size", "main", true, "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:updater|check", "main", true, "Command plugin:updater|check not allowed by ACL"},
      {"plugin:autostart|enable", "main", true, "Command plugin:autostart|enable not allowed by ACL"},
      {"plugin:opener|open_path", "main", true, "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:window|start_dragging", "other", true, "Command plugin:window|start_dragging not allowed by ACL"},
      {"plugin:window|start_dragging", "main", false, "Command plugin:window|start_dragging not allowed by ACL"},
      {"active_calls", "main", true, "admitted"},
      {"active_calls", "main", false, "Command active_calls not allowed by ACL"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.command, c.window, c.local), c.expected) << c.command;
}

TEST(PermissionGrant, OpenerScope) {
  for (const char* ok : {"mailto:ana@example.com", "tel:+40745000218", "http://example.com", "https://example.com/a?b"}) {
    EXPECT_TRUE(grant_opener_url(permission_grant(), ok)) << ok;
  }
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "https:/x", "HTTPS://x", ""}) {
    Status s = grant_opener_url(permission_grant(), bad);
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error().message, std::string("Not allowed to open url ") + bad);
  }
  // The pattern must cover the whole text. Here the stars take "XX" and "Y"; below, "a*b" matches
  // the start of "ab c" but leaves " c" over, so it fails.
  EXPECT_TRUE(wildcard_match("a*b*c", "aXXbYc"));
  EXPECT_FALSE(wildcard_match("a*b", "ab c"));
}

// The shell's own commands through the same path both back-ends take.
class PluginCommands : public ::testing::Test {
 protected:
  shell::FakeShell fake;
  // Gives the reply, or nothing if none came. The callback writes to a local variable by
  // reference, so the shell's queued work is run before returning; a reply arriving later would
  // write to a variable that is gone.
  std::optional<Result<std::string>> run(std::string name, std::string args) {
    std::optional<Result<std::string>> out;
    shell::CommandCall call{std::move(name), std::move(args), [&out](Result<std::string> r) { out = std::move(r); }};
    // True means the handler took the command, which it also does for one it then refuses.
    EXPECT_TRUE(shell::plugin_command_handle(fake, call));
    fake.run_pending();
    return out;
  }
  // "no error" stands for a success and also for a missing reply, so tests of a success check the
  // reply itself.
  std::string error_of(std::string name, std::string args = "{}") {
    auto r = run(std::move(name), std::move(args));
    if (!r || r->ok()) return "no error";
    EXPECT_EQ(r->error().code, "internal");
    return r->error().message;
  }
};

TEST_F(PluginCommands, RefusalsAndUnbuiltKeys) {
  EXPECT_EQ(error_of("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(error_of("plugin:opener|open_url", R"({"url":"file:///etc/passwd","with":null})"),
            "Not allowed to open url file:///etc/passwd");
  // The grant admits this command, as the admission cases show, but the handler has nothing to run
  // for it. That gives "not found" in place of the ACL message.
  EXPECT_EQ(error_of("plugin:app|version"), "Command plugin:app|version not found");
  auto calls = fake.calls();
  // The URL is checked before the shell is asked to open it, so the refused one leaves no trace
  // among the recorded calls.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("open_url"); }), 0);
  shell::CommandCall app{"settings_get", "{}", nullptr};
  // False leaves a command without the plugin prefix to be handled elsewhere, and no reply is
  // expected from here.
  EXPECT_FALSE(shell::plugin_command_handle(fake, app));
}

TEST_F(PluginCommands, BuiltOnesReachTheShell) {
  auto theme = run("plugin:window|set_theme", R"({"label":"main","value":"dark"})");
  ASSERT_TRUE(theme && theme->ok());
  // A command with no result to give still answers, with the JSON text null.
  EXPECT_EQ(theme->value(), "null");
  auto drag = run("plugin:window|start_dragging", R"({"label":"main"})");
  ASSERT_TRUE(drag && drag->ok());
  // The command is admitted first and its arguments are checked afterwards, so this message is
  // about the value and not about permission.
  EXPECT_EQ(error_of("plugin:window|set_theme", R"({"label":"main","value":"blue"})"),
            "invalid args for command plugin:window|set_theme: value must be \"light\", \"dark\" or null");
  auto opened = run("plugin:opener|open_url", R"({"url":"https://example.com","with":null})");
  ASSERT_TRUE(opened);
  auto calls = fake.calls();
  // The recorded call shows that the URL got past both the grant and the opener's patterns,
  // unchanged.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "open_url https://example.com"), calls.end());
  EXPECT_EQ(error_of("plugin:opener|reveal_item_in_dir", R"({"paths":[]})"),
            "invalid args for command plugin:opener|reveal_item_in_dir: paths must name at least one file or folder");
}

}  // namespace
}  // namespace corvane
