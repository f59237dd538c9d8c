// Start-up recovery: unstarted runs go back to the queue with their journal
// cleared, started ones become interrupted with their open work closed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/temp_dir.hpp"
#include "engine/after_call/recover.hpp"
#include "i18n/language.hpp"
#include "journal.hpp"
#include "util/owner_lock.hpp"

namespace corvane::engine::testing {
namespace {

// Puts runs, steps and rounds in place with plain SQL, calls after_call_recover_at_startup and
// reads the rows back. What a running run becomes depends on its steps: with no called tool it is
// queued again, with one it is interrupted. The result counts the runs queued again, then the
// interrupted ones, then those left to a live owner. The set-up adds three calls, so that one pass
// can meet runs in different states side by side.
class Recovery : public JournalTest {
 protected:
  void SetUp() override {
    JournalTest::SetUp();
    add_call({.id = "c1", .started_at = 1});
    add_call({.id = "c2", .started_at = 2});
    add_call({.id = "c3", .started_at = 3});
  }
};

TEST_F(Recovery, RunWithoutACalledToolIsQueuedAgainWithItsJournalCleared) {
  add_run("c1", 1, "running");
  // A list with this text may already be there; OR IGNORE then keeps it, and the subselect of the
  // next statement finds its id either way.
  exec("INSERT OR IGNORE INTO after_call_tool_lists (tools) VALUES ('[]')");
  // Fills the columns that recovery must clear together with three it must keep: dry, provider and
  // manual.
  exec("UPDATE after_call_runs SET started_at = 5, prompt_system = 's', prompt_user = 'u', tool_list_id = (SELECT id FROM "
       "after_call_tool_lists WHERE tools = '[]'), instructions = 'i', warnings = '[]', dry = 1, provider = 'openai', manual = 1 WHERE call_id = 'c1'");
  // Neither a refused nor a dry step counts as a called tool, so the run can start over although
  // it has two steps.
  add_step("c1", 1, 0, "x", "refused");
  add_step("c1", 1, 1, "y", "dry");
  add_round("c1", 1, 0);
  auto r = after_call_recover_at_startup(conn(), {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, (AfterCallRecovery{1, 0}));
  EXPECT_EQ(run_col("c1", 1, "status"), "pending");
  // COALESCE gives its first value that isn't NULL, so the closing words come out only if all six
  // columns were cleared.
  EXPECT_EQ(run_col("c1", 1,
                    "COALESCE(started_at, prompt_system, prompt_user, tool_list_id, instructions, warnings, 'all null')"),
            "all null");
  // Reads dry 1, provider openai, manual 1 and run 1: the same run goes back to the queue, no new
  // number is given.
  EXPECT_EQ(run_col("c1", 1, "dry || provider || manual || run"), "1openai11");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM after_call_steps"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM after_call_rounds"), "0");
}

TEST_F(Recovery, RunThatCalledAToolIsInterruptedAndClosed) {
  add_run("c2", 1, "running");
  // The start time makes the duration checkable, and the old error shows that the interruption
  // text replaces it.
  exec("UPDATE after_call_runs SET started_at = 100, error = 'old' WHERE call_id = 'c2'");
  add_step("c2", 1, 0, "a", "succeeded");
  add_step("c2", 1, 1, "b", "running");
  add_step("c2", 1, 2, "c", "running");
  // Step 2 already has a result, step 1 has none: only the missing one may be filled in.
  exec("UPDATE after_call_steps SET result = 'partial' WHERE idx = 2");
  add_round("c2", 1, 0);
  add_round("c2", 1, 1, std::nullopt, std::string("kept"));
  // Another running run with a called tool and no start time.
  add_run("c3", 1, "running");
  // A failed step still means the tool was called, so this run must not be repeated by itself.
  add_step("c3", 1, 0, "a", "failed");
  // Runs in other states are not touched.
  add_run("c1", 1, "pending");
  add_run("c1", 2, "done");
  // An open step of a finished run: closing must follow the runs being recovered, not just the
  // step's own status.
  add_step("c1", 2, 0, "q", "running");
  {
    // The texts are stored in the language in force during recovery. The checks after this block
    // still read English because the words are in the rows by then.
    LanguageOverride en(1);
    auto r = after_call_recover_at_startup(conn(), {});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, (AfterCallRecovery{0, 2}));
  }
  EXPECT_EQ(run_col("c2", 1, "status"), "interrupted");
  EXPECT_EQ(run_col("c2", 1, "error"),
            "The app stopped during the run. Tools already called aren't repeated automatically: check the result "
            "and run again manually if needed.");
  // One moment serves for finished_at and updated_at, and the duration is counted from the start
  // time 100 set above.
  EXPECT_EQ(run_col("c2", 1, "duration_ms = finished_at - 100 AND updated_at = finished_at"), "1");
  EXPECT_EQ(scalar("SELECT status || COALESCE(result, '-') FROM after_call_steps WHERE call_id = 'c2' AND idx = 0"),
            "succeeded-");
  EXPECT_EQ(scalar("SELECT status || result FROM after_call_steps WHERE call_id = 'c2' AND idx = 1"),
            "unknownUnknown result: the app stopped during the call.");
  EXPECT_EQ(scalar("SELECT status || result FROM after_call_steps WHERE call_id = 'c2' AND idx = 2"),
            "unknownpartial");
  EXPECT_EQ(scalar("SELECT finished_at = (SELECT finished_at FROM after_call_runs WHERE call_id = 'c2') "
                   "FROM after_call_steps WHERE call_id = 'c2' AND idx = 1"),
            "1");
  EXPECT_EQ(scalar("SELECT error FROM after_call_rounds WHERE call_id = 'c2' AND idx = 0"),
            "The app stopped during this step.");
  EXPECT_EQ(scalar("SELECT error FROM after_call_rounds WHERE call_id = 'c2' AND idx = 1"), "kept");
  // Without a start time there is nothing to subtract from, and the duration is 0 rather than
  // NULL.
  EXPECT_EQ(run_col("c3", 1, "status || duration_ms"), "interrupted0");
  EXPECT_EQ(run_col("c1", 1, "status"), "pending");
  EXPECT_EQ(scalar("SELECT status FROM after_call_steps WHERE call_id = 'c1'"), "running");

  // A second pass finds no running run left, so repeating recovery is harmless to the settled
  // rows.
  auto again = after_call_recover_at_startup(conn(), {});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (AfterCallRecovery{0, 0}));
}

// A run whose owner lock a live process holds (this one here, as a
// corvane-cmd on the same folder would) is not touched, its journal neither;
// a lock file nobody holds, as a killed process leaves it, is no owner.
TEST_F(Recovery, RunsOfALiveOwnerStayAsTheyAre) {
  corvane::testing::TempFolder data;
  add_run("c1", 1, "running");
  add_round("c1", 1, 0);
  add_run("c2", 1, "running");
  add_step("c2", 1, 0, "a", "running");
  add_run("c3", 1, "running");
  add_step("c3", 1, 0, "a", "running");
  auto held1 = owner_lock_take(data.path, owner_lock_after_call("c1"));
  auto held2 = owner_lock_take(data.path, owner_lock_after_call("c2"));
  // Each result has two layers: the call worked, and the lock was really obtained. Both locks last
  // as long as these variables hold them.
  ASSERT_TRUE(held1 && *held1 && held2 && *held2);
  std::filesystem::create_directories(data.path / "locks");
  std::ofstream(data.path / "locks" / "after-call-c3.lock") << "";
  auto r = after_call_recover_at_startup(conn(), data.path);
  ASSERT_TRUE(r) << r.error().text();
  // Only c3 is interrupted; c1 and c2 make up the third count.
  EXPECT_EQ(*r, (AfterCallRecovery{0, 1, 2}));
  EXPECT_EQ(scalar("SELECT group_concat(call_id || ':' || status, ',') FROM (SELECT * FROM after_call_runs ORDER BY call_id)"),
            "c1:running,c2:running,c3:interrupted");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM after_call_rounds WHERE call_id = 'c1' AND finished_at IS NULL"), "1");
  EXPECT_EQ(scalar("SELECT group_concat(call_id || ':' || status, ',') FROM (SELECT * FROM after_call_steps ORDER BY call_id)"),
            "c2:running,c3:unknown");
  // Once the owner has gone without closing its run, the next start settles it.
  held1->reset();
  r = after_call_recover_at_startup(conn(), data.path);
  ASSERT_TRUE(r);
  // c1 has a round but no step, so it is queued again and not interrupted; c2 is still held and
  // counted as such.
  EXPECT_EQ(*r, (AfterCallRecovery{1, 0, 1}));
  EXPECT_EQ(run_col("c1", 1, "status"), "pending");
}

TEST_F(Recovery, NothingRunningChangesNothing) {
  add_run("c1", 1, "done");
  const std::string before = run_col("c1", 1, "updated_at");
  auto r = after_call_recover_at_startup(conn(), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (AfterCallRecovery{0, 0}));
  EXPECT_EQ(run_col("c1", 1, "updated_at"), before);
}

TEST_F(Recovery, ADatabaseFailureIsTheResult) {
  // There is no run to settle here, yet the missing table still fails the pass: the error must
  // come back as a result, not be taken for an empty journal.
  exec("DROP TABLE after_call_rounds");
  auto r = after_call_recover_at_startup(conn(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "db");
}

}  // namespace
}  // namespace corvane::engine::testing
