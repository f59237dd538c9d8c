/*
 * Gives each command test its own application on a temporary folder, and the helpers to fill and
 * question it. Rows go straight into the database through `exec` and the `add_` helpers, while
 * `run` sends a command through the command table and hands back its text, which `parse` and
 * `ids_of` take apart. `SetUp` must have succeeded before any helper that uses the state.
 */
#include "call_commands/fixture.hpp"

#include "db/lock.hpp"
#include "i18n/language.hpp"
#include "app/app_state_open.hpp"
#include "app/commands/command_table.hpp"
#include "platform/secret_store_memory.hpp"

namespace corvane::testing {

// A bad text is recorded as a failure without stopping the test; the caller goes on with a default
// value.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

std::vector<std::string> ids_of(const json::Value& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.contains("last") ? i["last"]["id"] : i["id"]);
  return out;
}

void CallCommandsTest::SetUp() {
  dir_ = std::make_unique<TempFolder>("cv-call-commands");
  AppStateOpenOptions options;
  // Keeps the secrets of the test in memory.
  options.secret_store = std::make_shared<MemorySecretStore>();
  auto state = app_state_open(dir_->path, options);
  ASSERT_TRUE(state) << state.error().text();
  app_.state = std::move(state).value();
  // Set for every test, so a language left behind by an earlier one can't change the expected
  // messages.
  ui_language_set(UiLanguage::En);
}

void CallCommandsTest::TearDown() {
  // The application lets go of its state before the folder object, whose files the database uses,
  // is destroyed.
  app_ = App{};
  dir_.reset();
}

std::string CallCommandsTest::run(std::string_view command, std::string_view args_json) {
  auto r = commands::command_run(app_, command, args_json);
  // Success and failure both come back as text, so a test tells them apart by the content.
  return r ? r.value() : r.error().to_json();
}

void CallCommandsTest::exec(const std::string& sql, const db::SqlParams& params) {
  auto r = db::with_db(*state().db, [&](db::Connection& c) { return db::execute_params(c, sql, params); });
  // ASSERT leaves only this helper; the calling test continues after the failure.
  ASSERT_TRUE(r) << sql << ": " << r.error().text();
}

void CallCommandsTest::add_call(const CallRow& row) {
  auto r = db::with_db(*state().db, [&](db::Connection& c) { return db::testing::call_row_insert(c, row); });
  ASSERT_TRUE(r) << row.id << ": " << r.error().text();
}

void CallCommandsTest::add_turn(const std::string& call_id, int idx, const std::string& text, const std::string& role,
                                const std::string& meta) {
  // Turns refer to the call's internal key, looked up here from its id, so the call has to be
  // added first. Turn 2 is stamped at 2000 ms.
  exec("INSERT INTO call_turns (call_key, idx, role, text, at_ms, meta) VALUES ((SELECT key FROM calls WHERE id = ?1), ?2, ?3, ?4, ?5, ?6)",
       {call_id, std::int64_t{idx}, role, text, std::int64_t{idx} * 1000, meta});
}

void CallCommandsTest::add_agent(const std::string& id, const std::string& name, const std::string& status) {
  const std::string stage = R"({"kind":"cloud","provider":"openai","model":"gpt-4o-mini"})";
  // Parameter ?4 is used three times, giving all three stages the same JSON.
  exec("INSERT INTO agents (id, name, status, stt, llm, tts, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?4, "
       "?4, 0, 0)",
       {id, name, status, stage});
}

void CallCommandsTest::set_mask_numbers(bool on) {
  // Starts from the current settings so that saving changes nothing but this flag.
  Settings s = app_state_settings(state());
  s.mask_numbers = on;
  auto r = app_state_save_settings(state(), s);
  ASSERT_TRUE(r) << r.error().text();
}

}  // namespace corvane::testing
