#pragma once
// A freshly opened application database behind the database lock, with
// helpers that run SQL or read one value under the lock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/db_fixture.hpp"
#include "db/lock.hpp"
#include "db/open.hpp"

namespace corvane::db::testing {

class LockedDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db_open_file(dir_.file("corvane.sqlite"));
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    lock_ = std::make_unique<DbLock>(std::move(opened).value());
  }
  std::string sql(const std::string& q) {
    return *with_db(*lock_, [&](Connection& c) -> Result<std::string> { return scalar(c, q); });
  }
  void run(const std::string& q) {
    Status st = with_db(*lock_, [&](Connection& c) -> Status {
      exec(c, q);
      return {};
    });
    ASSERT_TRUE(st.ok());
  }

  TempDir dir_;
  std::unique_ptr<DbLock> lock_;
};

}  // namespace corvane::db::testing
