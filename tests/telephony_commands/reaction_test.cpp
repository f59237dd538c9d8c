// The tunnel commands, the manual public address, the telephony reaction to
// a saved settings change and the exit step, on a real store with recording
// doubles for the tunnel host, the number synchronisation, the SIP user
// agents and the availability monitor.
#include <gtest/gtest.h>

#include "app/settings_change.hpp"
#include "db/access.hpp"
#include "db/module_keys.hpp"
#include "app/app_state.hpp"
#include "telephony/public_url.hpp"
#include "telephony/sip/store.hpp"
#include "telephony_commands/recording_ops.hpp"

namespace corvane::telephony_commands_test {
namespace {

using namespace corvane::telephony;
using provider_commands_test::njson;
using sip::SipConfig;
using Seen = std::vector<std::string>;

class TelephonyReaction : public ::testing::Test {
 protected:
  void SetUp() override { ui_language_set(UiLanguage::En); }

  Settings settings(bool take_calls, std::optional<std::string> url = std::nullopt, std::uint16_t port = 8787) {
    Settings s = app_state_settings(*w.state);
    s.auto_answer = take_calls;
    s.public_url = std::move(url);
    s.server_port = port;
    return s;
  }
  void store(const Settings& s) { ASSERT_TRUE(app_state_save_settings(*w.state, s).ok()); }
  void enable_tunnel(bool on) { setting_set_bool(*w.state->db, db::keys::kTwilioTunnelEnabled, on); }
  bool tunnel_enabled() { return setting_get_bool(*w.state->db, db::keys::kTwilioTunnelEnabled); }
  std::shared_ptr<TunnelRuntime> tunnel() { return tunnel_runtime_of(*w.state); }
  // A tunnel that runs (its stand-in task owns the runtime).
  void run_tunnel() {
    (void)tunnel_launch(tunnel(), ops.tunnel_host(w.app));
    ASSERT_TRUE(r.wait_for("task"));
    r.clear();
  }
  void react(const Settings& old_settings, const Settings& new_settings) {
    telephony_settings_changed(w.app, old_settings, new_settings, ops);
  }

  // The recorder outlives the world: a detached task of the world's runtime
  // (the killed tunnel's address change) may still record while the test
  // ends, and the world's runtime finishes its threads when it goes.
  Recorder r;
  World w;
  TelephonyOps ops = recording_ops(w, r);
};

TEST_F(TelephonyReaction, TakeCallsUnchanged) {
  struct Case {
    const char* name;
    bool take_calls;
    std::optional<std::string> was, now;
    bool enabled, running;
    Seen want;
  } cases[] = {
      {"both off, address set", false, std::nullopt, "https://pub.example", true, true, {}},
      {"both off, address cleared", false, "https://pub.example", std::nullopt, true, false, {}},
      {"address set while the tunnel runs", true, std::nullopt, "https://pub.example", true, true,
       {"status:stopped", "sync"}},
      {"address set, no tunnel", true, std::nullopt, "https://pub.example", true, false, {"sync"}},
      {"address changed", true, "https://a.example", "https://b.example", false, false, {"sync"}},
      {"address cleared, tunnel enabled", true, "https://pub.example", std::nullopt, true, false,
       {"status:starting", "task"}},
      {"address cleared, tunnel not enabled", true, "https://pub.example", std::nullopt, false, false, {}},
      {"address unchanged", true, "https://pub.example", "https://pub.example", true, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    enable_tunnel(c.enabled);
    if (c.running) run_tunnel();
    react(settings(c.take_calls, c.was), settings(c.take_calls, c.now));
    if (!c.want.empty()) ASSERT_TRUE(r.wait_for(c.want.back()));
    Seen seen = r.seen();
    // The killed stand-in's address change arrives on its own task.
    std::erase(seen, "url:none");
    EXPECT_EQ(seen, c.want);
    // The reaction never changes the user's wish for the tunnel.
    EXPECT_EQ(tunnel_enabled(), c.enabled);
    (void)tunnel_kill(tunnel(), TunnelHost{});
    r.clear();
  }
}

TEST_F(TelephonyReaction, PortChangeRestartsTheProgramWithoutStopping) {
  run_tunnel();
  const std::uint64_t before = tunnel()->kill_signal.value();
  react(settings(true, std::nullopt, 8787), settings(true, std::nullopt, 8788));
  EXPECT_EQ(tunnel()->kill_signal.value(), before + 1);
  EXPECT_TRUE(tunnel_is_running(*tunnel()));
  EXPECT_EQ(phase_of(tunnel_snapshot(*tunnel())), "starting");
  EXPECT_EQ(r.seen(), Seen{});  // no `stopped`
  // No tunnel: nothing to signal.
  (void)tunnel_kill(tunnel(), TunnelHost{});
  const std::uint64_t killed = tunnel()->kill_signal.value();
  react(settings(true, std::nullopt, 8788), settings(true, std::nullopt, 8789));
  EXPECT_EQ(tunnel()->kill_signal.value(), killed);
  // Take calls off: the port is the local server's business only.
  run_tunnel();
  react(settings(false, std::nullopt, 8789), settings(false, std::nullopt, 8790));
  EXPECT_EQ(tunnel()->kill_signal.value(), killed);
}

TEST_F(TelephonyReaction, TakeCallsSwitched) {
  SipConfig config;
  config.server = "127.0.0.1";
  std::vector<std::string> ids;
  for (const auto& [label, enabled] : {std::pair{"A", true}, {"B", false}, {"C", true}}) {
    auto a = sip::db_sip_account_insert(*w.state->db, label, enabled, config);
    ASSERT_TRUE(a.ok());
    ids.push_back(a->id);
  }
  // On without an address: the enabled tunnel starts, the enabled accounts
  // are applied oldest first, then the monitor wakes.
  enable_tunnel(true);
  react(settings(false), settings(true));
  ASSERT_TRUE(r.wait_for("wake"));
  ASSERT_TRUE(r.wait_for("task"));
  Seen seen = r.seen();
  std::erase(seen, "task");  // the tunnel's task runs beside the accounts' one
  EXPECT_EQ(seen, (Seen{"status:starting", "apply:" + ids[0], "apply:" + ids[2], "wake"}));
  r.clear();

  // Off: the tunnel is killed and every user agent stopped. The killed
  // stand-in's address change comes on its own task, possibly after the
  // wake: waited for here, so it does not land in the next step.
  react(settings(true), settings(false));
  ASSERT_TRUE(r.wait_for("wake"));
  ASSERT_TRUE(r.wait_for("url:none"));
  seen = r.seen();
  std::erase(seen, "url:none");
  EXPECT_EQ(seen, (Seen{"status:stopped", "sip_stop_all", "wake"}));
  EXPECT_FALSE(tunnel_is_running(*tunnel()));
  EXPECT_TRUE(tunnel_enabled());
  r.clear();

  // On with an address: a forced synchronisation, no tunnel.
  react(settings(false, "https://pub.example"), settings(true, "https://pub.example"));
  ASSERT_TRUE(r.wait_for("wake"));
  EXPECT_EQ(r.seen(), (Seen{"sync:forced", "apply:" + ids[0], "apply:" + ids[2], "wake"}));
  r.clear();

  // On with the tunnel not wanted: only the accounts.
  enable_tunnel(false);
  react(settings(false), settings(true));
  ASSERT_TRUE(r.wait_for("wake"));
  EXPECT_EQ(r.seen(), (Seen{"apply:" + ids[0], "apply:" + ids[2], "wake"}));
}

TEST_F(TelephonyReaction, TunnelStartAndStop) {
  // The manual address is checked before Take calls.
  store(settings(false, "https://pub.example"));
  auto refused = tunnel_start(w.app, ops);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "invalid_input");
  EXPECT_EQ(refused.error().message, "You're using a manual public URL. Clear it to start the tunnel.");
  store(settings(false));
  refused = tunnel_start(w.app, ops);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "“Take calls” is off on this computer. Turn it on from the status indicator (bottom right), then start "
            "the tunnel.");
  EXPECT_FALSE(db::db_setting_get_bool(*w.state->db, db::keys::kTwilioTunnelEnabled).value().has_value());
  EXPECT_EQ(r.seen(), Seen{});

  store(settings(true));
  auto first = tunnel_start(w.app, ops);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(phase_of(*first), "starting");
  EXPECT_TRUE(tunnel_enabled());
  ASSERT_TRUE(r.wait_for("task"));
  // A second start reports the running tunnel and starts nothing.
  auto second = tunnel_start(w.app, ops);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(phase_of(*second), "starting");
  EXPECT_EQ(r.seen(), (Seen{"status:starting", "task"}));

  EXPECT_EQ(phase_of(tunnel_stop(w.app, ops)), "stopped");
  EXPECT_FALSE(tunnel_enabled());
  EXPECT_FALSE(tunnel_is_running(*tunnel()));
  // Stopping works with a manual address and nothing running.
  enable_tunnel(true);
  store(settings(true, "https://pub.example"));
  EXPECT_EQ(phase_of(tunnel_stop(w.app, ops)), "stopped");
  EXPECT_FALSE(tunnel_enabled());
}

// public_url_set through the command table, with the reaction pointed at
// the recording doubles for the length of the test.
class PublicUrlSet : public TelephonyReaction {
 protected:
  void SetUp() override {
    TelephonyReaction::SetUp();
    settings_reactions_edit([this](SettingsReactions& rs) {
      saved_ = rs.tunnel_apply_setting;
      rs.tunnel_apply_setting = [this](const App& app, const Settings& o, const Settings& n) {
        telephony_settings_changed(app, o, n, ops);
      };
    });
  }
  void TearDown() override {
    settings_reactions_edit([this](SettingsReactions& rs) { rs.tunnel_apply_setting = saved_; });
  }
  std::function<void(const App&, const Settings&, const Settings&)> saved_;
};

TEST_F(PublicUrlSet, AddressRules) {
  store(settings(false));
  const std::string invalid = "The public URL must be a valid https:// address.";
  struct Case {
    njson url;
    njson want;
  } cases[] = {
      {"http://pub.example", {{"code", "invalid_input"}, {"message", invalid}}},
      {"https://", {{"code", "invalid_input"}, {"message", invalid}}},
      {"https:///x", {{"code", "invalid_input"}, {"message", invalid}}},
      {"  https://pub.example//  ", {{"url", "https://pub.example"}, {"source", "manual"}, {"synced", njson::array()}}},
      {"   ", {{"url", nullptr}, {"source", "none"}, {"synced", njson::array()}}},
      {"https://pub.example/", {{"url", "https://pub.example"}, {"source", "manual"}, {"synced", njson::array()}}},
      {nullptr, {{"url", nullptr}, {"source", "none"}, {"synced", njson::array()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.dump());
    const auto before = app_state_settings(*w.state).public_url;
    EXPECT_EQ(w.run("public_url_set", {{"url", c.url}}), c.want);
    const auto after = app_state_settings(*w.state).public_url;
    if (c.want.contains("code")) {
      EXPECT_EQ(after, before);  // a refused change saves nothing
    } else {
      EXPECT_EQ(after, c.want["url"].is_null() ? std::nullopt : std::optional<std::string>(c.want["url"]));
    }
  }
  // Take calls off: the reaction touched nothing.
  EXPECT_EQ(r.seen(), Seen{});
}

TEST_F(PublicUrlSet, ClearingRestartsTheWantedTunnel) {
  store(settings(true, "https://pub.example"));
  enable_tunnel(true);
  EXPECT_EQ(w.run("public_url_set", {{"url", nullptr}}),
            (njson{{"url", nullptr}, {"source", "none"}, {"synced", njson::array()}}));
  ASSERT_TRUE(r.wait_for("task"));
  EXPECT_EQ(r.seen(), (Seen{"status:starting", "task"}));
  EXPECT_TRUE(tunnel_is_running(*tunnel()));
  // Setting an address again stops it and re-points the numbers; the wish stays.
  r.clear();
  EXPECT_EQ(w.run("public_url_set", {{"url", "https://pub.example"}})["source"], "manual");
  ASSERT_TRUE(r.wait_for("sync"));
  EXPECT_FALSE(tunnel_is_running(*tunnel()));
  EXPECT_TRUE(tunnel_enabled());
}

TEST_F(TelephonyReaction, TunnelStatusCommand) {
  EXPECT_EQ(w.run("tunnel_status"),
            (njson{{"state", "stopped"}, {"url", nullptr}, {"download_progress", nullptr}, {"error", nullptr}}));
  run_tunnel();
  EXPECT_EQ(w.run("tunnel_status")["state"], "starting");
}

// The exit step, with a manual clock that each 50 ms look moves on.
class TelephonyExit : public TelephonyReaction {
 protected:
  ExitWait wait(std::function<void()> on_look = {}) {
    ExitWait e;
    e.clock = &clock;
    e.pause = [this, on_look](runtime::Duration d) {
      ++looks;
      EXPECT_EQ(d, std::chrono::milliseconds(50));
      if (on_look) on_look();
      clock.advance(d);
    };
    return e;
  }
  void store_address() {
    ASSERT_TRUE(db::db_twilio_tunnel_url_store(*w.state->db, std::string("https://abc.trycloudflare.com")).ok());
  }
  runtime::ManualClock clock;
  int looks = 0;
};

TEST_F(TelephonyExit, GivesUpOnAProgramThatNeverEnds) {
  run_tunnel();
  tunnel()->child_running.store(true);
  store_address();
  telephony_shutdown(w.app, ops, wait());
  // More than 2 whole seconds: the look at 3 s is the last.
  EXPECT_EQ(looks, 60);
  EXPECT_EQ(r.seen().front(), "sip_shutdown");
  EXPECT_EQ(r.seen()[1], "status:stopped");
  EXPECT_FALSE(tunnel_is_running(*tunnel()));
  EXPECT_EQ(db::db_twilio_tunnel_url_get(*w.state->db).value(), std::nullopt);
}

TEST_F(TelephonyExit, StopsWaitingWhenTheProgramEnds) {
  run_tunnel();
  tunnel()->child_running.store(true);
  store_address();
  telephony_shutdown(w.app, ops, wait([this] {
                       if (looks == 3) tunnel()->child_running.store(false);
                     }));
  EXPECT_EQ(looks, 3);
  EXPECT_EQ(db::db_twilio_tunnel_url_get(*w.state->db).value(), std::nullopt);
}

TEST_F(TelephonyExit, NoTunnelNoWait) {
  store_address();
  tunnel()->child_running.store(true);  // not owned by a task: nothing to kill
  telephony_shutdown(w.app, ops, wait());
  EXPECT_EQ(looks, 0);
  EXPECT_EQ(r.seen(), Seen{"sip_shutdown"});
  EXPECT_EQ(db::db_twilio_tunnel_url_get(*w.state->db).value(), std::nullopt);
}

}  // namespace
}  // namespace corvane::telephony_commands_test
