// The tunnel task against the fake release server and fake tunnel program:
// the verified download, the run and its address, the restarts with their
// pauses on the manual clock, and the kill at any point.
#include <signal.h>

#include <gtest/gtest.h>

#include "common/peer_run.hpp"
#include "i18n/language.hpp"
#include "platform/process.hpp"
#include "tunnel/tunnel_world.hpp"

namespace corvane::telephony {
namespace {

using testing::TunnelWorld;

// Runs the real tunnel task from launch to kill against a local release server and a fake tunnel
// program. Each test prepares a TunnelWorld, starts the task with tunnel_launch and then follows
// the events the host records, because the work happens on the runtime's threads. Pauses and
// limits run on the manual clock, so a test first waits until the task has set its timer and only
// then moves the time. An index into the event list separates a new run from an earlier one. Tests
// that leave a program running end it with tunnel_kill and wait for the child to be gone.
bool running_with_url(const TunnelState& s) {
  return s.state == TunnelPhase::running && s.url == "https://abc-def.trycloudflare.com";
}

// Follows one complete run. The expected order is starting, downloading from 0 to 1, starting
// again for the launch of the program, then running with the address.
TEST(TunnelTask, DownloadsVerifiesRunsAndPublishesTheAddress) {
  TunnelWorld w;
  std::filesystem::path asset = w.dir.path / "asset";
  testing::make_fake_cloudflared(asset, "ok");
  testing::ReleaseServer server(w.dir.path, asset);
  // The task gets this address through the host, so it has to be set before the launch.
  w.release_base = server.base();
  tunnel_launch(w.tunnel, w.host());
  ASSERT_TRUE(w.wait_event(running_with_url));
  const auto events = w.events_copy();
  // The checks below index two events from the front and one before the last, so a shorter list
  // must stop the test here.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front().state, TunnelPhase::starting);
  EXPECT_EQ(events[1].state, TunnelPhase::downloading);
  EXPECT_EQ(events[1].download_progress, 0.0f);
  std::size_t downloading = 0;
  float last = -1;
  for (const auto& e : events) {
    if (e.state != TunnelPhase::downloading) continue;
    ++downloading;
    // Progress must strictly grow, so an unchanged value is not published a second time.
    EXPECT_GT(*e.download_progress, last);
    last = *e.download_progress;
  }
  EXPECT_EQ(last, 1.0f);
  // Whole percents from 0 to 100 make 101 values, which bounds the events however many pieces the
  // download arrives in.
  EXPECT_LE(downloading, 101u);
  EXPECT_EQ(events[events.size() - 2].state, TunnelPhase::starting);
  // The whole command line is compared, in order. The program is pointed at a configuration file
  // in its own folder and at the local port from the host.
  EXPECT_EQ(w.argv(), (std::vector<std::string>{"tunnel", "--no-autoupdate", "--config",
                                                (w.bin / "cloudflared-quick.yml").string(), "--url",
                                                "http://127.0.0.1:8787"}));
  std::ifstream config(w.bin / "cloudflared-quick.yml", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(config), {}), std::string(kConfigText));
  // The folder holds a program that will be run, so its group and other users get no access at
  // all.
  EXPECT_EQ(std::filesystem::status(w.bin).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  // The address goes out through a separate callback and may come later than the running event, so
  // it is waited for.
  EXPECT_TRUE(testing::wait_until([&] {
    std::lock_guard lock(w.mu);
    return !w.urls.empty() && w.urls.back() == "https://abc-def.trycloudflare.com";
  }));
  EXPECT_EQ(w.stored_hash, *file_sha256_hex(asset));
  EXPECT_EQ(std::filesystem::status(w.bin / "cloudflared").permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
  // The pid is kept in a local so the process group can still be looked up after the run has
  // ended.
  const int pid = w.tunnel->child_pid.load();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(tunnel_kill(w.tunnel, w.host()).state, TunnelPhase::stopped);
  // The kill returns the stopped state; the end of the child is a separate thing to wait for.
  EXPECT_TRUE(w.wait_child_gone());
  EXPECT_FALSE(platform::process_group_alive(pid));
  // Nothing is left but the program and its configuration.
  for (const auto& entry : std::filesystem::directory_iterator(w.bin)) {
    EXPECT_FALSE(entry.path().extension() == ".part") << entry.path();
  }
}

TEST(TunnelTask, AVerifiedProgramIsNotDownloadedAgainButAChangedByteIs) {
  TunnelWorld w;
  std::filesystem::path asset = w.dir.path / "asset";
  testing::make_fake_cloudflared(asset, "ok");
  testing::ReleaseServer server(w.dir.path, asset);
  w.release_base = server.base();
  // This also stores the file's hash, so the first launch finds a match and asks the server for
  // nothing.
  w.install_program("ok");
  tunnel_launch(w.tunnel, w.host());
  ASSERT_TRUE(w.wait_event(running_with_url));
  EXPECT_TRUE(server.paths().empty());
  tunnel_kill(w.tunnel, w.host());
  // The first run must be over before its program file is altered and launched again.
  ASSERT_TRUE(w.wait_child_gone());
  testing::change_one_byte(w.bin / "cloudflared");
  // Searching from here keeps the running event of the first launch from satisfying the second
  // wait.
  const std::size_t from = w.events_copy().size();
  w.clock.advance(std::chrono::seconds(1));  // a new launch token
  tunnel_launch(w.tunnel, w.host());
  ASSERT_TRUE(w.wait_event(running_with_url, from));
  EXPECT_EQ(server.paths().size(), 2u);  // the release and the asset
  EXPECT_EQ(*file_sha256_hex(w.bin / "cloudflared"), *file_sha256_hex(asset));
  tunnel_kill(w.tunnel, w.host());
  EXPECT_TRUE(w.wait_child_gone());
}

TEST(TunnelTask, NoUsableChecksumMeansNothingIsDownloadedOrRun) {
  // A digest that doesn't match and one that is absent end the same way, with the same message.
  for (const std::string digest : {"wrong", "none"}) {
    SCOPED_TRACE(digest);
    TunnelWorld w;
    std::filesystem::path asset = w.dir.path / "asset";
    testing::make_fake_cloudflared(asset, "ok");
    testing::ReleaseServer server(w.dir.path, asset, {"--digest", digest});
    w.release_base = server.base();
    tunnel_launch(w.tunnel, w.host());
    auto at = w.wait_phase(TunnelPhase::error);
    ASSERT_TRUE(at);
    LanguageOverride ro(0);
    EXPECT_EQ(w.events_copy()[*at].error,
              "Fișierul cloudflared descărcat nu corespunde sumei SHA-256 publicate. Încearcă din nou.");
    EXPECT_FALSE(std::filesystem::exists(w.bin / "cloudflared"));
    // The folder has to be empty: a leftover partial download counts as a failure too.
    for (const auto& entry : std::filesystem::directory_iterator(w.bin)) ADD_FAILURE() << entry.path();
    // The error event can be seen before the record is released, so the release gets its own wait.
    EXPECT_TRUE(testing::wait_until([&] { return !tunnel_is_running(*w.tunnel); }));
    // A hash stored now would let a later launch trust a file that never passed the check.
    EXPECT_EQ(w.stored_hash, std::nullopt);
  }
}

TEST(TunnelTask, UpperCaseDigestAndARedirectOnTheSameOriginAreAccepted) {
  TunnelWorld w;
  std::filesystem::path asset = w.dir.path / "asset";
  testing::make_fake_cloudflared(asset, "ok");
  testing::ReleaseServer server(w.dir.path, asset, {"--digest", "upper", "--redirect"});
  w.release_base = server.base();
  tunnel_launch(w.tunnel, w.host());
  ASSERT_TRUE(w.wait_event(running_with_url));
  // The three requests are the release, the asset address and the address it redirects to.
  EXPECT_EQ(server.paths().size(), 3u);
  tunnel_kill(w.tunnel, w.host());
  EXPECT_TRUE(w.wait_child_gone());
}

TEST(TunnelTask, AKillDuringTheDownloadRemovesThatTasksFileAndTheNextLaunchDownloadsCleanly) {
  TunnelWorld w;
  std::filesystem::path asset = w.dir.path / "asset";
  testing::make_fake_cloudflared(asset, "ok");
  // The two servers need separate folders, since each writes release.log and release.out in the
  // one it is given. The folder must exist before the server opens its output there.
  std::filesystem::create_directories(w.dir.path / "stalled");
  {
    testing::ReleaseServer stalled(w.dir.path / "stalled", asset, {"--stall"});
    w.release_base = stalled.base();
    tunnel_launch(w.tunnel, w.host());
    // Progress above a tenth means that bytes have arrived, so the partial file must exist by now.
    ASSERT_TRUE(w.wait_event([](const TunnelState& s) {
      return s.state == TunnelPhase::downloading && s.download_progress && *s.download_progress > 0.1f;
    }));
    bool part_seen = false;
    for (const auto& entry : std::filesystem::directory_iterator(w.bin)) part_seen |= entry.path().extension() == ".part";
    EXPECT_TRUE(part_seen);
    tunnel_kill(w.tunnel, w.host());
    // The task removes its file some time after the kill. The stalled server is still alive during
    // this wait, so it is the kill that ends the download and not a lost connection.
    EXPECT_TRUE(testing::wait_until([&] {
      for (const auto& entry : std::filesystem::directory_iterator(w.bin)) {
        if (entry.path().extension() == ".part") return false;
      }
      return true;
    }));
  }
  // A download cut short must never appear under the program's final name.
  EXPECT_FALSE(std::filesystem::exists(w.bin / "cloudflared"));
  EXPECT_EQ(tunnel_snapshot(*w.tunnel).state, TunnelPhase::stopped);
  testing::ReleaseServer server(w.dir.path, asset);
  w.release_base = server.base();
  const std::size_t from = w.events_copy().size();
  w.clock.advance(std::chrono::seconds(1));
  tunnel_launch(w.tunnel, w.host());
  ASSERT_TRUE(w.wait_event(running_with_url, from));
  tunnel_kill(w.tunnel, w.host());
  EXPECT_TRUE(w.wait_child_gone());
}

// The address still has to be found although the program also prints bytes that are not UTF-8. A
// reader that gave up on them would never reach the running state.
TEST(TunnelTask, ALineThatIsNotUtf8KeepsThePipeDrained) {
  TunnelWorld w;
  w.install_program("badutf8");
  tunnel_launch(w.tunnel, w.host());
  ASSERT_TRUE(w.wait_event(running_with_url));
  tunnel_kill(w.tunnel, w.host());
  EXPECT_TRUE(w.wait_child_gone());
}

TEST(TunnelTask, FiveQuickFailuresPauseTwoFourEightSixteenThenGiveUp) {
  TunnelWorld w;
  w.install_program("err");
  LanguageOverride ro(0);
  tunnel_launch(w.tunnel, w.host());
  std::size_t from = 0;
  // The pause doubles after every quick failure, so the four pauses add up to 30 s of manual time.
  for (int pause : {2, 4, 8, 16}) {
    SCOPED_TRACE(pause);
    // The countdown text tells this pause from the others, as the rest of the message is the same
    // each time.
    const std::string countdown = fmt::format(" Repornesc în {} s…", pause);
    auto at = w.wait_event([&](const TunnelState& s) { return s.error && s.error->ends_with(countdown); }, from);
    ASSERT_TRUE(at);
    EXPECT_EQ(*w.events_copy()[*at].error,
              "cloudflared s-a oprit (cod 1): failed to request quick Tunnel: dial tcp: no route." + countdown);
    from = *at + 1;
    // The timer must be on the clock before the time moves. If the clock went first, the pause
    // would be counted from the later time and the steps below would fall short.
    ASSERT_TRUE(w.clock.wait_pending(1));
    // A moment short of the pause starts nothing.
    w.clock.advance(std::chrono::seconds(pause) - std::chrono::milliseconds(1));
    // The countdown is the last event so far, so the size equals the index just after it.
    EXPECT_EQ(w.events_copy().size(), from);
    w.clock.advance(std::chrono::milliseconds(1));
  }
  // The fifth failure is final: it gives the error state with the count of stops, and no further
  // countdown.
  auto failed = w.wait_phase(TunnelPhase::error, from);
  ASSERT_TRUE(failed);
  EXPECT_EQ(w.events_copy()[*failed].error,
            "cloudflared s-a oprit de 5 ori: cloudflared s-a oprit (cod 1): failed to request quick Tunnel: dial tcp: no route.");
  EXPECT_TRUE(testing::wait_until([&] { return !tunnel_is_running(*w.tunnel); }));
}

TEST(TunnelTask, NoAddressWithinAMinuteAsksToCheckTheInternet) {
  TunnelWorld w;
  w.install_program("silent");
  LanguageOverride ro(0);
  tunnel_launch(w.tunnel, w.host());
  ASSERT_TRUE(testing::wait_until([&] { return w.tunnel->child_pid.load() > 0; }));
  // The child exists before the limit on its address is set, so both are waited for before the
  // minute passes.
  ASSERT_TRUE(w.clock.wait_pending(1));
  const int pid = w.tunnel->child_pid.load();
  w.clock.advance(std::chrono::seconds(60));
  // A missing address counts as a failure with a pause, not as the end: the message already
  // announces the first pause of 2 s.
  auto at = w.wait_event([](const TunnelState& s) { return s.error.has_value(); });
  ASSERT_TRUE(at);
  EXPECT_EQ(*w.events_copy()[*at].error,
            "cloudflared nu a primit o adresă în 60 de secunde (verifică internetul). Repornesc în 2 s…");
  // The program was still running without a word, so the task itself has to end it.
  EXPECT_TRUE(testing::wait_until([&] { return !platform::process_group_alive(pid); }));
  // The kill arrives during the pause and has to end the task there, as the manual clock never
  // reaches the restart.
  tunnel_kill(w.tunnel, w.host());
  EXPECT_TRUE(w.wait_child_gone());
}

TEST(TunnelTask, APortChangeRestartsTheProgramOnTheNewPortAtOnce) {
  TunnelWorld w;
  w.install_program("ok");
  tunnel_launch(w.tunnel, w.host());
  ASSERT_TRUE(w.wait_event(running_with_url));
  const std::size_t from = w.events_copy().size();
  {
    // The task reads the port from its own thread, so the change is made under the same mutex.
    std::lock_guard lock(w.mu);
    w.port = 9999;
  }
  // Moving the signal without tunnel_kill wakes the task but leaves it the owner of the record, so
  // it restarts instead of stopping.
  w.tunnel->kill_signal.increment();
  ASSERT_TRUE(w.wait_phase(TunnelPhase::starting, from));
  // The clock is not advanced in this test, so a restart that waited for a pause would never get
  // here.
  ASSERT_TRUE(w.wait_event(running_with_url, from));
  EXPECT_EQ(w.argv().back(), "http://127.0.0.1:9999");
  tunnel_kill(w.tunnel, w.host());
  EXPECT_TRUE(w.wait_child_gone());
}

// The checksum is compared again before a restart, not just at launch, so a file that matched once
// is not run after it has changed.
TEST(TunnelTask, AProgramChangedBeforeARestartIsNeverStarted) {
  TunnelWorld w;
  w.install_program("ok");
  tunnel_launch(w.tunnel, w.host());
  ASSERT_TRUE(w.wait_event(running_with_url));
  const std::size_t from = w.events_copy().size();
  testing::change_one_byte(w.bin / "cloudflared");
  // The first run left this file behind. With it removed, finding it again at the end would prove
  // a second start.
  std::filesystem::remove(w.bin / "fake-pid");
  w.tunnel->kill_signal.increment();  // as a port change does: the program restarts
  auto at = w.wait_phase(TunnelPhase::error, from);
  ASSERT_TRUE(at);
  EXPECT_EQ(w.events_copy()[*at].error,
            "Fișierul cloudflared descărcat nu corespunde sumei SHA-256 publicate. Încearcă din nou.");
  EXPECT_TRUE(w.wait_child_gone());
  EXPECT_FALSE(std::filesystem::exists(w.bin / "fake-pid"));
}

}  // namespace
}  // namespace corvane::telephony
