// The five after-call commands through the command table, as the interface
// calls them: one run in full and the history page with `mask_numbers` on
// and off, the summary, the manual rerun and the clipboard text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.hpp"
#include "world.hpp"

namespace corvane::after_call_testing {
namespace {

// Each test starts with one finished run that carries the same phone number in several spellings:
// +40722000111 in the call and the prompt, 0722000111 in the answer and 40722000111 in the step's
// arguments. Masking has to catch all three.
struct CommandsTest : ::testing::Test {
  void SetUp() override {
    // The run double returns without touching its row. It is set before any command can wake the
    // worker, so a queued run stays pending for the checks.
    w.app->after_call.execute = [](engine::AfterCallServices, std::string)
        -> boost::asio::awaitable<void> { co_return; };
    app.state = w.app;
    w.put_agent("a1", after_call_agent());
    w.add_call({.id = "c1", .started_at = 5, .from = "+40722000111", .to = "+40213001122", .agent_id = "a1"});
    w.add_turn("c1", 0, "Vreau o programare");
    // The run below refers to this list through tool_list_id 1, so the list goes in first.
    w.sql("INSERT INTO after_call_tool_lists (id, tools) VALUES (1, '[]')");
    w.sql("INSERT INTO after_call_runs (call_id, run, agent_id, status, provider, model, answer, prompt_user, "
          "created_at, updated_at, started_at, finished_at, duration_ms, tool_list_id) "
          "VALUES ('c1', 1, 'a1', 'done', 'openai', 'gpt', 'Am sunat la 0722000111.', 'Apelant: +40722000111', "
          "1000, 1000, 1000, 2000, 1000, 1)");
    w.sql("INSERT INTO after_call_steps (call_id, run, idx, server_name, tool, args, status, result, started_at) "
          "VALUES ('c1', 1, 0, 'CRM', 'note', '{\"tel\":\"40722000111\"}', 'succeeded', 'ok', 1500)");
  }
  // Starts from the current settings so that only the mask changes, and saves them through the app
  // state, where the next command picks them up.
  void mask(bool on) {
    Settings s = app_state_settings(*w.app);
    s.mask_numbers = on;
    ASSERT_TRUE(app_state_save_settings(*w.app, s));
  }
  // Puts a failure under an "error" key, so that a test can index into one JSON value whether the
  // command succeeded or not.
  nlohmann::json run(std::string_view name, std::string_view args) {
    auto r = commands::command_run(app, name, args);
    if (!r) return nlohmann::json{{"error", nlohmann::json::parse(r.error().to_json())}};
    return nlohmann::json::parse(r.value());
  }

  // Declared before app, which shares its state: members are destroyed in reverse order, so app
  // goes first.
  RunsWorld w;
  App app;
};

// The same stored run is read twice, so the difference comes from the setting at the time of
// reading and not from what is in the database.
TEST_F(CommandsTest, RunShowsTheStoredNumbersOrTheirMasksInEveryField) {
  mask(false);
  auto shown = run("after_call_run", R"({"call_id":"c1","run":1})");
  EXPECT_EQ(shown["item"]["caller"], "+40722000111");
  EXPECT_EQ(shown["answer"], "Am sunat la 0722000111.");
  EXPECT_EQ(shown["prompt_user"], "Apelant: +40722000111");
  EXPECT_EQ(shown["steps"][0]["args"], R"({"tel":"40722000111"})");
  EXPECT_EQ(shown["probe"], false);
  mask(true);
  auto masked = run("after_call_run", R"({"call_id":"c1","run":1})");
  EXPECT_EQ(masked["item"]["caller"], "+40 722 *** 111");
  // For free text only the absence of the digits is checked, not the exact shape of the mask. The
  // caller and the prompt have theirs spelled out in full.
  EXPECT_EQ(masked["answer"].get<std::string>().find("0722000111"), std::string::npos) << masked["answer"];
  EXPECT_EQ(masked["prompt_user"], "Apelant: +40 722 *** 111");
  // Searched without the leading 40, so that the number is found left over with or without its
  // country code.
  EXPECT_EQ(masked["steps"][0]["args"].get<std::string>().find("722000111"), std::string::npos);
}

// Run 7 is a well-formed request for a row that isn't there, while "one" has the wrong type for a
// run number. The two must give different codes.
TEST_F(CommandsTest, RunOfAMissingRunIsNotFound) {
  auto gone = run("after_call_run", R"({"call_id":"c1","run":7})");
  EXPECT_EQ(gone["error"]["code"], "not_found");
  EXPECT_EQ(gone["error"]["message"], "Rularea nu mai există (apelul a fost șters?).");
  auto bad = run("after_call_run", R"({"call_id":"c1","run":"one"})");
  EXPECT_EQ(bad["error"]["code"], "invalid_input");
}

// The digits 0722000 occur in the stored +40722000111 but not in +40 722 *** 111, so a hit with
// the mask on shows that the search works on the stored value.
TEST_F(CommandsTest, HistoryMasksTheCallerAndTheOutcomeButSearchesTheStoredNumber) {
  const std::string query =
      R"({"query":{"agent_id":"a1","filter":"all","search":"0722000","limit":10}})";
  mask(false);
  auto plain = run("after_call_history", query);
  ASSERT_EQ(plain["items"].size(), 1u) << plain;
  EXPECT_EQ(plain["items"][0]["caller"], "+40722000111");
  mask(true);
  auto masked = run("after_call_history", query);
  ASSERT_EQ(masked["items"].size(), 1u) << masked;
  EXPECT_EQ(masked["total"], 1);
  EXPECT_EQ(masked["next"], nullptr);
  EXPECT_EQ(masked["items"][0]["caller"], "+40 722 *** 111");
  EXPECT_EQ(masked["items"][0]["outcome"].get<std::string>().find("722000111"), std::string::npos);
}

// An agent that has no runs, even an unknown one, is a success with a zero total. The raw text is
// compared so that the nulls and the order of the fields are held too.
TEST_F(CommandsTest, SummaryOfAnAgentWithoutRuns) {
  auto r = commands::command_run(app, "after_call_summary", R"({"agent_id":"nobody"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value(), R"({"total":0,"last_at":null,"last_status":null,"last_failed":false})");
  auto mine = run("after_call_summary", R"({"agent_id":"a1"})");
  EXPECT_EQ(mine["total"], 1);
  EXPECT_EQ(mine["last_status"], "done");
}

TEST_F(CommandsTest, RerunQueuesTheNextManualRunOnceAndThenConflicts) {
  auto r = commands::command_run(app, "after_call_rerun", R"({"call_id":"c1"})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r.value(), "null");
  // Status and manual flag are joined into one string: "pending" and 1 give "pending1". The number
  // is 2 because the fixture already holds run 1.
  EXPECT_EQ(w.run_col("c1", 2, "status || manual"), "pending1");
  // Run 2 is still pending, since the double never finishes it, and an unfinished run blocks
  // another start.
  auto again = run("after_call_rerun", R"({"call_id":"c1"})");
  EXPECT_EQ(again["error"]["code"], "conflict");
  EXPECT_EQ(again["error"]["message"], "„După apel” rulează deja pentru acest apel.");
}

// The times are changed only in the JSON handed to the command, not in the database, so a text
// built from the stored row would fail here.
TEST_F(CommandsTest, CopyTextWritesLocalTimesOfTheRecordItIsGiven) {
  auto detail = run("after_call_run", R"({"call_id":"c1","run":1})");
  // 2026-01-01 12:00 UTC.
  detail["item"]["created_at"] = 1767268800000LL;
  detail["started_at"] = 1767268800000LL;
  // The offset is in minutes east of UTC: 12:00 plus 120 minutes gives the 14:00 looked for below.
  nlohmann::json args{{"detail", detail}, {"tz_offset_min", 120}};
  auto r = commands::command_run(app, "after_call_copy_text", args.dump());
  ASSERT_TRUE(r) << r.error().text();
  // The command's result is itself a JSON string, so it is parsed before the text is searched.
  const std::string text = nlohmann::json::parse(r.value()).get<std::string>();
  EXPECT_NE(text.find("2026-01-01 14:00"), std::string::npos) << text;
  EXPECT_EQ(text.find("2026-01-01 12:00"), std::string::npos) << text;
}

}  // namespace
}  // namespace corvane::after_call_testing
