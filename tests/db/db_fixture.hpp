#pragma once
// Shared pieces of the database tests: a temporary folder per test, a
// structural dump of a schema, and helpers that run SQL or read one value.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/sqlite.hpp"

namespace corvane::db::testing {

// A fresh folder under the system temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::filesystem::path path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Columns in order (type, NOT NULL, default, key), CHECK constraints,
// foreign keys with their actions, indexes with their key order, and
// triggers, of every table outside sqlite_%; one line per fact.
std::string schema_dump(Connection& conn);

// The CHECK clauses of a CREATE TABLE text, in order, white space squeezed.
std::vector<std::string> checks_of(const std::string& create_sql);

// Runs SQL that must succeed.
void exec(Connection& conn, const std::string& sql);
// The first column of the first row as text ("NULL" for NULL).
std::string scalar(Connection& conn, const std::string& sql);

// A plain connection to a file, without the application's pragmas, with the
// SQL functions registered (for building files at an old version).
Connection open_plain(const std::string& path);

}  // namespace corvane::db::testing
