#pragma once
// A real database file with the knowledge tables, rows written with plain
// SQL, and a dump of every knowledge row for "nothing changed" checks.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/db_fixture.hpp"
#include "db/lock.hpp"
#include "db/sqlite.hpp"
#include "models/knowledge/knowledge_records.hpp"

namespace corvane::db::testing {

class KnowledgeDb : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A folder row; `deleted_at` set puts it in the Trash.
  void folder(const std::string& id, const std::optional<std::string>& parent, const std::string& name,
              std::int64_t sort = 0, std::optional<std::int64_t> deleted_at = std::nullopt);
  // A document row of kind `kind`; created_at orders the lists.
  void doc(const std::string& id, const std::optional<std::string>& folder, const std::string& name,
           std::optional<std::int64_t> deleted_at = std::nullopt, const std::string& kind = "md",
           std::int64_t created_at = 1000);
  // Every row of the folders, documents, access rules and versions, in a
  // fixed order, column by column.
  std::string dump();
  std::string q(const std::string& sql) { return scalar(conn_, sql); }
  // Runs `body` in a transaction, rolled back when it fails, as the command
  // steps do; "ok" or the error's code and message.
  template <class F>
  std::string in_tx(F&& body) {
    exec(conn_, "BEGIN");
    auto r = body();
    if (!r.ok()) {
      exec(conn_, "ROLLBACK");
      return r.error().code + ": " + r.error().message;
    }
    exec(conn_, "COMMIT");
    return "ok";
  }
  static knowledge::KnowledgeNodeRef F(const std::string& id) { return {KnowledgeNodeKind::folder, id}; }
  static knowledge::KnowledgeNodeRef D(const std::string& id) { return {KnowledgeNodeKind::doc, id}; }

  TempDir dir_;
  Connection conn_;
};

// The file opened as the program opens it (a failure is reported and
// thrown).
Connection store_open(const std::string& path);
// The tree answer through its command step; empty after a failure, which
// is reported.
std::string tree_answer(DbLock& lock);

}  // namespace corvane::db::testing
