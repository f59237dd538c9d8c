// Application state: the settings copy with its save, reload and broken
// lock, and the locked name map.
#include <gtest/gtest.h>

#include "commands/settings_fixture.hpp"
#include "db/access.hpp"
#include "app/app_state.hpp"
#include "timezone/timezone.hpp"

namespace corvane {
namespace {

// Checks the settings copy held in memory against the table behind it, on an in-memory database. A
// save writes the table first, then replaces the copy and applies the time zone; readers take the
// copy. The tests break the table or the lock to see which half took effect.
TEST(AppStateSettings, ASaveIsSeenByReadersAndSetsTheTimeZone) {
  App app = testing::make_app_on_memory_db();
  Settings s = app_state_settings(*app.state);
  s.timezone = "Europe/Madrid";
  ASSERT_TRUE(app_state_save_settings(*app.state, s).ok());
  EXPECT_EQ(app_state_settings(*app.state).timezone, "Europe/Madrid");
  EXPECT_EQ(timezone_current().name, "Europe/Madrid");
  // The current time zone is read without a state, so it is shared by the process and put back for
  // later tests.
  s.timezone = "auto";
  ASSERT_TRUE(app_state_save_settings(*app.state, s).ok());
}

TEST(AppStateSettings, AFailedDatabaseWriteKeepsTheOldCopy) {
  App app = testing::make_app_on_memory_db();
  // Without its table the write fails, while the copy in memory is untouched.
  ASSERT_TRUE(db::with_db(*app.state->db, [](db::Connection& c) {
                return c.execute_batch("DROP TABLE settings");
              }).ok());
  Settings s = app_state_settings(*app.state);
  s.retention_days = 99;
  auto st = app_state_save_settings(*app.state, s);
  ASSERT_FALSE(st.ok());
  // Still 30, not 99: the copy changes only after a successful write.
  EXPECT_EQ(app_state_settings(*app.state).retention_days, 30u);
  EXPECT_FALSE(app_state_reload_settings(*app.state).ok());
}

TEST(AppStateSettings, ABrokenLockGivesDefaultsToReadersAndRefusesWriters) {
  App app = testing::make_app_on_memory_db();
  Settings s = app_state_settings(*app.state);
  s.server_port = 9000;
  s.language = UiLanguage::Es;
  ASSERT_TRUE(app_state_save_settings(*app.state, s).ok());
  // Readers have no way to report an error, so they get defaults, not the saved 9000 and Es;
  // writers get an error.
  app.state->settings.break_for_tests();
  Settings d = app_state_settings(*app.state);
  EXPECT_EQ(d.language, UiLanguage::Ro);
  EXPECT_EQ(d.timezone, "auto");
  EXPECT_EQ(d.server_port, 8787);
  s.server_port = 9001;
  auto st = app_state_save_settings(*app.state, s);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code, "internal");
  EXPECT_EQ(st.error().message, "setări blocate");
  // The table took the new values.
  EXPECT_EQ(db::db_settings_load_locked(*app.state->db)->server_port, 9001);
  auto re = app_state_reload_settings(*app.state);
  ASSERT_FALSE(re.ok());
  EXPECT_EQ(re.error().message, "setări blocate");
}

TEST(LockedMap, SnapshotCopiesInOrderAndIsEmptyWhenBroken) {
  LockedNameMap m;
  EXPECT_TRUE(locked_map_snapshot(m).empty());
  // Inserted out of order to show that the snapshot comes sorted by name.
  m.names = {{"b", 2}, {"a", 1}};
  auto snap = locked_map_snapshot(m);
  ASSERT_EQ(snap.size(), 2u);
  EXPECT_EQ(snap[0], (std::pair<std::string, std::uint8_t>{"a", 1}));
  try {
    // The exception destroys the guard during unwinding, which marks the lock as broken; the names
    // are still in the map, yet the snapshot below is empty.
    auto g = m.mu.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(locked_map_snapshot(m).empty());
}

}  // namespace
}  // namespace corvane
