// availability_retry: which SIP connections it restarts (through a stand-in
// of the SIP user agents' source), in what order, what it logs for a failed restart, when it
// launches the tunnel, and that it always answers a fresh report.
#include <gtest/gtest.h>

#include <map>

#include "common/temp_dir.hpp"
#include "db/access.hpp"
#include "db/module_keys.hpp"
#include "db/migrations.hpp"
#include "db/open.hpp"
#include "db/settings.hpp"
#include "app/app_state.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/runtime_spawner.hpp"
#include "base/log.hpp"
#include "platform/secret_store_memory.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "telephony/availability/collect.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/tunnel/runtime.hpp"

namespace corvane::telephony {
namespace {

// Builds an App on an in-memory database and swaps the shared SIP source for callbacks that answer
// from the maps and vectors below. A test stores accounts with add(), runs the command with
// retry(), then reads applied, marks, the log or the tunnel's state. The callbacks capture this,
// so the source found at the start goes back in before the world is destroyed. Two worlds alive at
// once would replace each other's source.
struct RetryWorld {
  testing::TempFolder dir{"corvane-retry"};
  runtime::Runtime rt{runtime::RuntimeOptions{2, 2, nullptr}};
  App app;
  // Guards the containers that the callbacks touch. failing is the exception, read without the
  // lock, so a test fills it before calling retry().
  std::mutex mu;
  std::map<std::string, sip::SipRegStatus> statuses;
  std::map<std::string, std::string> ids;  // label -> id
  std::vector<std::string> applied;       // labels, in order
  std::vector<std::string> failing;       // labels whose restart fails
  std::vector<std::pair<std::string, bool>> marks;
  // The SIP user agents' own source, put back afterwards.
  AvailabilitySipSource previous = availability_sip_source();

  RetryWorld() {
    auto conn = db::db_open_memory(db::kSchemaVersion);
    DataDirs dirs;
    dirs.bin = dir.path / "bin";
    auto state = app_state_new(std::move(conn).value(), dirs, secret_vault_with_store(std::make_shared<MemorySecretStore>()));
    app.state = std::move(state).value();
    // The release API on a closed loopback port: a launch fails at once.
    app.state->providers = std::make_shared<ProviderHub>(provider_http_client_new(),
                                                         BaseOverrides{{"github", "http://127.0.0.1:1"}});
    commands::app_runtime_attach(app, rt);
    AvailabilitySipSource source;
    // An id with no entry in statuses yields nullopt, which is how an account that was not started
    // looks to the command.
    source.status_get = [this](AppState&, const std::string& id) -> std::optional<sip::SipRegStatus> {
      std::lock_guard lock(mu);
      auto it = statuses.find(id);
      if (it == statuses.end()) return std::nullopt;
      return it->second;
    };
    source.retry_mark = [this](AppState&, const std::string& id, bool on) {
      std::lock_guard lock(mu);
      marks.emplace_back(id, on);
    };
    // Answers true for any id, so an account left out of a restart was left out because of its
    // settings or its status.
    source.retry_possible = [](AppState&, const std::string&) { return true; };
    // id is taken by value, so it lives in the coroutine's frame, while this is read through the
    // closure, which has to outlive the coroutine. An id that add() did not record leaves label
    // empty, and the empty string then shows up in applied.
    source.account_apply = [this](App, std::string id) -> boost::asio::awaitable<Status> {
      std::string label;
      {
        std::lock_guard lock(mu);
        for (const auto& [l, i] : ids) {
          if (i == id) label = l;
        }
        applied.push_back(label);
      }
      for (const auto& f : failing) {
        if (f == label) co_return app_error_new(codes::network, "nu răspunde");
      }
      co_return Status{};
    };
    availability_sip_source_install(source);
  }
  // The body runs before the members are destroyed, so the runtime shuts down while app, mu and
  // the recorded containers still exist.
  ~RetryWorld() {
    availability_sip_source_install(previous);
    rt.shutdown();
  }

  // ASSERT_TRUE returns from add() alone; the test goes on with the failure recorded. Labels have
  // to differ within a test, since ids holds one id per label.
  void add(const std::string& label, bool enabled, std::string server, std::optional<sip::SipRegStatus> status) {
    sip::SipConfig config;
    config.server = std::move(server);
    config.username = "100";
    auto stored = db::with_db(*app.state->db, [&](db::Connection& c) {
      return sip::sip_account_insert(c, SipAccountKind::generic, label, enabled, config);
    });
    ASSERT_TRUE(stored) << stored.error().text();
    std::lock_guard lock(mu);
    ids[label] = stored->id;
    if (status) statuses[stored->id] = *status;
  }

  Result<std::string> retry() { return commands::command_run(app, "availability_retry", "{}"); }
};

sip::SipRegStatus status_of(SipRegState state, std::uint32_t calls = 0) {
  sip::SipRegStatus s;
  s.state = state;
  s.active_calls = calls;
  return s;
}

TEST(AvailabilityRetry, NothingToRestartOnlyRefreshes) {
  RetryWorld w;
  auto answer = w.retry();
  ASSERT_TRUE(answer) << answer.error().text();
  // Compares the start of the text, so level has to stay the first key.
  EXPECT_TRUE(answer->starts_with(R"({"level":"unconfigured")")) << *answer;
  EXPECT_TRUE(w.applied.empty());
  EXPECT_EQ(tunnel_snapshot(*tunnel_runtime_of(*w.app.state)).state, TunnelPhase::stopped);
}

// The first five accounts are skipped for one reason each: disabled, no server, registered, a call
// in progress despite the error state, already registering. The last two, one without a status and
// one in error with 0 calls, are restarted.
TEST(AvailabilityRetry, RestartsOnlyWhatIsDownAndLogsEachFailureInListOrder) {
  RetryWorld w;
  w.add("Oprită", false, "sip.example", std::nullopt);
  w.add("Fără server", true, "", std::nullopt);
  w.add("Înregistrată", true, "sip.example", status_of(SipRegState::registered));
  w.add("În apel", true, "sip.example", status_of(SipRegState::error, 1));
  w.add("Se înregistrează", true, "sip.example", status_of(SipRegState::registering));
  w.add("Nepornită", true, "sip.example", std::nullopt);
  w.add("Eroare", true, "sip.example", status_of(SipRegState::error));
  w.failing = {"Nepornită", "Eroare"};
  std::vector<std::string> registering;
  w.app.events->listen("sip:status", [&](std::string_view, const std::string& payload) {
    std::lock_guard lock(w.mu);
    registering.push_back(payload);
  });
  log::Capture capture;
  ASSERT_TRUE(w.retry());
  EXPECT_EQ(w.applied, (std::vector<std::string>{"Nepornită", "Eroare"}));
  std::vector<std::string> warnings;
  for (const auto& r : capture.records()) {
    if (r.level == log::Level::warn && r.text.starts_with("sip[")) warnings.push_back(r.text);
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{"sip[Nepornită]: reîncercarea a eșuat: nu răspunde",
                                                "sip[Eroare]: reîncercarea a eșuat: nu răspunde"}));
  // Two restarts give two events, even though both fail.
  ASSERT_EQ(registering.size(), 2u);
  EXPECT_NE(registering[0].find(R"("state":"registering")"), std::string::npos) << registering[0];
  // Marked as retrying around each restart.
  ASSERT_EQ(w.marks.size(), 4u);
  // Two accounts times on and off make 4 marks. Off in second place means that a failed restart
  // clears its mark too, and does so before the next account is marked.
  EXPECT_TRUE(w.marks[0].second);
  EXPECT_FALSE(w.marks[1].second);
}

TEST(AvailabilityRetry, TheTunnelStartsOnlyWhenEnabledWithoutAManualAddressAndNotAlreadyGoing) {
  RetryWorld w;
  auto tunnel = tunnel_runtime_of(*w.app.state);
  // Not enabled: left stopped.
  ASSERT_TRUE(w.retry());
  EXPECT_EQ(tunnel_snapshot(*tunnel).state, TunnelPhase::stopped);
  // The flag stays on for the remaining steps, so from here on the manual address or the tunnel's
  // phase decides.
  ASSERT_TRUE(db::with_db(*w.app.state->db, [](db::Connection& c) {
    return db::settings_set_private<bool>(c, db::keys::kTwilioTunnelEnabled, true);
  }));
  // A manual address: never launched.
  Settings manual = app_state_settings(*w.app.state);
  manual.public_url = "https://pub.example";
  ASSERT_TRUE(app_state_save_settings(*w.app.state, manual));
  ASSERT_TRUE(w.retry());
  EXPECT_EQ(tunnel_snapshot(*tunnel).state, TunnelPhase::stopped);
  // A running tunnel is left alone.
  Settings tunnelled = manual;
  tunnelled.public_url.reset();
  ASSERT_TRUE(app_state_save_settings(*w.app.state, tunnelled));
  {
    std::lock_guard lock(tunnel->mu);
    // 5 is a marker: a launch that rewrote started_at would show up in the comparison after the
    // retry.
    tunnel->started_at = 5;
    tunnel->state = TunnelState{TunnelPhase::running, "https://x.trycloudflare.com", std::nullopt, std::nullopt};
  }
  ASSERT_TRUE(w.retry());
  {
    std::lock_guard lock(tunnel->mu);
    EXPECT_EQ(tunnel->started_at, 5u);
    tunnel->started_at = 0;
    tunnel->state = TunnelState{TunnelPhase::error, std::nullopt, std::nullopt, "gata"};
  }
  // Stopped or failed: launched again.
  ASSERT_TRUE(w.retry());
  // The closed port gives the launch no answer, so it is either still going or has already failed.
  // The error phase alone would prove nothing, as it was set by hand above; losing the text "gata"
  // is what shows a new attempt.
  EXPECT_TRUE(tunnel_is_running(*tunnel) || tunnel_snapshot(*tunnel).state == TunnelPhase::error);
  EXPECT_NE(tunnel_snapshot(*tunnel).error, "gata");
}

}  // namespace
}  // namespace corvane::telephony
