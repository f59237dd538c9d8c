// The after-call queue on a real database file, with a language model that
// answers at once (registered in the provider hub under `local_openai`, as
// the programs register their local engines), so that what is measured is
// the queue and the run's own work: the journal writes, the events and the
// hand-offs between the network threads and the blocking pool.
//   BM_HandoffToClaim: from the end of a call (the call-end hand-over) to its
//     run claimed and announced by the worker.
//   BM_Pass200: 200 pending runs taken in one pass, each run to its close;
//     time per run.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "db/agents.hpp"
#include "db/calls.hpp"
#include "db/lock.hpp"
#include "db/row_query.hpp"
#include "engine/after_call/queue.hpp"
#include "engine/hooks/hooks.hpp"
#include "engine/session_start.hpp"
#include "json/value.hpp"
#include "app/app_state.hpp"
#include "app/contexts/engine_context.hpp"
#include "app/app_state_open.hpp"
#include "base/log.hpp"
#include "platform/secret_store_memory.hpp"
#include "providers/hub.hpp"
#include "providers/provider.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

namespace corvane {
namespace {

// Answers every request with one short text at once.
class InstantModel final : public LanguageModel {
 public:
  std::string provider_name() const override { return "bench"; }
  Async<Result<LlmEventStream>> chat_stream(ChatRequest) const override {
    // Room for 4 items while only two are sent, so both try_send calls succeed before anyone
    // reads. The receiver is handed over with the whole answer already in it.
    auto [tx, rx] = runtime::bounded_channel<LlmStreamItem>(4);
    tx.try_send(LlmStreamItem{LlmStreamEvent{llm::TextDelta{"Am notat programarea."}}});
    tx.try_send(LlmStreamItem{LlmStreamEvent{llm::Finished{}}});
    co_return std::move(rx);
  }
  Async<Result<std::vector<ModelEntry>>> llm_models() const override { co_return std::vector<ModelEntry>{}; }
};

// Counts the `data:changed` of each call: the first one of a run comes once
// it is claimed.
class CountingHost final : public engine::EngineHost {
 public:
  // Events come from the runtime's threads while the benchmark thread waits, so the counter is
  // changed under the mutex. The notification comes after the lock is released, so that a woken
  // waiter does not run straight into a held mutex.
  void emit(std::string_view name, json::Value) override {
    if (name != "data:changed") return;
    {
      std::lock_guard lock(mu);
      ++changed;
    }
    cv.notify_all();
  }
  void notify(engine::NotifyKind, std::string_view, std::string_view) override {}
  // Needs a living app: the weak pointer is dereferenced without a test, so `app` has to be set
  // before anything asks for the settings.
  Settings settings() const override { return app_state_settings(*app.lock()); }
  std::shared_ptr<engine::EngineContext> context() const override { return engine_context(app.lock()); }
  std::optional<std::filesystem::path> vad_model_path() const override { return std::nullopt; }

  void wait_changed(std::uint64_t n) {
    std::unique_lock lock(mu);
    // Compares with >= against a running total, so an event that arrived before the wait began, or
    // several at once, still ends it.
    cv.wait(lock, [&] { return changed >= n; });
  }
  std::uint64_t count() {
    std::lock_guard lock(mu);
    return changed;
  }

  // Weak because the app's services are given this host; an owning pointer back to the app could
  // close a cycle that keeps both alive.
  std::weak_ptr<AppState> app;
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t changed = 0;
};

// One complete program for a benchmark: data folder, runtime, app with its engine services, the
// instant model and the stored agent a1.
struct World {
  World() {
    std::filesystem::remove_all(dir);
    AppStateOpenOptions o;
    o.secret_store = std::make_shared<MemorySecretStore>();
    auto opened = app_state_open(dir, o);
    if (!opened) std::abort();
    app = std::move(opened).value();
    // Set before the services are installed, since they may ask the host for its settings or
    // context from then on.
    host->app = app;
    engine::EngineEnv env;
    env.rt = &rt;
    env.host = host;
    engine_services_install(*app, env);
    auto model = std::make_shared<InstantModel>();
    // The factory ignores the stage it is given and returns the one shared model. The name must
    // match the provider in the agent's llm stage below, or the runs would not reach this model.
    app->providers->register_llm("local_openai", [model](const ProviderContext&, const StageConfig&)
                                              -> Result<std::shared_ptr<LanguageModel>> { return model; });
    agent.name = "Ana";
    agent.llm = StageConfig{StageKind::cloud, "local_openai", "m", std::nullopt};
    agent.after_call.enabled = true;
    agent.after_call.instructions = "Notează programarea.";
    // Stored under the id that the seeded calls and runs carry as agent_id.
    sql([&](db::Connection& c) { return db::agents_insert(c, "a1", agent); });
  }
  ~World() {
    // The runtime stops first, so that no worker still uses the app or its database. Then the app
    // is released, and only then is the folder deleted.
    rt.shutdown();
    app.reset();
    std::filesystem::remove_all(dir);
  }

  // A template so that `work` may return a plain Status or a result with a value. The value is
  // dropped, and an error is printed and ends the process, because a half-seeded database would
  // give meaningless timings.
  template <class F>
  void sql(F work) {
    auto r = db::with_db(*app->db, [&](db::Connection& c) -> Status {
      auto done = work(c);
      if (!done) return std::move(done).error();
      return {};
    });
    if (!r) {
      fmt::print(stderr, "{}\n", r.error().text());
      std::abort();
    }
  }
  // Adds n calls numbered from `from`, each with one caller turn. With n = 2000 and from = 0 the
  // ids run from call-000000 to call-001999 and started_at from 1000 to 2999.
  void add_calls(int n, int from) {
    sql([&](db::Connection& c) -> Status {
      for (int i = from; i < from + n; ++i) {
        const std::string id = fmt::format("call-{:06d}", i);
        CV_TRY(call, db::execute_params(c, "INSERT INTO calls (id, agent_id, agent_name, source, direction, "
                                           "from_number, to_number, status, started_at, extracted) VALUES (?1, "
                                           "'a1', 'Ana', 'twilio', 'inbound', '+40722000111', '+40213001122', "
                                           "'resolved', ?2, '[]')",
                                        {id, std::int64_t{1000 + i}}));
        (void)call;
        // The turn refers to the call by its `key` column, which is looked up from the id; the
        // call must therefore be inserted first, or the SELECT finds no row and no turn is added.
        CV_TRY(t, db::execute_params(c, "INSERT INTO call_turns (call_key, idx, role, text, at_ms) "
                                        "SELECT key, 0, 'caller', 'Vreau o programare marți.', 0 FROM calls WHERE id = ?1",
                                     {id}));
        (void)t;
      }
      return {};
    });
  }

  std::filesystem::path dir = std::filesystem::temp_directory_path() / "corvane_bench_after_call_queue";
  runtime::Runtime rt{runtime::RuntimeOptions{4, 8, nullptr}};
  std::shared_ptr<CountingHost> host = std::make_shared<CountingHost>();
  std::shared_ptr<AppState> app;
  AgentInput agent;
};

void BM_HandoffToClaim(benchmark::State& state) {
  World w;
  // Each iteration uses up one call, so this has to stay above the 300 iterations registered
  // below.
  const int calls = 2000;
  w.add_calls(calls, 0);
  int next = 0;
  for (auto _ : state) {
    if (next == calls) {
      state.SkipWithError("out of calls");
      break;
    }
    state.PauseTiming();
    auto call = db::db_call_get(*w.app->db, fmt::format("call-{:06d}", next++));
    if (!call) std::abort();
    (void)engine::after_call_wait_idle(engine_context(*w.app), std::chrono::seconds(60));
    // Read once the queue is idle, so that late events of the previous run are not taken for the
    // claim of this one.
    const std::uint64_t before = w.host->count();
    state.ResumeTiming();
    engine::after_call_on_call_end(engine_context(*w.app), call.value(), w.agent, true);
    w.host->wait_changed(before + 1);
  }
  (void)engine::after_call_wait_idle(engine_context(*w.app), std::chrono::seconds(60));
}
// The work happens on other threads, so wall-clock time is what counts; the CPU time of the
// benchmark thread would miss most of it.
BENCHMARK(BM_HandoffToClaim)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

void BM_Pass200(benchmark::State& state) {
  World w;
  constexpr int kRuns = 200;
  w.add_calls(kRuns, 0);
  for (auto _ : state) {
    state.PauseTiming();
    w.sql([](db::Connection& c) -> Status {
      // Clears the previous pass, steps and rounds before the runs they belong to, so that each
      // pass starts from the same tables.
      CV_TRY(a, c.execute("DELETE FROM after_call_steps"));
      CV_TRY(b, c.execute("DELETE FROM after_call_rounds"));
      CV_TRY(d, c.execute("DELETE FROM after_call_runs"));
      // One pending run for each call in the table, which makes 200 here.
      CV_TRY(e, c.execute("INSERT INTO after_call_runs (call_id, run, agent_id, status, created_at, updated_at) "
                          "SELECT id, 1, 'a1', 'pending', started_at, started_at FROM calls"));
      (void)a, (void)b, (void)d, (void)e;
      return {};
    });
    (void)engine::after_call_wait_idle(engine_context(*w.app), std::chrono::seconds(60));
    state.ResumeTiming();
    // The runs were written straight into the table without the call-end hand-over, so the queue
    // is woken by hand. The wait that follows is timed as well and covers the runs up to their
    // close.
    engine::after_call_wake(engine_context(*w.app));
    (void)engine::after_call_wait_idle(engine_context(*w.app), std::chrono::seconds(120));
  }
  // Looks at the rows of the last pass, as each pass deletes those before it. Runs that did not
  // end done would make the time per run misleading, so the result is then marked as an error.
  auto done = db::with_db(*w.app->db, [](db::Connection& c) {
    return db::query_count(c, "SELECT COUNT(*) FROM after_call_runs WHERE status = 'done'", {});
  });
  if (!done || done.value() != kRuns) {
    auto why = db::with_db(*w.app->db, [](db::Connection& c) {
      // COALESCE is needed because joining a NULL error with || would turn the whole text into
      // NULL and lose the status.
      return c.query_row("SELECT status || ' ' || COALESCE(error, '') FROM after_call_runs WHERE status <> 'done' LIMIT 1",
                         [](const db::Row& r) { return r.text(0); });
    });
    fmt::print(stderr, "not done: {}\n", why ? why.value() : why.error().text());
    state.SkipWithError("not every run ended done");
  }
  // Five passes count as 1,000 items. The inverted rate below turns the same number into seconds
  // per run: 10 seconds in all would show as 0.01.
  state.SetItemsProcessed(state.iterations() * kRuns);
  // Seconds per run (the pass's time over its 200 runs).
  state.counters["per_run"] = benchmark::Counter(double(state.iterations()) * kRuns,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Pass200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace corvane
