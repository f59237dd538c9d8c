#pragma once
// The after-call tests' database: the call store's migrated file with a few
// helpers that put runs, steps and rounds in place with plain SQL.
#include <optional>
#include <string>

#include "store_calls/fixture.hpp"

namespace corvane::engine::testing {

class JournalTest : public db::testing::StoreTest {
 protected:
  // A run row with the given status; the other columns as a fresh row.
  void add_run(const std::string& call_id, int run, const std::string& status, std::int64_t created_at = 1000,
               const std::string& agent_id = "a1") {
    exec("INSERT INTO after_call_runs (call_id, run, agent_id, status, created_at, updated_at) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
         {call_id, std::int64_t{run}, agent_id, status, created_at});
  }
  void add_step(const std::string& call_id, int run, int idx, const std::string& tool, const std::string& status,
                std::optional<std::string> server_id = std::nullopt, std::optional<int> round = std::nullopt) {
    exec("INSERT INTO after_call_steps (call_id, run, idx, server_id, server_name, tool, status, started_at, round) "
         "VALUES (?1, ?2, ?3, ?4, 'Docs', ?5, ?6, 500, ?7)",
         {call_id, std::int64_t{run}, std::int64_t{idx},
          server_id ? db::SqlValue(*server_id) : db::SqlValue(db::SqlNull{}), tool, status,
          round ? db::SqlValue(std::int64_t{*round}) : db::SqlValue(db::SqlNull{})});
  }
  void add_round(const std::string& call_id, int run, int idx, std::optional<std::int64_t> finished_at = std::nullopt,
                 std::optional<std::string> error = std::nullopt) {
    exec("INSERT INTO after_call_rounds (call_id, run, idx, started_at, finished_at, error) "
         "VALUES (?1, ?2, ?3, 400, ?4, ?5)",
         {call_id, std::int64_t{run}, std::int64_t{idx},
          finished_at ? db::SqlValue(*finished_at) : db::SqlValue(db::SqlNull{}),
          error ? db::SqlValue(*error) : db::SqlValue(db::SqlNull{})});
  }
  std::string run_col(const std::string& call_id, int run, const std::string& column) {
    return scalar("SELECT " + column + " FROM after_call_runs WHERE call_id = ?1 AND run = ?2",
                  {call_id, std::int64_t{run}});
  }
};

}  // namespace corvane::engine::testing
