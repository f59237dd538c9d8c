// Runs, steps and rounds on a real database file: the creation guards, the
// transitions, the finish with its closing of open steps and rounds, the
// column readers and the call detail's read of the latest run.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sqlite3.h>

#include "db/after_call_tool_lists.hpp"
#include "db/open.hpp"
#include "db/turns.hpp"
#include "engine/after_call/store.hpp"
#include "i18n/language.hpp"
#include "journal.hpp"
#include "util/datetime.hpp"

namespace corvane::engine::testing {
namespace {

// Checks the store functions that take a run from the queue through its start, offer, steps and
// finish, or end it as skipped. The state is in the database rows: a test puts the starting rows
// in place, calls a function and reads the columns back, often joined into one string. Functions
// that may decline answer in two layers, first whether the database work succeeded, then whether
// the run was created or claimed. Tests that open their own connections or take the lock
// themselves must first release the fixture's.
class StoreOps : public JournalTest {
 protected:
  void SetUp() override {
    JournalTest::SetUp();
    add_call({.id = "c1", .started_at = 1, .agent_id = std::nullopt});
    add_call({.id = "c2", .started_at = 2});
  }
  // The agent settings handed over when a run is created; only the name is filled in, which is
  // enough to recognise the stored copy.
  AgentInput agent() {
    AgentInput a;
    a.name = "Ana";
    return a;
  }
};

TEST_F(StoreOps, AutomaticRunIsQueuedOnceAndCopiesTheCallsAgent) {
  // With no agent on the call, the name read back at the end can only come from the settings
  // copied into the run.
  exec("UPDATE calls SET agent_id = NULL WHERE id = 'c1'");
  auto first = after_call_run_queue_auto(conn(), "c1", agent());
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(*first);
  const std::string created = run_col("c1", 1, "created_at");
  // Queueing twice is no error: the second call answers false and leaves the first row, with its
  // creation time, alone.
  auto again = after_call_run_queue_auto(conn(), "c1", agent());
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM after_call_runs WHERE call_id = 'c1'"), "1");
  EXPECT_EQ(run_col("c1", 1, "created_at"), created);
  EXPECT_EQ(run_col("c1", 1, "status"), "pending");
  // A skipped first run is refused the same way once a run exists.
  auto skipped = after_call_run_insert_skipped(conn(), "c1", SkipReason::privacy, agent(), "private", "do it");
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(*skipped);
  auto latest = after_call_run_latest(conn(), "c1");
  ASSERT_TRUE(latest) << latest.error().text();
  ASSERT_TRUE(*latest);
  ASSERT_TRUE((*latest)->agent);
  EXPECT_EQ((*latest)->agent->name, "Ana");
  EXPECT_FALSE((*latest)->manual);
}

TEST_F(StoreOps, SkippedFirstRunKeepsItsReasonTextAndInstruction) {
  add_agent("agent-7", "Ana");
  // The skip call is given no agent id, so the agent-7 expected in the run has to come from the
  // call's row.
  exec("UPDATE calls SET agent_id = 'agent-7' WHERE id = 'c2'");
  auto ok = after_call_run_insert_skipped(conn(), "c2", SkipReason::no_instructions, agent(), "no text", "instr");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(*ok);
  EXPECT_EQ(run_col("c2", 1, "status || '|' || skip_reason || '|' || error || '|' || instructions || '|' || agent_id"),
            "skipped|no_instructions|no text|instr|agent-7");
  // A run skipped at creation never started, so one moment fills all three times.
  EXPECT_EQ(run_col("c2", 1, "finished_at = created_at AND updated_at = created_at"), "1");
}

TEST_F(StoreOps, ManualRunWaitsForTheOpenRunAndNumbersAfterTheHighest) {
  // A call without any run takes a manual one as its run 1; no automatic run has to come first.
  auto on_empty = after_call_run_queue_manual(conn(), "c1", agent());
  ASSERT_TRUE(on_empty) << on_empty.error().text();
  EXPECT_TRUE(*on_empty);
  EXPECT_EQ(run_col("c1", 1, "status || manual"), "pending1");

  add_run("c2", 1, "done");
  // The finished run 1 doesn't matter; the open run 2 alone makes the request answer false.
  add_run("c2", 2, "running");
  auto refused = after_call_run_queue_manual(conn(), "c2", agent());
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  exec("UPDATE after_call_runs SET status = 'done' WHERE call_id = 'c2' AND run = 2");
  auto third = after_call_run_queue_manual(conn(), "c2", agent());
  ASSERT_TRUE(third);
  EXPECT_TRUE(*third);
  // The highest number was 2, so the new run is 3, with status pending and manual 1.
  EXPECT_EQ(run_col("c2", 3, "status || manual"), "pending1");
}

TEST_F(StoreOps, StartTakesOnlyAPendingRun) {
  add_run("c1", 1, "done");
  add_run("c1", 2, "skipped");
  // Done and skipped runs are final, so there is nothing to claim: the answer is false, not an
  // error.
  auto none = after_call_run_start(conn(), "c1", false);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  add_run("c2", 1, "pending");
  auto started = after_call_run_start(conn(), "c2", true);
  ASSERT_TRUE(started);
  EXPECT_TRUE(*started);
  // Reads running, then dry 1 from the third argument, then 1 for a start time that was set.
  EXPECT_EQ(run_col("c2", 1, "status || dry || (started_at > 0)"), "running11");
  // The run is already running, so a second claim gets false and the work can't be started twice.
  EXPECT_FALSE(*after_call_run_start(conn(), "c2", true));
}

// The claim and the skip run once per queued run: their work must not grow
// with the queue. Counted in SQLite's virtual-machine steps.
TEST_F(StoreOps, StartAndSkipDoNotWalkTheRestOfTheQueue) {
  int steps = 0;
  // The handler is called after every single machine step. It counts through the pointer and
  // returns 0, as any other value would make SQLite abort the statement.
  sqlite3_progress_handler(
      conn().raw(), 1, [](void* n) { return ++*static_cast<int*>(n), 0; }, &steps);
  auto cost = [&](auto&& work) {
    steps = 0;
    work();
    return steps;
  };
  // Start has to be measured before skip, because skip acts only on a running run and start is
  // what makes it one.
  auto start = [&] { EXPECT_TRUE(*after_call_run_start(conn(), "c2", false)); };
  auto skip = [&] { EXPECT_TRUE(after_call_run_skip_running(conn(), "c2", SkipReason::disabled, "off")); };
  add_run("c2", 1, "pending");
  const int start_alone = cost(start);
  const int skip_alone = cost(skip);
  // 3,000 other calls with a pending run and 3,000 with a running one.
  exec("PRAGMA foreign_keys = OFF");
  // The calls q1 to q6000 don't exist, which is why foreign keys are turned off first. Odd numbers
  // become pending and even ones running, so both the claim and the skip have a crowd to pass.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
       "INSERT INTO after_call_runs (call_id, run, agent_id, status, created_at, updated_at) "
       "SELECT 'q' || i, 1, 'a1', CASE WHEN i % 2 THEN 'pending' ELSE 'running' END, i, i FROM n");
  // The first measurement left this run skipped; a new pending row gives the second one the same
  // starting point.
  exec("DELETE FROM after_call_runs WHERE call_id = 'c2'");
  add_run("c2", 1, "pending");
  const int start_queued = cost(start);
  const int skip_queued = cost(skip);
  // The handler holds a pointer to the local counter, so it must be removed before the test
  // returns and the connection is used again.
  sqlite3_progress_handler(conn().raw(), 0, nullptr, nullptr);
  EXPECT_EQ(run_col("c2", 1, "status"), "skipped");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM after_call_runs WHERE status = 'pending'"), "3000");
  // The margin allows for a deeper index search but not for a walk. If the start alone took 200
  // steps, the limit would be 500, while passing 3,000 rows takes at least one step for each.
  EXPECT_LT(start_queued, 2 * start_alone + 100) << start_alone;
  EXPECT_LT(skip_queued, 2 * skip_alone + 100) << skip_alone;
}

TEST_F(StoreOps, TwoThreadsRacingOneStartOneWins) {
  add_run("c2", 1, "pending");
  release();
  lock_.reset();  // each thread has its own connection to the file
  auto first = db::db_open_file(path_);
  auto second = db::db_open_file(path_);
  ASSERT_TRUE(first && second);
  std::atomic<int> wins{0}, failures{0};
  std::atomic<bool> go{false};
  // Losing the race must be an answer of false. A database error, such as a busy file, is counted
  // apart, so that one win can't come from the other thread having failed.
  auto racer = [&](db::Connection& conn) {
    while (!go) std::this_thread::yield();
    auto r = after_call_run_start(conn, "c2", false);
    if (!r) {
      ++failures;
      ADD_FAILURE() << r.error().text();
    } else if (*r) {
      ++wins;
    }
  };
  // std::thread copies its arguments, so the connections are passed with std::ref.
  std::thread a(racer, std::ref(*first)), b(racer, std::ref(*second));
  // Both threads spin until this flag is set, which brings their claims as close together as
  // possible.
  go = true;
  a.join();
  b.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(wins, 1);
}

TEST_F(StoreOps, OfferAndNoToolsRecordTheirColumns) {
  add_run("c2", 1, "running");
  std::vector<after_call::AfterCallToolInfo> tools{{"Docs", "search", "Finds", "{}"}};
  ASSERT_TRUE(after_call_run_record_offer(conn(), "c2", 1, "openai", "gpt", "instr", tools, "sys", "user",
                                          {"warn one"}));
  EXPECT_EQ(run_col("c2", 1, "provider || model || instructions || prompt_system || prompt_user"),
            "openaigptinstrsysuser");
  // A run row holds only the id of its tool list. This gives an SQL expression that looks up the
  // list's text for the named table, so it can be read like a column.
  const std::string tools_text = db::after_call_run_tools_column("after_call_runs");
  EXPECT_EQ(run_col("c2", 1, tools_text),
            R"([{"server_name":"Docs","tool":"search","description":"Finds","parameters":"{}"}])");
  EXPECT_EQ(run_col("c2", 1, "warnings"), R"(["warn one"])");
  auto row = after_call_run_latest(conn(), "c2");
  ASSERT_TRUE(row && *row);
  // The stored list has four fields for each tool; the reader gives back just the tool names.
  EXPECT_EQ((*row)->tools_offered, std::vector<std::string>{"search"});
  EXPECT_EQ((*row)->warnings, std::vector<std::string>{"warn one"});
  // Kept now because the next call points the same run at the empty list.
  const std::string docs_list = run_col("c2", 1, "tool_list_id");

  // Recording no tools overwrites the earlier offer: the list becomes empty, the instructions
  // change to the new text and the warnings are emptied.
  ASSERT_TRUE(after_call_run_record_no_tools(conn(), "c2", 1, "other", {}));
  EXPECT_EQ(run_col("c2", 1, tools_text + " || instructions || warnings"), "[]other[]");

  // Each list is kept once: later runs offered the same tools, or none,
  // name the lists already there.
  add_run("c2", 2, "running");
  ASSERT_TRUE(after_call_run_record_offer(conn(), "c2", 2, "openai", "gpt", "instr", tools, "sys", "user", {}));
  EXPECT_EQ(run_col("c2", 2, "tool_list_id"), docs_list);
  const std::string none_list = run_col("c2", 1, "tool_list_id");
  add_run("c2", 3, "running");
  ASSERT_TRUE(after_call_run_record_no_tools(conn(), "c2", 3, "other", {}));
  EXPECT_EQ(run_col("c2", 3, "tool_list_id"), none_list);
  // Four recordings over three runs leave two lists, the one with the search tool and the empty
  // one.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM after_call_tool_lists"), "2");
}

TEST_F(StoreOps, SkipRunningActsOnlyOnTheRunningRun) {
  add_run("c2", 1, "done");
  add_run("c2", 2, "running");
  // No run number is passed: the function finds the call's running run itself and must pass over
  // the finished run 1.
  ASSERT_TRUE(after_call_run_skip_running(conn(), "c2", SkipReason::agent_missing, "gone"));
  EXPECT_EQ(run_col("c2", 1, "status"), "done");
  EXPECT_EQ(run_col("c2", 2, "status || skip_reason || error || (finished_at > 0)"), "skippedagent_missinggone1");
}

TEST_F(StoreOps, FinishClosesOpenStepsAndRoundsInTheInterfaceLanguage) {
  add_run("c2", 1, "running");
  // This step has a final status but no finish time. It has to stay that way, as steps are closed
  // by their status and not by a missing time.
  add_step("c2", 1, 0, "search", "succeeded");
  add_step("c2", 1, 1, "book", "running");
  add_round("c2", 1, 0, 450);
  // An open round with its own error, and after it one without: the first must keep its text, the
  // second gets the general one.
  add_round("c2", 1, 1, std::nullopt, std::string("timeout"));
  add_round("c2", 1, 2);
  AfterCallRunResult res{.call_id = "c2", .run = 1, .status = RunStatus::done, .provider = "openai",
                         .model = "gpt", .answer = "ok", .finished_at = 9000, .duration_ms = 800,
                         .cost_usd = 0.25, .input_tokens = 10, .output_tokens = 5};
  {
    // The closing text is written in the language in force during the finish, so the override has
    // to cover that call.
    LanguageOverride en(1);
    ASSERT_TRUE(after_call_run_finish(conn(), res, RunLimit::tools));
  }
  // Open steps and rounds take the run's own finish time, 9000, and not the clock's.
  EXPECT_EQ(scalar("SELECT status || finished_at FROM after_call_steps WHERE idx = 1"), "unknown9000");
  EXPECT_EQ(scalar("SELECT status || COALESCE(finished_at, 'open') FROM after_call_steps WHERE idx = 0"),
            "succeededopen");
  EXPECT_EQ(scalar("SELECT finished_at || error FROM after_call_rounds WHERE idx = 1"), "9000timeout");
  EXPECT_EQ(scalar("SELECT finished_at || error FROM after_call_rounds WHERE idx = 2"), "9000Unfinished answer.");
  EXPECT_EQ(scalar("SELECT finished_at || COALESCE(error, '-') FROM after_call_rounds WHERE idx = 0"), "450-");
  // The string is done, ok, 9000, 800, 0.25, 10, 5, tools and again 9000, as updated_at follows
  // the finish time.
  EXPECT_EQ(run_col("c2", 1, "status || answer || finished_at || duration_ms || cost_usd || input_tokens || "
                             "output_tokens || limit_hit || updated_at"),
            "doneok90008000.25105tools9000");

  // Romanian by default; an error of the run closes the rounds with itself.
  add_run("c1", 1, "running");
  add_round("c1", 1, 0);
  ASSERT_TRUE(after_call_run_finish(conn(), {.call_id = "c1", .run = 1, .status = RunStatus::error,
                                             .finished_at = 10},
                                    std::nullopt));
  EXPECT_EQ(scalar("SELECT error FROM after_call_rounds WHERE call_id = 'c1'"), "Răspuns neterminat.");
  // Without a limit the column stays NULL, even for a run that ended in error.
  EXPECT_EQ(run_col("c1", 1, "status || COALESCE(limit_hit, 'none')"), "errornone");
  add_run("c1", 2, "running");
  add_round("c1", 2, 0);
  ASSERT_TRUE(after_call_run_finish(conn(), {.call_id = "c1", .run = 2, .status = RunStatus::error,
                                             .error = "model down", .finished_at = 11},
                                    std::nullopt));
  // A round's own error comes first, then the run's error, and the general text only when both are
  // missing.
  EXPECT_EQ(scalar("SELECT error FROM after_call_rounds WHERE call_id = 'c1' AND run = 2"), "model down");
}

TEST_F(StoreOps, FinishLeavesARunSkippedMeanwhileAsItWas) {
  add_run("c2", 1, "skipped");
  exec("UPDATE after_call_runs SET error = 'why', finished_at = 5");
  add_step("c2", 1, 0, "search", "running");
  // The finish still reports success, because a run that was skipped in the meantime is an
  // expected case; the late answer is dropped.
  ASSERT_TRUE(after_call_run_finish(conn(), {.call_id = "c2", .run = 1, .answer = "late", .finished_at = 99},
                                    std::nullopt));
  EXPECT_EQ(run_col("c2", 1, "status || error || finished_at || COALESCE(answer, '-')"), "skippedwhy5-");
  // The steps are still closed.
  EXPECT_EQ(scalar("SELECT status FROM after_call_steps"), "unknown");
}

TEST_F(StoreOps, StepsAreWrittenRunningAndFinishedOnce) {
  add_run("c2", 1, "running");
  // The status is left at its default, which has to be running for the first finish below to take
  // effect.
  after_call::AfterCallStep s{.idx = 0, .server_name = "Docs", .tool = "search", .args = R"({"q":"x"})",
                              .started_at = 100, .round = 0};
  ASSERT_TRUE(after_call_step_insert(conn(), "c2", 1, std::string("srv"), s));
  ASSERT_TRUE(after_call_step_finish(conn(), "c2", 1, 0, StepStatus::succeeded, "found"));
  // The second finish succeeds without changing anything, so a late failure can't replace the
  // result already stored.
  ASSERT_TRUE(after_call_step_finish(conn(), "c2", 1, 0, StepStatus::failed, "again"));
  auto steps = after_call_steps_of_run(conn(), "c2", 1);
  ASSERT_TRUE(steps) << steps.error().text();
  ASSERT_EQ(steps->size(), 1u);
  EXPECT_EQ((*steps)[0].status, StepStatus::succeeded);
  EXPECT_EQ((*steps)[0].result, "found");
  // Round 0 is a real round and must not be confused with a step that has none.
  EXPECT_EQ((*steps)[0].round, 0u);
  EXPECT_TRUE((*steps)[0].finished_at);
  EXPECT_EQ(scalar("SELECT server_id FROM after_call_steps"), "srv");
  // A refused step without server or round stores NULLs.
  after_call::AfterCallStep r{.idx = 1, .tool = "x", .args = "{}", .status = StepStatus::refused,
                              .result = "not offered", .started_at = 101};
  // A refused step is inserted with its final status and result; no finish follows it.
  ASSERT_TRUE(after_call_step_insert(conn(), "c2", 1, std::nullopt, r));
  EXPECT_EQ(scalar("SELECT COALESCE(server_id, 'N') || COALESCE(round, 'N') FROM after_call_steps WHERE idx = 1"),
            "NN");
}

TEST_F(StoreOps, PendingQueueAndPreviousStepsKeepTheirOrder) {
  add_run("c1", 1, "pending");
  add_run("c2", 1, "pending");
  add_run("c2", 2, "done");
  // Both runs had 1000 here. With 50, c2 comes before c1, which shows that the queue goes by
  // updated_at and not by call or insertion.
  exec("UPDATE after_call_runs SET updated_at = 50 WHERE call_id = 'c2' AND run = 1");
  auto pending = after_call_runs_pending(conn());
  ASSERT_TRUE(pending);
  EXPECT_EQ(*pending, (std::vector<std::string>{"c2", "c1"}));

  add_step("c2", 1, 0, "a", "succeeded");
  add_step("c2", 1, 1, "b", "failed");
  add_step("c2", 1, 2, "c", "unknown");
  add_step("c2", 2, 0, "d", "succeeded");
  // Only runs before run 2 count, which leaves out d. Of run 1 the failed b is left out too, while
  // c stays, since a tool with an unknown outcome may have done its work.
  auto earlier = after_call_previous_steps(conn(), "c2", 2);
  ASSERT_TRUE(earlier);
  ASSERT_EQ(earlier->size(), 2u);
  EXPECT_EQ((*earlier)[0].tool, "a");
  EXPECT_EQ((*earlier)[1].tool, "c");
  // Round 1 is inserted before round 0, so the order read back must come from idx.
  add_round("c2", 2, 1, 700);
  add_round("c2", 2, 0);
  auto rounds = after_call_rounds_of_run(conn(), "c2", 2);
  ASSERT_TRUE(rounds);
  ASSERT_EQ(rounds->size(), 2u);
  EXPECT_EQ((*rounds)[0].idx, 0u);
  EXPECT_EQ((*rounds)[1].finished_at, 700);
}

TEST_F(StoreOps, ColumnReadersToleratesBadListsButNotBadWords) {
  add_run("c2", 1, "done");
  auto read = [&] { return after_call_run_latest(conn(), "c2"); };
  EXPECT_FALSE((*read())->tools_offered);  // NULL: not known
  exec("INSERT INTO after_call_tool_lists (id, tools) VALUES (1, '[]'), (2, 'nope')");
  // Broken warnings read as none and a broken agent as absent; neither may keep the run itself
  // from being read.
  exec("UPDATE after_call_runs SET tool_list_id = 1, warnings = 'not json', agent = '{broken'");
  auto row = read();
  ASSERT_TRUE(row) << row.error().text();
  ASSERT_TRUE((*row)->tools_offered);
  // An empty list says that no tools were offered, unlike the NULL above, which says it isn't
  // known.
  EXPECT_TRUE((*row)->tools_offered->empty());
  EXPECT_TRUE((*row)->warnings.empty());
  EXPECT_FALSE((*row)->agent);
  exec("UPDATE after_call_runs SET tool_list_id = 2");
  // A list that can't be parsed reads as not known; showing it as empty would claim that nothing
  // was offered.
  EXPECT_FALSE((*read())->tools_offered);

  // Only a file written around the table's checks holds such words.
  exec("PRAGMA ignore_check_constraints = ON");
  exec("UPDATE after_call_runs SET status = 'finished'");
  auto bad = read();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "db");
  // This is 2 to the power of 32, one more than an unsigned 32-bit number can hold. Cut to 32 bits
  // it would read as 0, so the reader must fail instead. The status is valid again, which leaves
  // the number as the only cause.
  exec("UPDATE after_call_runs SET status = 'done', input_tokens = 4294967296");
  EXPECT_FALSE(read());
  exec("UPDATE after_call_runs SET input_tokens = NULL");
  // Step statuses are held to the same rule: an unknown word fails the whole read rather than
  // dropping the step.
  add_step("c2", 1, 0, "x", "exploded");
  auto steps = after_call_steps_of_run(conn(), "c2", 1);
  ASSERT_FALSE(steps);
  EXPECT_EQ(steps.error().code, "db");
}

TEST_F(StoreOps, DeletingTheCallRemovesItsJournal) {
  add_run("c2", 1, "done");
  add_step("c2", 1, 0, "x", "succeeded");
  add_round("c2", 1, 0, 1);
  add_run("c1", 1, "done");
  // Only the call is deleted by name; its runs, steps and rounds must go with it, while the run of
  // c1 stays.
  exec("DELETE FROM calls WHERE id = 'c2'");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM after_call_runs"), "1");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM after_call_steps"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM after_call_rounds"), "0");
  auto none = after_call_run_latest(conn(), "c2");
  ASSERT_TRUE(none);
  // Having no run is a successful read with an empty value, so callers have to check both layers.
  EXPECT_FALSE(*none);
}

TEST_F(StoreOps, CallDetailCarriesTheLatestRunWithItsSteps) {
  add_run("c2", 1, "done");
  add_run("c2", 2, "error");
  exec("UPDATE after_call_runs SET agent = '{}', error = 'boom' WHERE run = 2");
  add_step("c2", 2, 0, "search", "failed");
  // A step of the older run, there to show that the detail takes steps of the latest run only.
  add_step("c2", 1, 0, "other", "succeeded");
  release();
  // The detail takes the lock object rather than an open connection, hence the release before it.
  auto detail = db::db_call_detail(lock(), "c2", after_call_detail_reads());
  ASSERT_TRUE(detail) << detail.error().text();
  ASSERT_TRUE(detail->after_call);
  EXPECT_EQ(detail->after_call->run, 2u);
  EXPECT_EQ(detail->after_call->status, RunStatus::error);
  EXPECT_EQ(detail->after_call->error, "boom");
  ASSERT_EQ(detail->after_call->steps.size(), 1u);
  EXPECT_EQ(detail->after_call->steps[0].tool, "search");
  auto without = db::db_call_detail(lock(), "c1", after_call_detail_reads());
  ASSERT_TRUE(without);
  // A call without runs still gives its detail, just with no after-call part.
  EXPECT_FALSE(without->after_call);

  // The guard must stay alive while its connection is used in the read below.
  auto g = lock().lock();
  ASSERT_TRUE(g);
  auto row = after_call_latest_run_with_steps(g->conn(), "c2");
  ASSERT_TRUE(row && *row);
  // The stored '{}' is valid JSON but describes no agent, so it reads as absent like a broken one.
  EXPECT_FALSE((*row)->agent);
  EXPECT_FALSE((*row)->agent_id);
}

}  // namespace
}  // namespace corvane::engine::testing
