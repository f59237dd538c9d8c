#pragma once
// Shared by the agents and numbers verbs: the database of a data folder and
// the printing of a store result.
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

#include "db/lock.hpp"
#include "json/record.hpp"

namespace corvane::dev {

// The database of the data folder DIR (created and migrated as at start-up)
// under its lock; null after printing the error.
std::unique_ptr<db::DbLock> open_data_folder_db(const std::string& dir);

// Prints the record's JSON (or "ok"), or the error on stderr; the exit status.
template <typename T>
int print_result(const Result<T>& r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().text().c_str());
    return 1;
  }
  if constexpr (std::is_void_v<T>) {
    std::printf("ok\n");
  } else {
    std::printf("%s\n", json::to_text(*r).c_str());
  }
  return 0;
}

// One record per line.
template <typename T>
int print_list(const Result<std::vector<T>>& r) {
  if (!r) return print_result(r);
  for (const auto& item : *r) std::printf("%s\n", json::to_text(item).c_str());
  return 0;
}

}  // namespace corvane::dev
