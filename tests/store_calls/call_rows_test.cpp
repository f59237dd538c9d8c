// Call rows and turns: insert with ids and modes, finish, the small updates,
// start-up recovery, reading stored rows strictly, and turn indexes.
#include <cctype>
#include <filesystem>
#include <fstream>

#include "common/temp_dir.hpp"
#include "db/calls.hpp"
#include "db/turns.hpp"
#include "fixture.hpp"
#include "i18n/language.hpp"
#include "json/record.hpp"
#include "util/owner_lock.hpp"

namespace corvane::db::testing {
namespace {

// Drives the functions that write and read single calls and their turns against a store, and
// checks the stored columns with plain SQL beside the returned records. Rows are prepared with the
// fixture's helpers or with direct updates, which also produce states such as broken JSON. Most
// tests use the fixture's connection; the last two release it and hand a lock to the functions
// instead. The language is set to English before each test because several compare the text of
// messages.
class CallRowsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ui_language_set(UiLanguage::En);
  }
};

// Sets the three kinds and leaves the rest at its defaults, which is enough for a test of the
// mode.
EngineSnapshot snapshot(StageKind stt, StageKind llm, StageKind tts) {
  EngineSnapshot s;
  s.stt.kind = stt;
  s.llm.kind = llm;
  s.tts.kind = tts;
  return s;
}

TEST_F(CallRowsTest, InsertMakesLiveRowWithIdAndCallerKey) {
  NewCall c;
  c.agent_name = "Ana";
  c.from_number = "0722 000 111";
  c.to_number = "+40213001122";
  c.started_at = 1000;
  // One local stage among cloud ones makes the call hybrid; with three local stages, further down,
  // it is local.
  c.engine = snapshot(StageKind::local, StageKind::cloud, StageKind::cloud);
  auto rec = calls_insert(conn(), c);
  ASSERT_TRUE(rec) << rec.error().text();
  EXPECT_EQ(rec->id.size(), 8u);
  // The cast is needed because isalnum is undefined for a negative char.
  for (char ch : rec->id) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)));
  EXPECT_EQ(rec->status, CallStatus::live);
  EXPECT_TRUE(rec->extracted.empty());
  EXPECT_EQ(rec->mode, EngineMode::hybrid);
  // The key is the number in one common form: the spaces go and the leading 0 becomes 40, so "0722
  // 000 111" and "+40722000111" lead to the same caller.
  EXPECT_EQ(scalar("SELECT caller_key FROM calls WHERE id = ?1", {rec->id}), "40722000111");

  c.engine = snapshot(StageKind::local, StageKind::local, StageKind::local);
  EXPECT_EQ(calls_insert(conn(), c)->mode, EngineMode::local);
  // Without an engine there is nothing to tell the mode from, so it stays empty instead of taking
  // a default.
  c.engine.reset();
  auto none = calls_insert(conn(), c);
  EXPECT_FALSE(none->mode);
  EXPECT_FALSE(none->engine);
}

TEST_F(CallRowsTest, SuppliedIdTakenIsConflictAfterOneAttempt) {
  NewCall c;
  c.id = "AAAAAAAA";
  c.agent_name = "Ana";
  ASSERT_TRUE(calls_insert(conn(), c));
  int made = 0;
  // An id generator that always offers `id` and counts its calls.
  auto counted = [&made](std::string id) {
    // The inner lambda copies `id`, since the parameter is gone once `counted` returns, but refers
    // to `made`, so the count reaches the test.
    return [&made, id] {
      ++made;
      return id;
    };
  };
  c.agent_name = "Other";
  // An id the caller supplied is not replaced by a generated one when it is taken, so the
  // generator is not asked at all and the stored call keeps its agent name.
  auto r = calls_insert_with(conn(), c, counted("BBBBBBBB"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "conflict");
  EXPECT_EQ(r.error().message, "The call ID already exists.");
  EXPECT_EQ(made, 0);
  EXPECT_EQ(scalar("SELECT agent_name FROM calls WHERE id = 'AAAAAAAA'"), "Ana");

  // Generated ids that are all taken: five attempts, then internal.
  c.id.reset();
  // With no supplied id the generator is used. It offers the same taken id each time, so the
  // insert gives up after the fifth, and the count goes from 0 to 5.
  auto r2 = calls_insert_with(conn(), c, counted("AAAAAAAA"));
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().code, "internal");
  EXPECT_EQ(made, 5);

  // An agent that does not exist is the database's refusal, not a taken id.
  made = 0;
  // The count of 1 shows that this failure is not retried: a new id would not make the agent
  // exist.
  c.agent_id = "no-such-agent";
  auto r3 = calls_insert_with(conn(), c, counted("CCCCCCCC"));
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error().code, "db");
  EXPECT_EQ(made, 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM calls WHERE id = 'CCCCCCCC'"), "0");
}

TEST_F(CallRowsTest, FinishKeepsPathAndReasonAndNeverNegativeDuration) {
  // The call starts at 5000 and is ended at 4000 below, as after a clock set back. The difference
  // of -1000 is stored as 0.
  add_call({.id = "c1", .started_at = 5000, .status = "live", .recording = "r.wav"});
  CallFinish f;
  f.status = CallStatus::hangup;
  f.ended_at = 4000;
  auto rec = calls_finish(conn(), "c1", f);
  ASSERT_TRUE(rec) << rec.error().text();
  EXPECT_EQ(rec->duration_ms, 0);
  // The finish names no recording, so the path already in the row must survive.
  EXPECT_EQ(rec->recording_path, "r.wav");
  EXPECT_FALSE(rec->cost_usd);
  EXPECT_EQ(rec->status, CallStatus::hangup);

  auto missing = calls_finish(conn(), "nope", f);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "not_found");
  EXPECT_EQ(missing.error().message, "The call doesn't exist.");
}

TEST_F(CallRowsTest, RecoverLiveClosesOnlyLiveCallsAndKeepsValues) {
  // With no live call, recovery succeeds and reports zero.
  auto none = calls_recover_live(conn(), {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->closed, 0);
  add_call({.id = "live1", .started_at = 100, .status = "live"});
  add_call({.id = "live2", .started_at = 200, .status = "live"});
  // Gives live2 an end and an error before recovery, which must keep both and fill in only what is
  // missing.
  exec("UPDATE calls SET error = 'earlier', ended_at = 900 WHERE id = 'live2'");
  add_call({.id = "done", .started_at = 300, .status = "resolved"});
  auto n = calls_recover_live(conn(), {});
  ASSERT_TRUE(n);
  EXPECT_EQ(n->closed, 2);
  // live1 has no end time, so it gets its own start, 100, and a duration of 0. In SQL, joining
  // with a NULL gives NULL, so the comparison also proves that none of the five columns was left
  // empty.
  EXPECT_EQ(scalar("SELECT status || '|' || ended_at || '|' || duration_ms || '|' || error || '|' || end_reason "
                   "FROM calls WHERE id = 'live1'"),
            "error|100|0|The app was closed during the call.|{\"kind\":\"app_stopped\",\"detail\":null}");
  EXPECT_EQ(scalar("SELECT status || '|' || ended_at || '|' || error FROM calls WHERE id = 'live2'"),
            "error|900|earlier");
  EXPECT_EQ(scalar("SELECT status FROM calls WHERE id = 'done'"), "resolved");
}

// A call whose owner lock a live process holds (here this one, as another
// program on the same folder would) is left live; a lock file that nobody
// holds any more, as a killed process leaves it, is no owner.
TEST_F(CallRowsTest, RecoverLiveLeavesTheCallsOfALiveOwner) {
  corvane::testing::TempFolder data;
  add_call({.id = "held", .started_at = 100, .status = "live"});
  add_call({.id = "orphan", .started_at = 200, .status = "live"});
  // The result holds an optional lock: the first check below is for an error, the second for a
  // lock really taken.
  auto held = owner_lock_take(data.path, owner_lock_call("held"));
  ASSERT_TRUE(held && *held);
  // Does nothing if the folder is already there.
  std::filesystem::create_directories(data.path / "locks");
  // The temporary stream closes at the end of the statement, so the file stays on disk with no
  // holder.
  std::ofstream(data.path / "locks" / "call-orphan.lock") << "";
  auto n = calls_recover_live(conn(), data.path);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(n->closed, 1);
  EXPECT_EQ(n->owned, 1);
  // The inner query sorts by id, so that the joined text has a fixed order.
  EXPECT_EQ(scalar("SELECT group_concat(id || ':' || status, ',') FROM (SELECT id, status FROM calls ORDER BY id)"),
            "held:live,orphan:error");
  // The lock file without a holder is removed together with the closing of its call.
  EXPECT_FALSE(std::filesystem::exists(data.path / "locks" / "call-orphan.lock"));
  // Once its owner ends the call and lets go, the next recovery finds it ended.
  exec("UPDATE calls SET status = 'resolved', ended_at = 300 WHERE id = 'held'");
  // Lets go of the lock after the row has its final status. The other way round, a recovery in
  // between would find a live call without an owner and close it as an error.
  held->reset();
  n = calls_recover_live(conn(), data.path);
  ASSERT_TRUE(n);
  // The call is no longer live, so it is neither closed nor counted as owned.
  EXPECT_EQ(n->closed + n->owned, 0);
  EXPECT_EQ(scalar("SELECT status FROM calls WHERE id = 'held'"), "resolved");
  EXPECT_TRUE(std::filesystem::is_empty(data.path / "locks"));
}

TEST_F(CallRowsTest, SmallUpdatesWriteJson) {
  add_call({.id = "c1", .started_at = 1});
  std::vector<ExtractedField> fields{{"nume", "Nume", "Ana"}};
  ASSERT_TRUE(calls_set_summary(conn(), "c1", std::string("Rezumat"), fields));
  // An unknown id is no error here, unlike when a call is finished.
  ASSERT_TRUE(calls_set_summary(conn(), "unknown", std::nullopt, {}));
  exec("UPDATE calls SET outcome = 'partial' WHERE id = 'c1'");
  auto rec = calls_get_by_id(conn(), "c1");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->summary, "Rezumat");
  EXPECT_EQ(rec->extracted, fields);
  EXPECT_EQ(rec->outcome, CallOutcome::partial);
  // Empty values overwrite the earlier ones. The empty list is stored as `[]`, not as NULL, which
  // keeps the column a JSON array.
  ASSERT_TRUE(calls_set_summary(conn(), "c1", std::nullopt, {}));
  EXPECT_EQ(scalar("SELECT extracted FROM calls WHERE id = 'c1'"), "[]");
}

TEST_F(CallRowsTest, ReadingIsStrictExceptForTheVerdict) {
  add_call({.id = "c1", .started_at = 1});
  // A verdict that isn't known reads as no verdict, and the call stays readable. The JSON columns
  // below are not treated so gently.
  exec("UPDATE calls SET outcome = 'brilliant' WHERE id = 'c1'");
  auto ok = calls_get_by_id(conn(), "c1");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_FALSE(ok->outcome);
  for (const char* col : {"latency", "engine", "webhook_status", "end_reason", "clock"}) {
    // Breaks one column at a time and sets it back to NULL. The successful read afterwards shows
    // that this column alone was the cause and that the next round starts from a readable row.
    exec(std::string("UPDATE calls SET ") + col + " = '{bad' WHERE id = 'c1'");
    auto bad = calls_get_by_id(conn(), "c1");
    ASSERT_FALSE(bad) << col;
    EXPECT_EQ(bad.error().code, "db") << col;
    exec(std::string("UPDATE calls SET ") + col + " = NULL WHERE id = 'c1'");
    EXPECT_TRUE(calls_get_by_id(conn(), "c1")) << col;
  }
  // Valid JSON, but an object where a list is expected, so it is refused too.
  exec("UPDATE calls SET extracted = '{}' WHERE id = 'c1'");
  EXPECT_FALSE(calls_get_by_id(conn(), "c1"));
  auto missing = calls_get_by_id(conn(), "zz");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "not_found");
}

TEST_F(CallRowsTest, AfterCallFailureFollowsTheLatestRun) {
  add_call({.id = "c1", .started_at = 1});
  add_call({.id = "c2", .started_at = 2});
  // For c1 the second run counts, so its interruption marks the call although the first run was
  // done.
  exec("INSERT INTO after_call_runs (call_id, run, status, created_at, updated_at) VALUES ('c1', 1, 'done', 0, 0), "
       "('c1', 2, 'interrupted', 0, 0), ('c2', 1, 'done', 0, 0)");
  // The same tool fails at step 0 and succeeds at step 1 of the run, so the failure is made good
  // and c2 is not marked.
  exec("INSERT INTO after_call_steps (call_id, run, idx, tool, server_id, status, started_at) VALUES ('c2', 1, 0, "
       "'t', NULL, 'failed', 0), ('c2', 1, 1, 't', NULL, 'succeeded', 0)");
  EXPECT_TRUE(calls_get_by_id(conn(), "c1")->after_call_failed);
  EXPECT_FALSE(calls_get_by_id(conn(), "c2")->after_call_failed);
  // A step of another tool with an unknown result and no later success is enough to mark the call,
  // even though the run itself is done.
  exec("INSERT INTO after_call_steps (call_id, run, idx, tool, server_id, status, started_at) VALUES ('c2', 1, 2, "
       "'u', 's', 'unknown', 0)");
  EXPECT_TRUE(calls_get_by_id(conn(), "c2")->after_call_failed);
}

TEST_F(CallRowsTest, TurnsTakeNextIndexAndListInTimeOrder) {
  add_call({.id = "c1", .started_at = 1});
  NewTurn t{TurnRole::caller, "bună", 500, {}};
  EXPECT_EQ(call_turns_append(conn(), "c1", t)->idx, 0u);
  EXPECT_EQ(call_turns_append(conn(), "c1", t)->idx, 1u);
  t.at_ms = 100;
  EXPECT_EQ(call_turns_append(conn(), "c1", t)->idx, 2u);
  // Removes the highest index. The next index is the highest one left plus one, so with 0 and 1
  // left it is 2 again.
  exec("DELETE FROM call_turns WHERE call_key = (SELECT key FROM calls WHERE id = 'c1') AND idx = 2");
  EXPECT_EQ(call_turns_append(conn(), "c1", t)->idx, 2u);  // the freed end index is reused
  // Removes the lowest. With 1 and 2 left the next index is 3, which a count of the rows would
  // have got wrong: it would give 2, already taken.
  exec("DELETE FROM call_turns WHERE call_key = (SELECT key FROM calls WHERE id = 'c1') AND idx = 0");
  EXPECT_EQ(call_turns_append(conn(), "c1", t)->idx, 3u);  // a gap stays a gap
  auto list = call_turns_list(conn(), "c1");
  ASSERT_TRUE(list);
  std::vector<std::uint32_t> order;
  for (const auto& x : *list) order.push_back(x.idx);
  // Turns 2 and 3 were said at 100 and turn 1 at 500, so time comes first and the index decides
  // between equal times.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 3, 1}));
  // Listing the turns of an unknown call gives an empty list, while adding one to it fails.
  EXPECT_TRUE(call_turns_list(conn(), "none")->empty());
  // No call row: the turn is refused.
  EXPECT_FALSE(call_turns_append(conn(), "ghost", t));
  // One unreadable meta fails the whole list.
  exec("UPDATE call_turns SET meta = 'x' WHERE call_key = (SELECT key FROM calls WHERE id = 'c1') AND idx = 1");
  auto bad = call_turns_list(conn(), "c1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "db");
}

TEST_F(CallRowsTest, NumbersByIdMasksEachFormLongestFirst) {
  add_call({.id = "c1", .started_at = 1, .from = "+40722000111", .to = "12345"});
  // Gives the number and, for +40, its national form: "+40722000111" also yields "0722000111".
  auto variants = [](std::string_view n) {
    std::string s(n);
    std::vector<std::string> v{s};
    if (s.rfind("+40", 0) == 0) v.push_back("0" + s.substr(3));
    return v;
  };
  auto pairs = calls_numbers_by_id(conn(), "c1", variants);
  ASSERT_TRUE(pairs);
  ASSERT_GE(pairs->size(), 2u);
  // The longest form has to come first because it contains the shorter one: replacing "0722000111"
  // first inside "+40722000111" would leave the "+4" standing and the full form would no longer be
  // found.
  EXPECT_EQ((*pairs)[0].first, "+40722000111");
  EXPECT_EQ((*pairs)[1].first, "0722000111");
  for (const auto& [form, masked] : *pairs) {
    // A pair that masks nothing would be useless, and the called number "12345" must give no pair.
    EXPECT_NE(form, masked);
    EXPECT_NE(form, "12345");
  }
  EXPECT_TRUE(calls_numbers_by_id(conn(), "missing", variants)->empty());
}

TEST_F(CallRowsTest, DetailReadsCallTurnsAndLatestRunUnderOneHold) {
  add_call({.id = "c1", .started_at = 1, .status = "live"});
  add_call({.id = "c2", .started_at = 2});
  add_turn("c2", 0, "bună");
  AfterCallRun run;
  run.call_id = "c2";
  run.run = 2;
  // The two reads about the after-call work are passed in as functions, so the test can set their
  // answers without storing runs.
  AfterCallReads reads;
  // A refusal only clears the flag; the latest run comes through.
  reads.can_run = [](Connection&, const CallRecord& call, const std::vector<CallTurn>&) -> Status {
    if (call.status == CallStatus::live) return app_error_new(codes::invalid_input, "live");
    return {};
  };
  // Takes `run` by reference, so `run` must outlive the calls below.
  reads.latest_run = [&](Connection&, std::string_view id) -> Result<std::optional<AfterCallRun>> {
    if (id == "c2") return std::optional<AfterCallRun>(run);
    return std::optional<AfterCallRun>{};
  };
  // The functions below take the store through lock(), so the fixture first gives up its own hold.
  release();
  auto live = db_call_detail(lock(), "c1", reads);
  ASSERT_TRUE(live) << live.error().text();
  EXPECT_FALSE(live->after_call_runnable);
  EXPECT_TRUE(live->turns.empty());
  EXPECT_FALSE(live->after_call);
  auto done = db_call_detail(lock(), "c2", reads);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_TRUE(done->after_call_runnable);
  ASSERT_EQ(done->turns.size(), 1u);
  EXPECT_EQ(done->after_call, run);
  auto missing = db_call_detail(lock(), "nope", reads);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "not_found");
  // Unlike a refusal by can_run, an error while reading the latest run fails the whole detail.
  reads.latest_run = [](Connection&, std::string_view) -> Result<std::optional<AfterCallRun>> {
    return app_error_db("broken");
  };
  EXPECT_FALSE(db_call_detail(lock(), "c2", reads));
}

TEST_F(CallRowsTest, LiveOfAndCallerNumberReadEachCall) {
  add_call({.id = "a", .started_at = 1, .status = "live"});
  add_call({.id = "b", .started_at = 2, .from = std::nullopt});
  add_call({.id = "c", .started_at = 3, .status = "live"});
  release();
  // The answer keeps the order of the ids asked for, not that of the start times, and drops b,
  // which is not live.
  auto live = db_calls_live_of(lock(), {"c", "b", "a"});
  ASSERT_TRUE(live) << live.error().text();
  EXPECT_EQ(*live, (std::vector<std::string>{"c", "a"}));
  // One unknown id fails the whole request, although the other call is there and live.
  auto missing = db_calls_live_of(lock(), {"a", "zz"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "not_found");
  EXPECT_EQ(*db_call_caller_number(lock(), "a"), std::optional<std::string>("+40722000111"));
  // A call without a number is a success with an empty value, not an error.
  EXPECT_EQ(*db_call_caller_number(lock(), "b"), std::nullopt);
}

}  // namespace
}  // namespace corvane::db::testing
