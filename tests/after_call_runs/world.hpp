#pragma once
// The after-call run tests' application: a data folder opened as the
// programs open it (a real SQLite file, a vault in memory), a runtime on a
// manual clock, the engine installed with a host that keeps every event,
// and plain SQL to put calls, turns, agents and runs in place.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "common/temp_dir.hpp"
#include "db/agents.hpp"
#include "db/lock.hpp"
#include "db/row_query.hpp"
#include "engine/hooks/hooks.hpp"
#include "engine/session_start.hpp"
#include "json/value.hpp"
#include "app/app_state.hpp"
#include "app/contexts/engine_context.hpp"
#include "app/app_state_open.hpp"
#include "platform/secret_store_memory.hpp"
#include "runtime/runtime.hpp"
#include "store_calls/fixture.hpp"

namespace corvane::after_call_testing {

// Keeps every event with its payload as JSON text.
class EventHost final : public engine::EngineHost {
 public:
  void emit(std::string_view name, json::Value payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), json::dump(payload)});
  }
  void notify(engine::NotifyKind, std::string_view, std::string_view) override {}
  Settings settings() const override { return app_state_settings(*app.lock()); }
  std::shared_ptr<engine::EngineContext> context() const override { return engine_context(app.lock()); }
  std::optional<std::filesystem::path> vad_model_path() const override { return std::nullopt; }

  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::size_t count(std::string_view name, std::string_view part = "") const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& [event, payload] : events_)
      if (event == name && payload.find(part) != std::string::npos) ++n;
    return n;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

  std::weak_ptr<AppState> app;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Polls `cond` for up to 20 s of real time.
inline bool eventually(const std::function<bool()>& cond) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// An agent whose after-call settings are on, with an instruction.
inline AgentInput after_call_agent(const std::string& name = "Ana") {
  AgentInput a;
  a.name = name;
  a.after_call.enabled = true;
  a.after_call.instructions = "Trimite un rezumat.";
  return a;
}

struct RunsWorld {
  // `blocking_threads`: the runtime's blocking pool.
  explicit RunsWorld(unsigned blocking_threads = 2) : rt{runtime::RuntimeOptions{2, blocking_threads, &clock}} {
    AppStateOpenOptions o;
    o.secret_store = std::make_shared<MemorySecretStore>();
    auto opened = app_state_open(dir.path, o);
    if (!opened) {
      ADD_FAILURE() << opened.error().text();
      return;
    }
    app = std::move(opened).value();
    host->app = app;
    engine::EngineEnv env;
    env.rt = &rt;
    env.host = host;
    engine_services_install(*app, env);
  }
  ~RunsWorld() { rt.shutdown(); }

  void sql(const std::string& text, const db::SqlParams& params = {}) {
    auto r = db::with_db(*app->db, [&](db::Connection& c) { return db::execute_params(c, text, params); });
    ASSERT_TRUE(r) << text << ": " << r.error().text();
  }
  // The first column of the first row as text ("NULL", "<no row>").
  std::string scalar(const std::string& text, const db::SqlParams& params = {}) {
    std::string out;
    auto r = db::with_db(*app->db, [&](db::Connection& c) -> Status {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(c.raw(), text.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        out = std::string("<error> ") + sqlite3_errmsg(c.raw());
        return {};
      }
      for (std::size_t i = 0; i < params.size(); ++i) {
        if (const auto* s = std::get_if<std::string>(&params[i]))
          sqlite3_bind_text(st, static_cast<int>(i + 1), s->c_str(), -1, SQLITE_TRANSIENT);
        else if (const auto* n = std::get_if<std::int64_t>(&params[i]))
          sqlite3_bind_int64(st, static_cast<int>(i + 1), *n);
      }
      if (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(st, 0);
        out = t ? reinterpret_cast<const char*>(t) : "NULL";
      } else {
        out = "<no row>";
      }
      sqlite3_finalize(st);
      return {};
    });
    EXPECT_TRUE(r);
    return out;
  }
  std::string run_col(const std::string& call_id, int run, const std::string& column) {
    return scalar("SELECT " + column + " FROM after_call_runs WHERE call_id = ?1 AND run = ?2",
                  {call_id, std::int64_t{run}});
  }

  // A call of an agent not stored yet stores it first (the column refers
  // to the agent).
  void add_call(const db::testing::CallRow& row) {
    if (row.agent_id && scalar("SELECT COUNT(*) FROM agents WHERE id = ?1", {*row.agent_id}) == "0")
      put_agent(*row.agent_id, after_call_agent());
    auto r = db::with_db(*app->db, [&](db::Connection& c) { return db::testing::call_row_insert(c, row); });
    ASSERT_TRUE(r) << row.id << ": " << r.error().text();
  }
  void add_turn(const std::string& call_id, int idx, const std::string& text, const std::string& role = "caller") {
    sql("INSERT INTO call_turns (call_key, idx, role, text, at_ms, meta) VALUES ((SELECT key FROM calls WHERE id = ?1), ?2, ?3, ?4, ?5, '{}')",
        {call_id, std::int64_t{idx}, role, text, std::int64_t{idx * 1000}});
  }
  // Stores the agent under `id`.
  void put_agent(const std::string& id, const AgentInput& agent) {
    auto r = db::with_db(*app->db, [&](db::Connection& c) { return db::agents_insert(c, id, agent); });
    ASSERT_TRUE(r) << r.error().text();
  }
  void update_agent(const std::string& id, const AgentInput& agent) {
    auto r = db::with_db(*app->db, [&](db::Connection& c) { return db::agents_update(c, id, agent); });
    ASSERT_TRUE(r) << r.error().text();
  }
  void add_run(const std::string& call_id, int run, const std::string& status, std::int64_t updated_at = 1000,
               const std::string& agent_id = "a1") {
    // A run belongs to a call.
    if (scalar("SELECT COUNT(*) FROM calls WHERE id = ?1", {call_id}) == "0") add_call({.id = call_id, .started_at = 1});
    sql("INSERT INTO after_call_runs (call_id, run, agent_id, status, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
        {call_id, std::int64_t{run}, agent_id, status, updated_at});
  }

  runtime::ManualClock clock;
  runtime::Runtime rt;
  testing::TempFolder dir{"cv_after_call_runs"};
  std::shared_ptr<EventHost> host = std::make_shared<EventHost>();
  std::shared_ptr<AppState> app;
};

}  // namespace corvane::after_call_testing
