/*
 * Checks how a time zone setting and the computer's own zone are turned into the zone the program
 * uses, and what is logged on the way. The table cases pass both texts to the resolver directly,
 * so their results do not depend on the machine. Reading the computer's zone is tested apart,
 * through a probe whose paths point into a temporary directory. The last tests go through the
 * stored setting, which is shared by the whole process, so they put it back to "auto" when done.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/log.hpp"
#include "timezone/timezone.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::size_t tz_warnings(const log::Capture& c) { return c.count(log::Level::warn, "corvane_lib::timezone"); }

TEST(TimezoneResolve, ChoiceTable) {
  struct Case {
    const char* setting;
    // nullopt stands for a computer's zone that could not be read; a text is still trimmed and
    // looked up, so it can be rejected too.
    std::optional<std::string> system;
    const char* name;
    TimezoneSource source;
    std::size_t warnings;
  };
  const Case cases[] = {
      {"  Europe/Bucharest \t", "America/New_York", "Europe/Bucharest", TimezoneSource::Chosen, 0},
      {"Europe/Bucharest", std::nullopt, "Europe/Bucharest", TimezoneSource::Chosen, 0},
      {"UTC", "Europe/Rome", "UTC", TimezoneSource::Chosen, 0},
      {"auto", "Europe/Rome", "Europe/Rome", TimezoneSource::Auto, 0},
      {"", " Europe/Rome\n", "Europe/Rome", TimezoneSource::Auto, 0},
      {" auto ", "Europe/Rome", "Europe/Rome", TimezoneSource::Auto, 0},
      // Names of the zone database outside the offered list still count.
      {"US/Eastern", "Europe/Rome", "US/Eastern", TimezoneSource::Chosen, 0},
      {"auto", "Etc/UTC", "Etc/UTC", TimezoneSource::Auto, 0},
      // A known name in the wrong case is not found: one warning, computer's zone.
      {"europe/bucharest", "Europe/Rome", "Europe/Rome", TimezoneSource::Auto, 1},
      {"Mars/Olympus", "Europe/Rome", "Europe/Rome", TimezoneSource::Auto, 1},
      {"AUTO", "Europe/Rome", "Europe/Rome", TimezoneSource::Auto, 1},
      // The computer's zone cannot be read: UTC as fallback, one warning.
      {"auto", std::nullopt, "UTC", TimezoneSource::Fallback, 1},
      {"", std::nullopt, "UTC", TimezoneSource::Fallback, 1},
      {"auto", "Nowhere/Special", "UTC", TimezoneSource::Fallback, 1},
      // Both unusable: a warning for each.
      {"europe/rome", std::nullopt, "UTC", TimezoneSource::Fallback, 2},
  };
  for (const auto& c : cases) {
    // A new capture for each row starts its count at zero; it must exist before the resolver runs,
    // or the warnings would be missed.
    log::Capture cap;
    AppTimeZone tz = timezone_resolve(c.setting, c.system);
    EXPECT_EQ(tz.name, c.name) << "setting: [" << c.setting << "]";
    EXPECT_EQ(tz.source, c.source) << "setting: [" << c.setting << "]";
    EXPECT_EQ(tz_warnings(cap), c.warnings) << "setting: [" << c.setting << "]";
    // Even the UTC fallback must carry a real zone, not just the name.
    EXPECT_NE(tz.zone, nullptr);
  }
}

TEST(TimezoneResolve, WarningsNameTheRejectedText) {
  log::Capture cap;
  (void)timezone_resolve(" europe/bucharest ", std::nullopt);
  auto records = cap.records();
  // An assert, because the lines below index both records. Their order matters too: the setting is
  // rejected first, then the computer's zone.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text,
            "fus orar: setarea „europe/bucharest” nu e un fus IANA cunoscut; se folosește fusul calculatorului");
  EXPECT_EQ(records[1].text, "fus orar: fusul calculatorului nu a putut fi citit; se folosește UTC");
}

TEST(TimezoneResolve, OffsetsFollowTheZoneRules) {
  AppTimeZone bucharest = timezone_resolve("Europe/Bucharest", std::nullopt);
  // Both instants are noon UTC, far from any clock change: 120 minutes gives 14:00 local time in
  // winter, 180 gives 15:00 in summer.
  EXPECT_EQ(bucharest.offset_minutes_at(1736942400000), 120);  // 2025-01-15, winter
  EXPECT_EQ(bucharest.offset_minutes_at(1752580800000), 180);  // 2025-07-15, summer
  AppTimeZone utc = timezone_resolve("auto", std::nullopt);
  EXPECT_EQ(utc.offset_minutes_at(1752580800000), 0);
  EXPECT_EQ(AppTimeZone{}.offset_minutes_at(0), 0);  // no database: plain UTC
  // Far outside the calendar's range the answer is still an offset.
  (void)bucharest.offset_minutes_at(INT64_MIN);
  (void)bucharest.offset_minutes_at(INT64_MAX);
}

TEST(TimezoneNames, SortedUniqueAndWithUtc) {
  const auto& names = timezone_names();
  ASSERT_GT(names.size(), 300u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Looking at neighbours finds every duplicate only because the list is sorted, as checked just
  // above; the binary searches rely on the same order.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "UTC"));
  EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "Europe/Bucharest"));
}

TEST(TimezoneNames, OnlyTheTenRegionsZonesAndAliasesAlike) {
  const auto& names = timezone_names();
  for (const char* kept : {"Europe/Kyiv", "Europe/Kiev", "America/Argentina/Buenos_Aires", "Antarctica/Troll",
                           "Arctic/Longyearbyen", "Indian/Maldives"})
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), std::string(kept))) << kept;
  // Being left out of this list does not make a name invalid: "US/Eastern" is still accepted as a
  // setting by the resolver.
  for (const char* dropped : {"Etc/UTC", "US/Eastern", "GMT", "EST5EDT", "Cuba", "Etc/GMT+3", "europe/Rome"})
    EXPECT_FALSE(std::binary_search(names.begin(), names.end(), std::string(dropped))) << dropped;
  // Bytes order puts the upper-case "UTC" after every region's name.
  EXPECT_EQ(names.back(), "UTC");
}

class SystemZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory;
    // the removal that follows clears what an earlier process with the same id may have left.
    dir_ = fs::temp_directory_path() / ("corvane-tz-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    probe_.localtime = dir_ / "localtime";
    probe_.timezone_file = dir_ / "timezone";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  SystemZoneProbe probe_;
};

TEST_F(SystemZone, ReadFromTzLinkOrFile) {
  // Neither probe file exists yet, so these three answers can come only from the TZ text: a plain
  // name, one after a colon, and a path cut down to what follows "zoneinfo/".
  probe_.tz_env = "Europe/Rome";
  EXPECT_EQ(timezone_system_from(probe_), "Europe/Rome");
  probe_.tz_env = ":America/New_York";
  EXPECT_EQ(timezone_system_from(probe_), "America/New_York");
  probe_.tz_env = "/usr/share/zoneinfo/Asia/Tokyo";
  EXPECT_EQ(timezone_system_from(probe_), "Asia/Tokyo");

  probe_.tz_env = "";  // empty TZ: the link decides
  fs::create_symlink("/usr/share/zoneinfo/Europe/Bucharest", probe_.localtime);
  EXPECT_EQ(timezone_system_from(probe_), "Europe/Bucharest");
  // Creating a symlink fails if the path already exists, so the old one goes first.
  fs::remove(probe_.localtime);
  // A relative target with a "posix/" directory before the name: both are stripped, leaving
  // "Europe/Madrid".
  fs::create_symlink("../usr/share/zoneinfo/posix/Europe/Madrid", probe_.localtime);
  EXPECT_EQ(timezone_system_from(probe_), "Europe/Madrid");

  // A copied file instead of a link: /etc/timezone names the zone.
  fs::remove(probe_.localtime);
  // Each temporary stream is closed at the end of its statement, so the contents are on file
  // before the probe reads them.
  std::ofstream(probe_.localtime) << "TZif";
  std::ofstream(probe_.timezone_file) << "Europe/Rome\n";
  EXPECT_EQ(timezone_system_from(probe_), "Europe/Rome");
}

TEST_F(SystemZone, UnreadableZoneWarnsOnceAndFallsBackToUtc) {
  // With TZ unset and the directory empty, no source is left to name a zone.
  probe_.tz_env.reset();
  log::Capture cap;
  std::optional<std::string> sys = timezone_system_from(probe_);
  EXPECT_FALSE(sys.has_value());
  ASSERT_EQ(tz_warnings(cap), 1u);
  EXPECT_TRUE(cap.records()[0].text.starts_with("fus orar: nu am putut citi fusul calculatorului: "));
  AppTimeZone tz = timezone_resolve("auto", sys);
  EXPECT_EQ(tz.name, "UTC");
  EXPECT_EQ(tz.source, TimezoneSource::Fallback);
  // The capture spans both calls, so the count is a running total: 1 after the read, 2 after the
  // resolve.
  EXPECT_EQ(tz_warnings(cap), 2u);  // the read failure, then the fallback
}

TEST(TimezoneCurrent, FollowsTheStoredSetting) {
  timezone_set("  Asia/Tokyo ");
  AppTimeZone tz = timezone_current();
  EXPECT_EQ(tz.name, "Asia/Tokyo");
  EXPECT_EQ(tz.source, TimezoneSource::Chosen);
  timezone_set("auto");
  // The result depends on the machine running the test: Auto if its zone can be read, Fallback if
  // not. Only Chosen is ruled out.
  EXPECT_NE(timezone_current().source, TimezoneSource::Chosen);
}

TEST(TimezoneInfo, JsonShape) {
  TimezoneInfo info;
  info.system = std::nullopt;
  info.effective = "UTC";
  info.source = TimezoneSource::Fallback;
  info.zones = {"Europe/Rome", "UTC"};
  EXPECT_EQ(info.to_json(), R"({"system":null,"effective":"UTC","source":"fallback","zones":["Europe/Rome","UTC"]})");
  info.system = "Europe/Rome";
  info.effective = "Europe/Rome";
  info.source = TimezoneSource::Auto;
  // An empty list must still be written as [], not left out or null.
  info.zones.clear();
  EXPECT_EQ(info.to_json(), R"({"system":"Europe/Rome","effective":"Europe/Rome","source":"auto","zones":[]})");

  timezone_set("Europe/Bucharest");
  TimezoneInfo live = timezone_info();
  EXPECT_EQ(live.effective, "Europe/Bucharest");
  EXPECT_EQ(live.source, TimezoneSource::Chosen);
  EXPECT_EQ(live.zones, timezone_names());
  // Later tests in this process would otherwise find Bucharest still chosen.
  timezone_set("auto");
}

}  // namespace
}  // namespace corvane
