// The after-call queue: what the end of a call queues or skips, the manual
// start and its refusals, which agent a run uses, the worker's passes on the
// manual clock (a few runs at a time, the commands still answered), and the
// recovery at start-up.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/calls.hpp"
#include "db/turns.hpp"
#include "engine/after_call/queue.hpp"
#include "engine/hooks/call_end_hooks.hpp"
#include "engine/after_call/store.hpp"
#include "i18n/language.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/runtime_spawner.hpp"
#include "app/contexts/engine_context.hpp"
#include "base/log.hpp"
#include "world.hpp"

namespace corvane::after_call_testing {
namespace {

using namespace std::chrono_literals;

// A missing call is reported but does not end the test, which goes on with an empty record.
CallRecord stored_call(RunsWorld& w, const std::string& id) {
  auto call = db::db_call_get(*w.app->db, id);
  EXPECT_TRUE(call) << id;
  return call ? call.value() : CallRecord{};
}

// A run double that leaves the rows as they are.
engine::AfterCallRunTask runs_left_alone() {
  // Ends at once and writes nothing, so a queued row can still be seen as pending after the worker
  // has been over it. Such a row is taken again on each later pass.
  return [](engine::AfterCallServices, std::string) -> boost::asio::awaitable<void> { co_return; };
}

// ---- call end -------------------------------------------------------------

struct CallEndCase {
  // The name becomes part of the test's own name through the generator at the end of the table.
  const char* name;
  bool enabled;
  const char* instructions;
  bool no_personal_data;
  bool caller_spoke;
  const char* expected;  // "none", "pending" or the skip reason
  const char* error;     // the skipped row's message
};

class CallEndTest : public ::testing::TestWithParam<CallEndCase> {};

// The call end either writes nothing, queues run 1, or writes run 1 as already skipped with its
// reason. The table covers the three outcomes and which reason comes first.
TEST_P(CallEndTest, QueuesSkipsOrLeavesTheCallAlone) {
  const CallEndCase& c = GetParam();
  RunsWorld w;
  // Set before the call ends, because the queued case wakes the worker, which would otherwise use
  // whatever task the app state holds.
  w.app->after_call.execute = runs_left_alone();
  w.add_call({.id = "c1", .started_at = 5, .agent_id = "a1"});
  AgentInput agent = after_call_agent();
  agent.after_call.enabled = c.enabled;
  agent.after_call.instructions = c.instructions;
  agent.privacy.no_personal_data = c.no_personal_data;
  engine::after_call_on_call_end(engine_context(*w.app), stored_call(w, "c1"), agent, c.caller_spoke);
  const std::string expected = c.expected;
  if (expected == "none") {
    // No row at all, unlike a skip, which leaves one behind with its reason.
    EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM after_call_runs"), "0");
    return;
  }
  EXPECT_EQ(w.run_col("c1", 1, "agent_id"), "a1");
  // The row keeps the agent's configuration as JSON. This copy is what can stand in for the agent
  // once it has been deleted.
  EXPECT_EQ(w.run_col("c1", 1, "json_extract(agent, '$.name')"), "Ana");
  EXPECT_EQ(w.run_col("c1", 1, "manual"), "0");
  if (expected == "pending") {
    EXPECT_EQ(w.run_col("c1", 1, "status"), "pending");
    EXPECT_EQ(w.run_col("c1", 1, "skip_reason"), "NULL");
  } else {
    EXPECT_EQ(w.run_col("c1", 1, "status"), "skipped");
    EXPECT_EQ(w.run_col("c1", 1, "skip_reason"), expected);
    EXPECT_EQ(w.run_col("c1", 1, "error"), c.error);
    // The instruction is kept exactly as typed, even when it is only whitespace and is itself the
    // reason for the skip.
    EXPECT_EQ(w.run_col("c1", 1, "instructions"), c.instructions);
    // A skipped run is over as soon as it is written, so it has an end time although it never ran.
    EXPECT_NE(w.run_col("c1", 1, "finished_at"), "NULL");
  }
  // The call already has a row: a second end queues nothing more.
  agent.after_call.enabled = true;
  // The agent is now one that would be queued whatever the case was, so only the row already there
  // can hold back a second run.
  agent.after_call.instructions = "Altceva.";
  agent.privacy.no_personal_data = false;
  engine::after_call_on_call_end(engine_context(*w.app), stored_call(w, "c1"), agent, true);
  EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM after_call_runs"), "1");
}

// The order of the checks matters when several reasons hold: off_wins_over_silence is off, private
// and silent at once and must say disabled. An agent that is off with a blank instruction leaves
// no row, while one that is off but has an instruction leaves a skipped one.
INSTANTIATE_TEST_SUITE_P(
    Table, CallEndTest,
    ::testing::Values(
        CallEndCase{"never_set_up", false, "  \n", false, true, "none", ""},
        CallEndCase{"off_with_instruction", false, "Trimite.", false, true, "disabled",
                    "„După apel” e oprit pentru acest agent."},
        CallEndCase{"no_instruction", true, " \t\n ", false, true, "no_instructions",
                    "Nu e scrisă nicio instrucțiune: modelul n-ar ști ce să facă."},
        CallEndCase{"privacy", true, "Trimite.", true, true, "privacy",
                    "Agentul are „Fără date personale”: convorbirea nu se păstrează, deci „După apel” nu rulează."},
        CallEndCase{"silent", true, "Trimite.", false, false, "silent",
                    "Clientul n-a spus nimic: nu e nimic de făcut după apel."},
        CallEndCase{"off_wins_over_silence", false, "Trimite.", true, false, "disabled",
                    "„După apel” e oprit pentru acest agent."},
        CallEndCase{"queued", true, "Trimite.", false, true, "pending", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The message is put into words when the row is written, not when it is read: the language is back
// at 0 before the row is looked at, and the English text is still there.
TEST(CallEnd, TheSkipMessageFollowsTheInterfaceLanguage) {
  RunsWorld w;
  w.add_call({.id = "c1", .started_at = 5, .agent_id = "a1"});
  AgentInput agent = after_call_agent();
  ui_language_set(std::uint8_t{1});
  engine::after_call_on_call_end(engine_context(*w.app), stored_call(w, "c1"), agent, false);
  // The language is not part of the world but shared by the process, so it is put back for the
  // tests that expect the Romanian messages.
  ui_language_set(std::uint8_t{0});
  EXPECT_EQ(w.run_col("c1", 1, "error"), "The caller didn't say anything: there's nothing to do after the call.");
}

// Goes through the hook rather than the queue's own function. Its last argument decides about
// silence: 0 gives a silent skip and 2 gives a queued run.
TEST(CallEnd, TheProgrammeHandsEveryFinishedCallOver) {
  // The hook the session's teardown calls is this module's.
  RunsWorld w;
  w.app->after_call.execute = runs_left_alone();
  w.add_call({.id = "c1", .started_at = 5, .agent_id = "a1"});
  engine::call_hooks_after_call_handoff(engine_context(*w.app), stored_call(w, "c1"), after_call_agent(), 0);
  EXPECT_EQ(w.run_col("c1", 1, "skip_reason"), "silent");
  w.add_call({.id = "c2", .started_at = 6, .agent_id = "a1"});
  engine::call_hooks_after_call_handoff(engine_context(*w.app), stored_call(w, "c2"), after_call_agent(), 2);
  EXPECT_EQ(w.run_col("c2", 1, "status"), "pending");
  // The worker is woken once the queued run is announced.
  EXPECT_TRUE(eventually([&] { return w.app->after_call.started.load(); }));
  EXPECT_TRUE(eventually([&] { return w.host->count("after_call:progress", "\"pending\"") == 1; }));
  // The skipped run is announced from a task of its own too.
  EXPECT_TRUE(eventually([&] { return w.host->count("after_call:progress", "\"skipped\"") == 1; }));
}

// ---- which agent, and whether a run may start ---------------------------------

TEST(ManualStart, ARefusalIsReturnedAndNothingWritten) {
  RunsWorld w;
  AgentInput agent = after_call_agent();
  agent.after_call.enabled = false;
  w.put_agent("a1", agent);
  w.add_call({.id = "c1", .started_at = 5, .agent_id = "a1"});
  // The caller has spoken, so the switched-off setting is the only ground for the refusal.
  w.add_turn("c1", 0, "Vreau o programare");
  auto r = engine::after_call_start_manual(engine_context(*w.app), "c1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "invalid_input");
  EXPECT_EQ(r.error().message, "Pornește „După apel” în editorul agentului ca să-l poți rula.");
  EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM after_call_runs"), "0");
  // A refused start must not wake the worker either: this flag is still unset, so no worker has
  // been started in this world.
  EXPECT_FALSE(w.app->after_call.started.load());
}

// An unknown call has a code of its own, apart from the invalid_input of a call that exists but
// may not be run.
TEST(ManualStart, AMissingCallIsNotFound) {
  RunsWorld w;
  auto r = engine::after_call_start_manual(engine_context(*w.app), "nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "not_found");
}

// Pending and running block a new start, while done, error, skipped and interrupted allow one. The
// new run takes the number after the last: run 1 is there, so it becomes run 2.
TEST(ManualStart, TheNextRunNumberOnceNoRunIsUnfinished) {
  RunsWorld w;
  // The worker leaves the rows as they are.
  w.app->after_call.execute = runs_left_alone();
  w.put_agent("a1", after_call_agent());
  w.add_call({.id = "c1", .started_at = 5, .agent_id = "a1"});
  w.add_turn("c1", 0, "Vreau o programare");
  // With no run in the table yet, the detail already offers the manual start.
  auto detail = db::db_call_detail(*w.app->db, "c1", engine::after_call_detail_reads());
  ASSERT_TRUE(detail);
  EXPECT_TRUE(detail.value().after_call_runnable);
  for (const char* status : {"pending", "running"}) {
    // Each status starts from a single run 1. A run 2 left from the case before would be pending
    // and block the start.
    w.sql("DELETE FROM after_call_runs");
    w.add_run("c1", 1, status);
    auto r = engine::after_call_start_manual(engine_context(*w.app), "c1");
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error().code, "conflict");
    EXPECT_EQ(r.error().message, "„După apel” rulează deja pentru acest apel.");
    EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM after_call_runs"), "1");
  }
  // The host's events add up over the cases and are not cleared, so each case waits for a count
  // that has grown by one.
  int started = 0;
  for (const char* status : {"done", "error", "skipped", "interrupted"}) {
    w.sql("DELETE FROM after_call_runs");
    w.add_run("c1", 1, status);
    ASSERT_TRUE(engine::after_call_start_manual(engine_context(*w.app), "c1")) << status;
    ++started;
    EXPECT_EQ(w.run_col("c1", 2, "status"), "pending") << status;
    EXPECT_EQ(w.run_col("c1", 2, "manual"), "1");
    EXPECT_EQ(w.run_col("c1", 2, "agent_id"), "a1");
    // The start announces its run from a task that reads the row: wait for
    // it before the next case deletes that row.
    EXPECT_TRUE(eventually([&] { return w.host->count("after_call:progress", "\"run\":2") >= started; })) << status;
    EXPECT_TRUE(eventually([&] { return w.host->count("data:changed", "\"c1\"") >= started; })) << status;
  }
}

// Two starts race from two threads. Looking for an unfinished run and writing the new one must act
// as one step, or both would get through.
TEST(ManualStart, ADoubleStartGivesOneRunAndOneConflict) {
  RunsWorld w;
  // The winner's run stays pending, so the other start meets a conflict however late it comes.
  w.app->after_call.execute = runs_left_alone();
  w.put_agent("a1", after_call_agent());
  w.add_call({.id = "c1", .started_at = 5, .agent_id = "a1"});
  w.add_turn("c1", 0, "Vreau o programare");
  // Both threads write these counters, and they are read only after the joins.
  std::atomic<int> ok{0}, conflict{0};
  std::vector<std::thread> clicks;
  for (int i = 0; i < 2; ++i)
    clicks.emplace_back([&] {
      auto r = engine::after_call_start_manual(engine_context(*w.app), "c1");
      if (r) ++ok;
      else if (r.error().code == "conflict") ++conflict;
    });
  for (auto& t : clicks) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(conflict.load(), 1);
  EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM after_call_runs"), "1");
}

// ---- the worker -----------------------------------------------------------------

// A run double that notes which calls it was started for and holds each run
// until the test lets it go.
struct HeldRuns {
  // Guards all the fields below, which are touched by the worker's runs as well as by the test's
  // own thread.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> started;
  int released = 0;  // runs allowed to end
  // A name stays in here once added, so it may be released before its run begins to wait, and a
  // later run of the same call is not held either.
  std::set<std::string> freed;  // calls whose run may end
  // Once false it stays false: runs already waiting go on, and those that start later do not stop.
  bool hold = true;

  // The task holds a pointer to this object, and the coroutine reaches it through the lambda, so
  // both the object and the stored task must live until the last run has ended.
  engine::AfterCallRunTask task() {
    return [this](engine::AfterCallServices services, std::string id) -> boost::asio::awaitable<void> {
      std::size_t mine = 0;
      {
        // The start is noted before the wait, so count() and order() include runs that are still
        // held. The lock is let go before the co_await.
        std::lock_guard lock(mu);
        started.push_back(id);
        mine = started.size();
      }
      cv.notify_all();
      // Waits on the blocking pool, as a run waits on its model.
      co_await services.rt->spawn_blocking([this, mine, id] {
        std::unique_lock lock(mu);
        // The condition is tested before the first sleep, so a release that came earlier is not
        // missed.
        cv.wait(lock, [&] { return !hold || released >= static_cast<int>(mine) || freed.contains(id); });
      });
    };
  }
  void release(const std::string& id) {
    {
      std::lock_guard lock(mu);
      freed.insert(id);
    }
    // Wakes all the waiting runs, as waking just one might pick a run whose call has not been
    // freed. The others check and go back to sleep.
    cv.notify_all();
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return started.size();
  }
  // Returns a copy made under the lock, because the worker may add a name while the test compares
  // the list.
  std::vector<std::string> order() {
    std::lock_guard lock(mu);
    return started;
  }
  // Also called at the start of a test that needs runs to be counted but never held.
  void release_all() {
    {
      std::lock_guard lock(mu);
      hold = false;
    }
    cv.notify_all();
  }
};

// Lets every held run end and waits for the worker before the world goes,
// so that a failed assertion ends its test instead of holding it.
struct ReleasedAtExit {
  // Only references, so this object is declared after the world and the runs. It is then destroyed
  // before either of them.
  RunsWorld& w;
  HeldRuns& runs;
  ~ReleasedAtExit() {
    // Comes before the wait: held runs can't end by themselves, so waiting first would use up the
    // full 20 seconds.
    runs.release_all();
    (void)engine::after_call_wait_idle(engine_context(*w.app), 20s);
  }
};

// The limit is per worker, not per batch: with six threads three runs start, and each one that
// ends makes room for the next.
TEST(Worker, APassRunsOldestChangeFirstAtMostHalfTheBlockingPoolAtOnce) {
  RunsWorld w(6);  // three at once
  HeldRuns runs;
  ReleasedAtExit at_exit{w, runs};
  w.app->after_call.execute = runs.task();
  // The rows go in out of order on purpose. The last argument is the time that sorts them, so a
  // (100), b (200) and c (300) come first. The finished row at 50 is older than all of them and
  // must not be picked.
  w.add_run("d", 1, "pending", 400);
  w.add_run("a", 1, "pending", 100);
  w.add_run("e", 1, "pending", 500);
  w.add_run("c", 1, "pending", 300);
  w.add_run("b", 1, "pending", 200);
  w.add_run("done", 1, "done", 50);
  engine::after_call_wake(engine_context(*w.app));
  ASSERT_TRUE(eventually([&] { return runs.count() == 3; }));
  EXPECT_EQ(runs.order(), (std::vector<std::string>{"a", "b", "c"}));
  // While none ends, the fourth waits.
  EXPECT_FALSE(engine::after_call_wait_idle(engine_context(*w.app), 50ms));
  // The idle wait above gave up after 50 ms, which left a fourth run time to start if the limit
  // did not hold.
  EXPECT_EQ(runs.count(), 3u);
  // Any run that ends lets the next one start, not only the oldest.
  runs.release("c");
  ASSERT_TRUE(eventually([&] { return runs.count() == 4; }));
  EXPECT_FALSE(engine::after_call_wait_idle(engine_context(*w.app), 50ms));
  // One release gives one start: d takes the place of c, and e still waits behind a, b and d.
  EXPECT_EQ(runs.count(), 4u);
  // Done, so that the pass the first wake-up keeps finds nothing.
  w.sql("UPDATE after_call_runs SET status = 'done'");
  runs.release_all();
  EXPECT_TRUE(engine::after_call_wait_idle(engine_context(*w.app), 20s));
  // Each run appears once, in the order of its time. Runs d and e come from the list the pass read
  // at its start, so e runs although its row had been marked done by then.
  EXPECT_EQ(runs.order(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

// Runs use the blocking pool for their waits, and so do commands. If the worker gave every pending
// run to the pool at once, a command would queue behind all forty.
TEST(Worker, ACommandIsAnsweredWhileManyRunsWaitOnTheBlockingPool) {
  RunsWorld w;  // a pool of two threads: one run at once
  HeldRuns runs;
  ReleasedAtExit at_exit{w, runs};
  w.app->after_call.execute = runs.task();
  // Rising times from 100 to 139 fix the order, so r39 must come last.
  for (int i = 0; i < 40; ++i) w.add_run(fmt::format("r{:02}", i), 1, "pending", 100 + i);
  App app;
  app.state = w.app;
  // Gives the app the same runtime as the worker, so that the command really competes for its two
  // threads.
  commands::app_runtime_attach(app, w.rt);
  engine::after_call_wake(engine_context(*w.app));
  ASSERT_TRUE(eventually([&] { return runs.count() >= 1; }));
  // A command runs on the same blocking pool as the runs' work: it gets a
  // thread while the queue still waits, rather than behind all of it.
  std::mutex mu;
  // Filled in from the callback, which may come on another thread, so it is written and polled
  // under the mutex.
  std::optional<Result<std::string>> answer;
  shell::CommandCall call{"after_call_summary", R"({"agent_id":"a1"})", [&](Result<std::string> r) {
                            std::lock_guard lock(mu);
                            answer = std::move(r);
                          }};
  ASSERT_TRUE(commands::command_dispatch(app, call));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return answer.has_value();
  }));
  // Half of two threads is one, so a single run has started and it is still held while the command
  // has its answer.
  EXPECT_EQ(runs.count(), 1u);
  EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM after_call_runs WHERE status = 'pending'"), "40");
  ASSERT_TRUE(*answer) << answer->error().text();
  // The summary counts all forty rows, the held one included.
  EXPECT_EQ(nlohmann::json::parse(answer->value())["total"], 40);
  // Keeps any further pass from taking the rows again, which would push the count past 40. The
  // current pass still goes through the list it has already read.
  w.sql("UPDATE after_call_runs SET status = 'done'");
  runs.release_all();
  EXPECT_TRUE(engine::after_call_wait_idle(engine_context(*w.app), 20s));
  EXPECT_EQ(runs.count(), 40u);
  EXPECT_EQ(runs.order().back(), "r39");
}

// A wake-up during a pass is remembered as a mark rather than counted, so that a row queued too
// late for the current pass is still found by the next one.
TEST(Worker, WakeUpsDuringAPassGiveExactlyOneMorePass) {
  RunsWorld w;
  HeldRuns runs;
  w.app->after_call.execute = runs.task();
  engine::after_call_wake(engine_context(*w.app));
  // Lets the worker get through its first pass over an empty table, so that the counts below start
  // from a worker at rest.
  ASSERT_TRUE(engine::after_call_wait_idle(engine_context(*w.app), 20s));
  // A row that stays pending is run once per pass.
  w.add_run("c1", 1, "pending");
  engine::after_call_wake(engine_context(*w.app));
  ASSERT_TRUE(eventually([&] { return runs.count() == 1; }));
  // The run is held, so the pass is still going on while these three arrive. They add one pass
  // between them: 1 + 1 = 2 runs, not 4.
  for (int i = 0; i < 3; ++i) engine::after_call_wake(engine_context(*w.app));
  runs.release_all();
  ASSERT_TRUE(engine::after_call_wait_idle(engine_context(*w.app), 20s));
  EXPECT_EQ(runs.count(), 2u);
}

// The timer is the safety net for rows that nobody announced. The manual clock makes the sixty
// seconds exact.
TEST(Worker, ARowQueuedWithoutAWakeUpIsTakenAfterSixtySecondsAndNotBefore) {
  RunsWorld w;
  HeldRuns runs;
  ReleasedAtExit released{w, runs};
  // Runs are only counted here, never held.
  runs.release_all();
  w.app->after_call.execute = runs.task();
  engine::after_call_wake(engine_context(*w.app));
  ASSERT_TRUE(engine::after_call_wait_idle(engine_context(*w.app), 20s));
  // The worker must have set its timer before the clock moves, or the 59 and 1 seconds would not
  // be measured from a known start.
  ASSERT_TRUE(w.clock.wait_pending(1));
  w.add_run("c1", 1, "pending");
  w.clock.advance(59s);
  EXPECT_TRUE(engine::after_call_wait_idle(engine_context(*w.app), 20s));
  EXPECT_EQ(runs.count(), 0u);
  // Brings the total to 60 seconds since the timer was set, and the row is taken without any
  // wake-up.
  w.clock.advance(1s);
  EXPECT_TRUE(eventually([&] { return runs.count() == 1; }));
}

// Eight threads make the first wake-up together, and only one of them may start the worker. Two
// workers would go over the same pending rows and double the limit on runs at once.
TEST(Worker, ConcurrentFirstWakeUpsStartOneWorker) {
  RunsWorld w;
  HeldRuns runs;
  runs.release_all();
  w.app->after_call.execute = runs.task();
  std::vector<std::thread> wakers;
  for (int i = 0; i < 8; ++i) wakers.emplace_back([&] { engine::after_call_wake(engine_context(*w.app)); });
  for (auto& t : wakers) t.join();
  ASSERT_TRUE(engine::after_call_wait_idle(engine_context(*w.app), 20s));
  // An idle worker waits on one timer of the manual clock, so the number of timers tells the
  // number of workers.
  ASSERT_TRUE(w.clock.wait_pending(1));
  // A second worker would have parked on its own timer too.
  EXPECT_FALSE(w.clock.wait_pending(2, 100ms));
  EXPECT_EQ(w.clock.pending(), 1u);
}

// An exception from one run must end neither the pass nor the worker.
TEST(Worker, AFailedRunIsDroppedAndTheOthersStillAwaited) {
  RunsWorld w;
  std::atomic<int> ended{0};
  w.app->after_call.execute = [&ended](engine::AfterCallServices services, std::string id)
      -> boost::asio::awaitable<void> {
    // Thrown before anything is written, so this row stays pending and may be tried again on later
    // passes. That is why only the runs that reach their end are counted.
    if (id == "bad") throw std::runtime_error("boom");
    (void)db::with_db(*services.ctx->db(), [&](db::Connection& c) {
      // Marked done so that a later pass does not take the run again and raise the count by
      // itself.
      return c.execute("UPDATE after_call_runs SET status = 'done' WHERE call_id = ?1", id);
    });
    ++ended;
    co_return;
  };
  // The earlier time puts the failing run first, so the good one has to get through after it.
  w.add_run("bad", 1, "pending", 1);
  w.add_run("good", 1, "pending", 2);
  engine::after_call_wake(engine_context(*w.app));
  ASSERT_TRUE(eventually([&] { return ended.load() == 1; }));
  ASSERT_TRUE(engine::after_call_wait_idle(engine_context(*w.app), 20s));
  // The worker goes on with later wake-ups.
  w.add_run("next", 1, "pending", 3);
  engine::after_call_wake(engine_context(*w.app));
  EXPECT_TRUE(eventually([&] { return ended.load() == 2; }));
}

// A pass that can't read its rows counts as one with nothing to do: the worker goes idle and sets
// its timer as usual.
TEST(Worker, AFailedPendingReadIsAnEmptyPassWithoutALogLine) {
  RunsWorld w;
  HeldRuns runs;
  ReleasedAtExit released{w, runs};
  runs.release_all();
  w.app->after_call.execute = runs.task();
  log::Capture cap;
  // With the table renamed, the read of the pending runs fails, while the rest of the database
  // stays in order.
  w.sql("ALTER TABLE after_call_runs RENAME TO after_call_runs_away");
  engine::after_call_wake(engine_context(*w.app));
  ASSERT_TRUE(engine::after_call_wait_idle(engine_context(*w.app), 20s));
  // The timer shows that the worker outlived the failed read and will look again.
  ASSERT_TRUE(w.clock.wait_pending(1));
  EXPECT_EQ(runs.count(), 0u);
  for (const auto& r : cap.records()) EXPECT_EQ(r.text.find("după apel"), std::string::npos) << r.text;
  w.sql("ALTER TABLE after_call_runs_away RENAME TO after_call_runs");
  w.add_run("c1", 1, "pending");
  // No wake-up is sent after the table is back, so the run can only come from the worker's own
  // sixty-second look.
  w.clock.advance(60s);
  EXPECT_TRUE(eventually([&] { return runs.count() == 1; }));
}

// ---- start-up -------------------------------------------------------------------

TEST(ResumeInterrupted, SettlesTheCutRunsLogsTheirCountsAndWakesTheWorker) {
  RunsWorld w;
  HeldRuns runs;
  runs.release_all();
  w.app->after_call.execute = runs.task();
  // This run was cut before it had called any tool, so starting it over repeats nothing, and it
  // goes back to pending.
  w.add_run("fresh", 1, "running");
  w.add_run("called", 1, "running");
  // This one has already called a tool with success. Running it again could repeat what the tool
  // did, so it ends as interrupted and is left to a manual start.
  w.sql("INSERT INTO after_call_steps (call_id, run, idx, tool, status, started_at) "
        "VALUES ('called', 1, 0, 't', 'succeeded', 5)");
  log::Capture cap;
  engine::after_call_resume_interrupted(engine::after_call_services(engine_context(w.app), w.rt));
  // Read straight after the call returns, so the rows must be settled before that and not by a
  // later task.
  EXPECT_EQ(w.run_col("fresh", 1, "status"), "pending");
  EXPECT_EQ(w.run_col("called", 1, "status"), "interrupted");
  // One line gives both counts, here 1 taken up and 1 interrupted.
  EXPECT_EQ(cap.count(log::Level::info, "corvane_lib::engine::after_call"), 1u);
  bool found = false;
  for (const auto& r : cap.records())
    found |= r.text == "după apel: 1 rulări reluate, 1 întrerupte de oprirea aplicației (nu se repetă singure)";
  EXPECT_TRUE(found);
  // At least one and not exactly one: the double leaves "fresh" pending, so another pass may take
  // it again.
  EXPECT_TRUE(eventually([&] { return runs.count() >= 1; }));
  EXPECT_EQ(runs.order().front(), "fresh");
  // The worker finishes before the world it runs in goes.
  EXPECT_TRUE(engine::after_call_wait_idle(engine_context(*w.app), 20s));
}

// Even without cut runs the worker has to be started, since rows may be pending from before. Only
// the log line is left out.
TEST(ResumeInterrupted, NothingToSettleWritesNoLogLine) {
  RunsWorld w;
  HeldRuns runs;
  runs.release_all();
  w.app->after_call.execute = runs.task();
  w.add_run("c1", 1, "done");
  log::Capture cap;
  engine::after_call_resume_interrupted(engine::after_call_services(engine_context(w.app), w.rt));
  EXPECT_TRUE(w.app->after_call.started.load());
  ASSERT_TRUE(engine::after_call_wait_idle(engine_context(*w.app), 20s));
  EXPECT_EQ(cap.count(log::Level::info, "corvane_lib::engine::after_call"), 0u);
  // The finished row is neither settled nor run again.
  EXPECT_EQ(runs.count(), 0u);
}

}  // namespace
}  // namespace corvane::after_call_testing
