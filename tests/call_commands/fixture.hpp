#pragma once
// An application opened on a fresh data folder (a real SQLite file, a vault
// in memory), the interface in English, and the call commands run through
// the command table as the interface calls them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/temp_dir.hpp"
#include "db/row_query.hpp"
#include "json/value.hpp"
#include "app/app_state.hpp"
#include "app/app_state_handle.hpp"
#include "store_calls/fixture.hpp"

namespace corvane::testing {

using db::testing::CallRow;

// A command's answer read back; a failed read fails the test.
json::Value parse(const std::string& text);
// The ids of a page's items (a caller group's by its `last` call).
std::vector<std::string> ids_of(const json::Value& items);

class CallCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  AppState& state() { return *app_.state; }
  // The command's JSON answer, or its error record as JSON.
  std::string run(std::string_view command, std::string_view args_json);
  void add_call(const CallRow& row);
  void add_turn(const std::string& call_id, int idx, const std::string& text, const std::string& role = "caller",
                const std::string& meta = "{}");
  void add_agent(const std::string& id, const std::string& name, const std::string& status = "active");
  void exec(const std::string& sql, const db::SqlParams& params = {});
  void set_mask_numbers(bool on);

  std::unique_ptr<TempFolder> dir_;
  App app_;
};

}  // namespace corvane::testing
