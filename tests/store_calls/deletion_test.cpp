// Bulk deletion and retention purges: live calls stay, turns and after-call
// rows go with their calls, recording paths come back, caller-memory turns
// of the remaining calls forget deleted ids, and a bad meta blocks nothing.
#include <algorithm>

#include "db/calls_delete.hpp"
#include "fixture.hpp"

namespace corvane::db::testing {
namespace {

// The after-call turn text is set through a free function, not on the connection, so each test
// gets it in SetUp and TearDown clears it. A test that changes it midway puts the saved one back
// before it goes on.
class DeletionTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Only a count of 1 gives the singular, so an expected "1 apel anterior" proves that the
    // rewritten turn was given the number of ids left, not the number before the deletion.
    caller_memory_turn_text_set([](std::size_t n) { return n == 1 ? "1 apel anterior" : "mai multe apeluri"; });
  }
  void TearDown() override {
    caller_memory_turn_text_set(nullptr);
    StoreTest::TearDown();
  }
  std::string count(const std::string& table) { return scalar("SELECT COUNT(*) FROM " + table); }
};

// The tool result is a JSON array kept as a string inside the JSON meta, so its quotes are
// escaped: ["old1"] is stored as "[\"old1\"]". Only quotes are escaped, so the argument must hold
// no backslashes or control characters.
std::string memory_meta(const std::string& ids_json) {
  std::string escaped;
  for (char c : ids_json) {
    if (c == '"') escaped += '\\';
    escaped += c;
  }
  return R"({"tool_name":"memorie_apelant","tool_result":")" + escaped + "\"}";
}

// A purge larger than one transaction's chunk deletes every selected call
// and its turns, keeps the live one and the calls outside the cutoff, and
// returns each id once.
TEST_F(DeletionTest, APurgeAcrossSeveralChunksDeletesTheWholeSelection) {
  // Odd numbers get a recording: of 0 to 1200 that makes 600 calls with a path and 601 without,
  // which is where the 600 expected below comes from.
  for (int i = 0; i < 1201; ++i) {
    const std::string id = "c" + std::to_string(i);
    add_call({.id = id, .started_at = 10, .recording = i % 2 ? std::optional<std::string>(id + ".wav") : std::nullopt});
    add_turn(id, 0, "Bună ziua");
  }
  // Both calls must survive for different reasons: "live" is older than the cutoff of 100 but
  // still running, so it counts as skipped; "new" starts at 500, outside the selection, and isn't
  // counted.
  add_call({.id = "live", .started_at = 10, .status = "live"});
  add_call({.id = "new", .started_at = 500});
  // The purge takes the lock itself, so the test gives up its guard first. Until a new guard is
  // put in place, conn() and the helpers built on it must not be used.
  release();
  auto r = db_calls_purge_select(lock(), 100, PurgeAll{});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->ids.size(), 1201u);
  // Sorting puts equal ids side by side, so adjacent_find reaches the end only if no id was
  // returned twice, for example by two chunks.
  std::sort(r->ids.begin(), r->ids.end());
  EXPECT_EQ(std::adjacent_find(r->ids.begin(), r->ids.end()), r->ids.end());
  EXPECT_EQ(r->recording_paths.size(), 600u);
  EXPECT_EQ(r->live_skipped, 1);
  auto again = lock().lock();
  ASSERT_TRUE(again);
  guard_.emplace(std::move(*again));
  EXPECT_EQ(scalar("SELECT group_concat(id, ',') FROM (SELECT id FROM calls ORDER BY id)"), "live,new");
  EXPECT_EQ(count("call_turns"), "0");
}

TEST_F(DeletionTest, DeletesCallsWithTurnsAndAfterCallRowsAndSkipsLive) {
  add_call({.id = "a", .started_at = 1, .recording = "a.wav"});
  add_call({.id = "b", .started_at = 2});
  add_call({.id = "l", .started_at = 3, .status = "live"});
  add_turn("a", 0, "x");
  add_turn("b", 0, "y");
  // The run and its step belong to "a", so the deletion has rows to clear in both after-call
  // tables.
  exec("INSERT INTO after_call_runs (call_id, run, status, created_at, updated_at) VALUES ('a', 1, 'done', 0, 0)");
  exec("INSERT INTO after_call_steps (call_id, run, idx, tool, status, started_at) VALUES ('a', 1, 0, 't', "
       "'succeeded', 0)");
  release();
  auto r = db_calls_delete(lock(), {"a", "b", "l"});
  ASSERT_TRUE(r) << r.error().text();
  std::sort(r->ids.begin(), r->ids.end());
  EXPECT_EQ(r->ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r->recording_paths, (std::vector<std::string>{"a.wav"}));
  EXPECT_EQ(r->live_skipped, 1);
  auto again = lock().lock();
  ASSERT_TRUE(again);
  guard_.emplace(std::move(*again));
  // The one call left is "l". It has no turns of its own, so the turn count must fall to zero.
  EXPECT_EQ(count("calls"), "1");
  EXPECT_EQ(count("call_turns"), "0");
  EXPECT_EQ(count("after_call_runs"), "0");
  EXPECT_EQ(count("after_call_steps"), "0");
  // Temporary tables last as long as their connection, which the lock keeps open between calls, so
  // a leftover table would still be visible here.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_temp_master WHERE name = 'del_calls'"), "0");

  // An empty list of ids is a success that deletes nothing, not an error. A list of only live
  // calls also succeeds and reports them as skipped.
  auto empty = calls_delete_by_ids(conn(), {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->ids.empty());
  EXPECT_EQ(empty->live_skipped, 0);
  auto only_live = calls_delete_by_ids(conn(), {"l"});
  EXPECT_TRUE(only_live->ids.empty());
  EXPECT_EQ(only_live->live_skipped, 1);
}

// "c" has the fixture's default source, which isn't a test one. It is asked for by id all the
// same, and must be left out of the result without an error.
TEST_F(DeletionTest, TestDiscardTouchesOnlyTestCalls) {
  add_call({.id = "t", .started_at = 1, .source = "test_chat"});
  add_call({.id = "c", .started_at = 2});
  auto r = calls_delete_tests_by_ids(conn(), {"t", "c"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ids, (std::vector<std::string>{"t"}));
  EXPECT_EQ(count("calls"), "1");
}

TEST_F(DeletionTest, CallerMemoryTurnsForgetDeletedCalls) {
  add_call({.id = "old1", .started_at = 1});
  add_call({.id = "old2", .started_at = 2});
  add_call({.id = "keep", .started_at = 3});
  // Four turns for four cases: a list that keeps one id is rewritten, a list that becomes empty
  // takes its turn with it, a result that isn't a list stays as it was, and an ordinary caller
  // turn is not touched.
  add_turn("keep", 0, "3 apeluri", "tool", memory_meta(R"(["old1","old2"])"));
  add_turn("keep", 1, "listă", "tool", memory_meta(R"(["old1"])"));
  add_turn("keep", 2, "nu e listă", "tool", memory_meta("nu"));
  add_turn("keep", 3, "după", "caller");
  auto r = calls_delete_by_ids(conn(), {"old1"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(scalar("SELECT text FROM call_turns WHERE call_key = (SELECT key FROM calls WHERE id = 'keep') AND idx = 0"), "1 apel anterior");
  EXPECT_EQ(scalar("SELECT json_extract(meta, '$.tool_result') FROM call_turns WHERE call_key = (SELECT key FROM calls WHERE id = 'keep') AND idx = 0"),
            "[\"old2\"]");
  // "old1" was the only id in this list, so the whole turn goes instead of staying with an empty
  // list.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM call_turns WHERE call_key = (SELECT key FROM calls WHERE id = 'keep') AND idx = 1"), "0");
  EXPECT_EQ(scalar("SELECT text FROM call_turns WHERE call_key = (SELECT key FROM calls WHERE id = 'keep') AND idx = 2"), "nu e listă");
  // The gap left by the prune does not disturb the next index.
  EXPECT_EQ(scalar("SELECT COALESCE(MAX(idx) + 1, 0) FROM call_turns WHERE call_key = (SELECT key FROM calls WHERE id = 'keep')"), "4");
}

TEST_F(DeletionTest, MissingTurnTextStopsTheDeletion) {
  add_call({.id = "old1", .started_at = 1});
  add_call({.id = "keep", .started_at = 3});
  // Taking "old1" out leaves "old0", so the turn has to be rewritten rather than dropped, and that
  // needs the text. No call with the id "old0" is in the store; it only keeps the list from
  // becoming empty.
  add_turn("keep", 0, "2 apeluri", "tool", memory_meta(R"(["old1","old0"])"));
  // The setter returns the function it replaces, which is how the test can put it back afterwards.
  const CallerMemoryText saved = caller_memory_turn_text_set(nullptr);
  EXPECT_FALSE(caller_memory_turn_text_installed());
  auto r = calls_delete_by_ids(conn(), {"old1"});
  caller_memory_turn_text_set(saved);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, codes::internal);
  // The failed deletion must leave the kept call's turn with its old text, not half rewritten.
  EXPECT_EQ(scalar("SELECT text FROM call_turns WHERE call_key = (SELECT key FROM calls WHERE id = 'keep') AND idx = 0"), "2 apeluri");
  // A deletion that rewrites no such turn does not need the text.
  caller_memory_turn_text_set(nullptr);
  add_call({.id = "other", .started_at = 4});
  auto plain = calls_delete_by_ids(conn(), {"other"});
  caller_memory_turn_text_set(saved);
  EXPECT_TRUE(plain) << plain.error().text();
}

TEST_F(DeletionTest, UnreadableMetaOfAKeptCallDoesNotBlockDeletion) {
  add_call({.id = "gone", .started_at = 1});
  add_call({.id = "keep", .started_at = 2});
  // Two kinds of bad meta on the kept call: text that isn't JSON, and valid JSON that names the
  // caller-memory tool but has a string for tool_ok and no tool_result. The turn of "gone" is
  // broken too, but leaves with its call.
  add_turn("keep", 0, "broken json", "tool", "{not json");
  add_turn("keep", 1, "wrong shape", "tool", R"({"tool_name":"memorie_apelant","tool_ok":"yes"})");
  add_turn("gone", 0, "bad too", "tool", "{");
  auto r = calls_delete_by_ids(conn(), {"gone"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->ids, (std::vector<std::string>{"gone"}));
  EXPECT_EQ(scalar("SELECT meta FROM call_turns WHERE call_key = (SELECT key FROM calls WHERE id = 'keep') AND idx = 0"), "{not json");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM call_turns WHERE call_key = (SELECT key FROM calls WHERE id = 'keep')"), "2");
}

TEST_F(DeletionTest, PurgeByAgeAndScope) {
  add_call({.id = "a1", .started_at = 10, .agent_id = std::nullopt});
  add_call({.id = "a2", .started_at = 10, .recording = "p.wav"});
  exec("UPDATE calls SET agent_id = NULL");
  add_agent("x", "X");
  add_agent("y", "Y");
  add_call({.id = "x1", .started_at = 10, .agent_id = "x"});
  add_call({.id = "y1", .started_at = 10, .agent_id = "y"});
  add_call({.id = "edge", .started_at = 100, .agent_id = "y"});
  add_call({.id = "live", .started_at = 5, .status = "live"});

  // Calls without an agent belong to the purge as well. A plain SQL NOT IN gives NULL for a NULL
  // agent_id and would drop "a1" and "a2" from the selection.
  auto except = calls_purge_select(conn(), 100, PurgeExcept{{"x"}});
  ASSERT_TRUE(except) << except.error().text();
  std::sort(except->ids.begin(), except->ids.end());
  EXPECT_EQ(except->ids, (std::vector<std::string>{"a1", "a2", "y1"}));  // the cutoff itself stays
  EXPECT_EQ(except->recording_paths, (std::vector<std::string>{"p.wav"}));
  EXPECT_EQ(except->live_skipped, 1);
  auto agent = calls_purge_select(conn(), 1000, PurgeAgent{"x"});
  EXPECT_EQ(agent->ids, (std::vector<std::string>{"x1"}));
  // An empty exception list spares no agent. After the two purges above, "edge" is the only
  // finished call left, and the final count of 1 is the live call.
  auto all = calls_purge_select(conn(), 1000, PurgeExcept{{}});
  EXPECT_EQ(all->ids, (std::vector<std::string>{"edge"}));
  EXPECT_EQ(count("calls"), "1");
}

TEST_F(DeletionTest, PurgeOfTestCallsFollowsTheMode) {
  const std::int64_t h = kHourMs;
  const std::int64_t since = 100 * h;
  // "before" ended 4 hours before the mode was set, so at since + 23 h it is 27 hours past its
  // end. That the day mode still keeps it shows that age alone isn't enough: a full day must also
  // have passed since the mode was set.
  add_call({.id = "before", .started_at = since - 5 * h, .source = "test_voice", .ended_at = since - 4 * h});
  add_call({.id = "after", .started_at = since + 20 * h, .source = "test_chat", .ended_at = since + 21 * h});
  add_call({.id = "open", .started_at = since + 1 * h, .source = "test_chat"});
  add_call({.id = "run", .started_at = since + 1 * h, .source = "test_chat", .status = "live"});
  add_call({.id = "real", .started_at = 0});

  auto keep = calls_purge_tests(conn(), TestRetention::keep, since, since + 100 * h);
  EXPECT_TRUE(keep->ids.empty());
  auto day_early = calls_purge_tests(conn(), TestRetention::day, since, since + 23 * h);
  EXPECT_TRUE(day_early->ids.empty());

  // Discard takes finished test calls begun after the mode was set at once, even "open", which has
  // no end time. "run" is live and is only counted.
  auto first_day = calls_purge_tests(conn(), TestRetention::discard, since, since + 23 * h);
  ASSERT_TRUE(first_day);
  std::sort(first_day->ids.begin(), first_day->ids.end());
  EXPECT_EQ(first_day->ids, (std::vector<std::string>{"after", "open"}));  // "before" waits for the day
  EXPECT_EQ(first_day->live_skipped, 1);
  // One hour later the 24 hours are complete and "before" goes too. "real" is the oldest call of
  // all but not a test call, so no mode touches it.
  auto next_day = calls_purge_tests(conn(), TestRetention::discard, since, since + 24 * h);
  EXPECT_EQ(next_day->ids, (std::vector<std::string>{"before"}));
  EXPECT_EQ(scalar("SELECT group_concat(id) FROM (SELECT id FROM calls ORDER BY id)"), "real,run");
}

TEST_F(DeletionTest, DayModeDeletesCallsOlderThanADay) {
  const std::int64_t h = kHourMs;
  add_call({.id = "t25", .started_at = 1000 * h - 25 * h, .source = "test_voice"});
  add_call({.id = "t2", .started_at = 1000 * h - 2 * h, .source = "test_voice"});
  // With the mode set at 0 and the present at hour 1000, the waiting day is long over and only age
  // decides: 25 hours goes, 2 hours stays. Neither call has an end time, so the start is what
  // counts.
  auto r = calls_purge_tests(conn(), TestRetention::day, 0, 1000 * h);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ids, (std::vector<std::string>{"t25"}));
}

}  // namespace
}  // namespace corvane::db::testing
