// The settings table: loading with a per-field fallback, saving all fields
// at once or nothing, and the key test.
#include <gtest/gtest.h>

#include "db/db_fixture.hpp"
#include "db/open.hpp"
#include "db/settings.hpp"
#include "json/record.hpp"

namespace corvane::db {
namespace {

using testing::exec;
using testing::scalar;

// Works on a bare Connection with no lock around it, so the tests can call settings_load and
// settings_save directly and look at the table between calls.
class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db_open_file(dir_.file("corvane.sqlite"));
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    conn_ = std::move(opened).value();
  }
  // ASSERT macros need a function returning void, so a failed load is recorded with EXPECT and
  // defaults are returned. The test is then already marked as failed, even if the defaults happen
  // to match.
  Settings load() {
    auto s = settings_load(conn_);
    EXPECT_TRUE(s.ok()) << s.error().text();
    return s.ok() ? *s : Settings{};
  }
  // A snapshot of the whole table as one line. The inner ORDER BY fixes the row order, so two
  // snapshots differ only if the contents do.
  std::string rows() { return scalar(conn_, "SELECT group_concat(key || '=' || value, ' ') FROM "
                                            "(SELECT key, value FROM settings ORDER BY key)"); }

  // Declared before the connection because members are destroyed in reverse order: conn_ goes
  // first, while the directory holding its file still exists.
  testing::TempDir dir_;
  Connection conn_;
};

TEST_F(SettingsStore, NewDatabaseHasNoLanguageRowAndLoadsDefaults) {
  EXPECT_EQ(load(), settings_default());
  // Asked after the load on purpose: reading defaults must not create the row. Only the save below
  // does, and the lookup then matches the whole key, so `languag` is not found.
  auto has = settings_has_key(conn_, "language");
  ASSERT_TRUE(has.ok());
  EXPECT_FALSE(*has);
  ASSERT_TRUE(settings_save(conn_, settings_default()).ok());
  EXPECT_TRUE(*settings_has_key(conn_, "language"));
  EXPECT_FALSE(*settings_has_key(conn_, "languag"));
}

TEST_F(SettingsStore, OnlyLanguageRow) {
  exec(conn_, R"(INSERT INTO settings VALUES ('language', '"en"'))");
  Settings want;
  want.language = UiLanguage::En;
  EXPECT_EQ(load(), want);
}

// Good rows that must survive any one bad row beside them.
const char* const kGoodRows = R"(INSERT INTO settings VALUES
  ('theme', '"dark"'), ('language', '"it"'), ('retention_days', '45'), ('keep_in_tray', 'false'),
  ('public_url', '"https://calls.example"'), ('audio_input_device', 'null'),
  ('pricing', '[{"provider":"openai","model":"gpt","stage":"llm","unit":"input_mtok","usd":2}]'),
  ('twilio.tunnel_url', '"https://t.example"'), ('alerts.throttle', '{"entries":{}}'),
  ('some_old_key', '1'))";

// What kGoodRows must load as; the two have to change together. The null audio device equals the
// default, and the dotted keys and some_old_key add nothing to the record.
Settings good_record() {
  Settings s;
  s.theme = ThemePref::dark;
  s.language = UiLanguage::It;
  s.retention_days = 45;
  s.keep_in_tray = false;
  s.public_url = "https://calls.example";
  s.pricing = {{"openai", "gpt", PipelineStage::llm, PriceUnit::input_mtok, 2.0}};
  return s;
}

TEST_F(SettingsStore, EachBadRowFallsBackAloneToItsDefault) {
  struct Bad {
    const char* key;
    const char* value;
  };
  // None of these keys occurs in kGoodRows, so each bad row adds a field whose expected result is
  // its default. The values cover wrong range, wrong type, wrong capitals, null in a plain field,
  // text that is not JSON and empty text.
  const Bad bad[] = {
      {"server_port", "70000"},        {"server_port", "\"x\""},         {"server_port", "-1"},
      {"server_port", "\"8787\""},     {"test_retention", "\"Keep\""},   {"autostart", "null"},
      {"notify_error", "abc"},         {"timezone", "null"},             {"mask_numbers", "1"},
      {"alert_phone", "7"},            {"local_llm_endpoint", "{}"},     {"monitor_calls", ""},
      {"record_calls", "[true]"},
  };
  for (const auto& b : bad) {
    // Start over on each pass; otherwise earlier bad rows would stay in the table and a failure
    // could not be tied to one value.
    exec(conn_, "DELETE FROM settings");
    exec(conn_, kGoodRows);
    auto st = conn_.execute("INSERT INTO settings VALUES (?1, ?2)", b.key, b.value);
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(load(), good_record()) << b.key << " = " << b.value;
  }
}

TEST_F(SettingsStore, SeveralBadRowsAndNothingWrittenBack) {
  exec(conn_, kGoodRows);
  // OR REPLACE is needed because kGoodRows already holds retention_days. The undotted key
  // pricing_x belongs to no field and is ignored.
  exec(conn_, R"(INSERT OR REPLACE INTO settings VALUES ('server_port', '70000'), ('retention_days', '30.0'),
                 ('pricing_x', '[]'), ('notify_new_call', 'true'))");
  // The pricing row of kGoodRows is replaced by one without usd.
  exec(conn_, R"(UPDATE settings SET value = '[{"provider":"p","model":"m","stage":"llm","unit":"mchar"}]'
                 WHERE key = 'pricing')");
  std::string before = rows();
  Settings want = good_record();
  // This 30 is the default, not a converted 30.0: the reader refuses the fraction, and the earlier
  // 45 is no longer in the table.
  want.retention_days = 30;
  // One price without usd costs the whole list, which falls back to empty.
  want.pricing.clear();
  want.notify_new_call = true;
  EXPECT_EQ(load(), want);
  EXPECT_EQ(rows(), before);
}

TEST_F(SettingsStore, ValueThatIsNotTextFailsTheLoad) {
  // SQLite stores an x'...' literal as a blob. Bad text costs only its own field, but a value of
  // the wrong storage type makes the whole load fail.
  exec(conn_, "INSERT INTO settings VALUES ('theme', x'226461726b22')");
  auto s = settings_load(conn_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().code, "db");
}

TEST_F(SettingsStore, SaveWritesEveryFieldAndLeavesModuleRows) {
  // The damaged server_port row shows that a save also repairs: it is replaced by 9000.
  exec(conn_, R"(INSERT INTO settings VALUES ('twilio.tunnel_url', '"https://t.example"'), ('server_port', '"x"'))");
  Settings s;
  s.language = UiLanguage::It;
  s.server_port = 9000;
  ASSERT_TRUE(settings_save(conn_, s).ok());
  // The filter drops dotted module keys. All 22 fields get a row even when they hold a default or
  // nothing: an unset device is written as null, not left out.
  EXPECT_EQ(scalar(conn_, "SELECT count(*) FROM settings WHERE key NOT LIKE '%.%'"), "22");
  EXPECT_EQ(scalar(conn_, "SELECT value FROM settings WHERE key = 'language'"), "\"it\"");
  EXPECT_EQ(scalar(conn_, "SELECT value FROM settings WHERE key = 'audio_input_device'"), "null");
  EXPECT_EQ(scalar(conn_, "SELECT value FROM settings WHERE key = 'pricing'"), "[]");
  EXPECT_EQ(scalar(conn_, "SELECT value FROM settings WHERE key = 'server_port'"), "9000");
  EXPECT_EQ(scalar(conn_, "SELECT value FROM settings WHERE key = 'local_llm_endpoint'"),
            "\"http://127.0.0.1:11434/v1\"");
  EXPECT_EQ(scalar(conn_, "SELECT value FROM settings WHERE key = 'twilio.tunnel_url'"), "\"https://t.example\"");
  EXPECT_EQ(load(), s);
}

TEST_F(SettingsStore, SaveWhoseThirdInsertFailsLeavesTheTableUnchanged) {
  exec(conn_, kGoodRows);
  // Keys are written in byte order: alert_phone, audio_input_device, then
  // audio_output_device, which this trigger refuses.
  exec(conn_, R"(CREATE TRIGGER refuse_insert BEFORE INSERT ON settings WHEN NEW.key = 'audio_output_device'
                 BEGIN SELECT RAISE(ABORT, 'refused'); END;
                 CREATE TRIGGER refuse_update BEFORE UPDATE ON settings WHEN NEW.key = 'audio_output_device'
                 BEGIN SELECT RAISE(ABORT, 'refused'); END;)");
  // Taken after the triggers are in place and before the save, so it is the state the failed save
  // must return to.
  std::string before = rows();
  Settings s;
  s.alert_phone = "+40700000000";
  s.audio_input_device = "Mic";
  s.theme = ThemePref::system;
  // By the time the trigger fires, alert_phone has been added and audio_input_device changed to
  // "Mic". RAISE(ABORT) undoes only the statement that failed and leaves the transaction open, so
  // the save has to roll the earlier writes back itself.
  auto st = settings_save(conn_, s);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code, "db");
  EXPECT_NE(st.error().message.find("refused"), std::string::npos);
  // A transaction left open here would also catch later writes on this connection.
  EXPECT_FALSE(conn_.in_transaction());
  EXPECT_EQ(rows(), before);
}

}  // namespace
}  // namespace corvane::db
