#include <gtest/gtest.h>

#include "json/record.hpp"
#include "models/results/updater.hpp"

namespace corvane {
namespace {

using K = UpdateEventKind;
using P = UpdatePhase;

UpdateEvent ev(K kind) {
  UpdateEvent e;
  e.kind = kind;
  e.now_ms = 1000;
  return e;
}
UpdateEvent found(std::string version) {
  UpdateEvent e = ev(K::check_found);
  e.info = UpdateInfo{std::move(version), "notes", std::nullopt};
  return e;
}
UpdateEvent with_message(K kind, std::string m) {
  UpdateEvent e = ev(kind);
  e.message = std::move(m);
  return e;
}

void on(Updates& s, bool self_install = true) { updater_initial(s, "1.0.0", true, self_install, "https://x/dl"); }

// A state in `phase` with version 2.0.0 on offer, reached through the machine.
void at(Updates& s, P phase, bool requested = false) {
  on(s);
  update_apply(s, ev(K::check_start));
  update_apply(s, found("2.0.0"));
  if (phase == P::available) return;
  update_apply(s, ev(K::download_start));
  if (requested) update_apply(s, ev(K::install_command));
  if (phase == P::downloading) return;
  update_apply(s, ev(K::download_done));
  if (phase == P::ready) return;
  UpdateEvent w = ev(K::install_waiting);
  w.live_calls = 2;
  update_apply(s, w);
  if (phase == P::waiting_for_calls) return;
  update_apply(s, ev(K::install_begin));
}

TEST(UpdaterTransitions, InitialPhase) {
  Updates off;
  updater_initial(off, "1", false, true, "u");
  EXPECT_EQ(off.status.phase, P::disabled);
  Updates s;
  on(s);
  EXPECT_EQ(s.status.phase, P::idle);
  EXPECT_EQ(json::to_text(s.status),
            R"({"current_version":"1.0.0","phase":"idle","update":null,"progress":null,"install_requested":false,)"
            R"("self_install":true,"download_page":"https://x/dl","active_calls":0,"error":null,"checked_at":null})");
}

TEST(UpdaterTransitions, CheckStartsOnlyInItsPhases) {
  const struct {
    P from;
    bool starts;
  } cases[] = {{P::idle, true},         {P::up_to_date, true},   {P::available, true},
               {P::error, true},        {P::disabled, false},    {P::checking, false},
               {P::downloading, false}, {P::ready, false},       {P::waiting_for_calls, false},
               {P::installing, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(json::enum_text(c.from));
    Updates s;
    on(s);
    s.status.phase = c.from;
    s.status.error = "old";
    const auto out = update_apply(s, ev(K::check_start));
    EXPECT_EQ(s.status.phase, c.starts ? P::checking : c.from);
    EXPECT_EQ(out.changed, c.starts);
    if (c.starts) {
      EXPECT_EQ(s.status.error, std::nullopt);
    }
  }
}

TEST(UpdaterTransitions, CheckOutcomes) {
  Updates s;
  on(s);
  update_apply(s, ev(K::check_start));
  auto out = update_apply(s, found("2.0.0"));
  EXPECT_EQ(s.status.phase, P::available);
  EXPECT_TRUE(out.start_download);  // self-install on
  EXPECT_EQ(s.status.checked_at, 1000);

  Updates manual;
  on(manual, false);
  update_apply(manual, ev(K::check_start));
  EXPECT_FALSE(update_apply(manual, found("2.0.0")).start_download);

  // A check that finds nothing forgets the downloaded package.
  at(s, P::ready);
  s.status.phase = P::up_to_date;
  update_apply(s, ev(K::check_start));
  update_apply(s, ev(K::check_none));
  EXPECT_EQ(s.status.phase, P::up_to_date);
  EXPECT_EQ(s.status.update, std::nullopt);
  EXPECT_FALSE(s.kit_ready);
}

TEST(UpdaterTransitions, FoundVersionWithPackageOnDisk) {
  Updates s;
  at(s, P::ready);
  s.status.phase = P::available;
  s.status.install_requested = true;
  update_apply(s, ev(K::check_start));
  auto out = update_apply(s, found("2.0.0"));
  EXPECT_EQ(s.status.phase, P::ready);
  EXPECT_TRUE(out.start_install);
  // A newer version than the downloaded one: the old package is forgotten.
  s.status.phase = P::available;
  update_apply(s, ev(K::check_start));
  update_apply(s, found("3.0.0"));
  EXPECT_EQ(s.status.phase, P::available);
  EXPECT_FALSE(s.kit_ready);
}

TEST(UpdaterTransitions, FailedCheckByCommandShowsErrorPeriodicGoesBack) {
  Updates s;
  on(s);
  s.status.phase = P::up_to_date;
  update_apply(s, ev(K::check_start));
  UpdateEvent failed = with_message(K::check_failed, "no network");
  failed.by_command = true;
  update_apply(s, failed);
  EXPECT_EQ(s.status.phase, P::error);
  EXPECT_EQ(s.status.error, "no network");

  s.status.phase = P::up_to_date;
  s.status.error.reset();
  update_apply(s, ev(K::check_start));
  update_apply(s, with_message(K::check_failed, "no network"));
  EXPECT_EQ(s.status.phase, P::up_to_date);
  EXPECT_EQ(s.status.error, std::nullopt);
}

TEST(UpdaterTransitions, DownloadProgress) {
  Updates s;
  at(s, P::downloading);
  EXPECT_EQ(s.status.progress, 0);
  UpdateEvent p = ev(K::download_progress);
  p.received = 50;
  p.total = 200;
  EXPECT_TRUE(update_apply(s, p).changed);
  EXPECT_EQ(s.status.progress, 25);
  EXPECT_FALSE(update_apply(s, p).changed);  // same value: no event
  p.received = 500;                          // more than announced
  update_apply(s, p);
  EXPECT_EQ(s.status.progress, 100);
  p.total.reset();  // size not announced
  update_apply(s, p);
  EXPECT_EQ(s.status.progress, std::nullopt);
}

TEST(UpdaterTransitions, DownloadEnds) {
  Updates s;
  at(s, P::downloading);
  EXPECT_FALSE(update_apply(s, ev(K::download_done)).start_install);
  EXPECT_EQ(s.status.phase, P::ready);
  EXPECT_EQ(s.status.progress, std::nullopt);

  at(s, P::downloading, true);
  EXPECT_TRUE(update_apply(s, ev(K::download_done)).start_install);

  at(s, P::downloading);
  update_apply(s, with_message(K::download_failed, "disk full"));
  EXPECT_EQ(s.status.phase, P::available);
  EXPECT_EQ(s.status.error, std::nullopt);

  at(s, P::downloading, true);
  update_apply(s, with_message(K::download_failed, "disk full"));
  EXPECT_EQ(s.status.phase, P::error);
  EXPECT_EQ(s.status.error, "disk full");
  EXPECT_FALSE(s.status.install_requested);
}

TEST(UpdaterTransitions, InstallCommand) {
  Updates s;
  at(s, P::available);
  auto out = update_apply(s, ev(K::install_command));
  EXPECT_TRUE(s.status.install_requested);
  EXPECT_TRUE(out.start_download);

  at(s, P::ready);
  out = update_apply(s, ev(K::install_command));
  EXPECT_TRUE(out.start_install);

  // Without self-install, or in a disabled build, nothing changes.
  Updates manual;
  on(manual, false);
  manual.status.phase = P::available;
  manual.status.update = UpdateInfo{"2.0.0", {}, {}};
  EXPECT_FALSE(update_apply(manual, ev(K::install_command)).changed);
  Updates off;
  updater_initial(off, "1", false, true, "u");
  EXPECT_FALSE(update_apply(off, ev(K::install_command)).changed);
  EXPECT_EQ(off.status.phase, P::disabled);
}

TEST(UpdaterTransitions, InstallationAndLater) {
  Updates s;
  at(s, P::waiting_for_calls, true);
  EXPECT_EQ(s.status.active_calls, 2u);
  update_apply(s, ev(K::later_command));
  EXPECT_EQ(s.status.phase, P::ready);
  EXPECT_EQ(s.status.active_calls, 0u);
  EXPECT_FALSE(s.status.install_requested);

  at(s, P::installing, true);
  EXPECT_EQ(s.status.phase, P::installing);
  EXPECT_FALSE(update_apply(s, ev(K::later_command)).changed);

  update_apply(s, with_message(K::install_failed, "bad signature"));
  EXPECT_EQ(s.status.phase, P::error);
  EXPECT_EQ(s.status.error, "bad signature");
  EXPECT_FALSE(s.status.install_requested);
  EXPECT_FALSE(s.kit_ready);
}

}  // namespace
}  // namespace corvane
