#pragma once
// A migrated database file in a fresh folder, and a compact way to put calls
// and turns into it with plain SQL.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "db/lock.hpp"
#include "db/row_query.hpp"

namespace corvane::db::testing {

struct CallRow {
  std::string id;
  std::int64_t started_at = 0;
  std::string source = "twilio";
  std::string status = "resolved";
  std::optional<std::string> from = "+40722000111";
  std::optional<std::string> to = "+40213001122";
  std::optional<std::string> agent_id;
  std::string agent_name = "Ana";
  std::optional<std::string> outcome;
  std::optional<double> cost;
  std::optional<std::string> recording;
  std::optional<std::string> summary;
  std::string extracted = "[]";
  std::optional<std::int64_t> ended_at;
  std::optional<std::int64_t> duration;
  std::optional<std::string> forwarded_from;
  std::optional<std::string> mode;
};

// A file in `dir` left at `version` by the runner itself, with `sql` run on it.
std::string older_file(const std::filesystem::path& dir, int version, const std::string& sql);

// Inserts the call; the database's trigger gives it its caller key.
Status call_row_insert(Connection& conn, const CallRow& row);

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  Connection& conn() { return guard_->conn(); }
  DbLock& lock() { return *lock_; }
  // Runs SQL that must succeed.
  void exec(const std::string& sql, const SqlParams& params = {});
  std::string scalar(const std::string& sql, const SqlParams& params = {});
  void add_call(const CallRow& row);
  void add_turn(const std::string& call_id, int idx, const std::string& text, const std::string& role = "caller",
                const std::string& meta = "{}", std::int64_t at_ms = -1);
  void add_agent(const std::string& id, const std::string& name, const std::string& status = "active");
  // Releases the test's own hold so that store accesses can take the lock.
  void release() { guard_.reset(); }

  std::filesystem::path dir_;
  std::string path_;
  std::unique_ptr<DbLock> lock_;
  std::optional<DbGuard> guard_;
};

}  // namespace corvane::db::testing
