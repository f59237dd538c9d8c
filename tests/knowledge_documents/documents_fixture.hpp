#pragma once
// An opened application on a real data folder with its runtime, the
// knowledge service on a clock the test sets (and without its indexing
// worker), the events recorded, and rows and files written directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/db_fixture.hpp"
#include "knowledge/service.hpp"
#include "app/app_state.hpp"
#include "runtime/runtime.hpp"

namespace corvane::knowledge::testing {

class DocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The command's answer, or its error as JSON.
  std::string run(const std::string& name, const std::string& args);
  // "name payload" of each event since the last call.
  std::vector<std::string> take_events();
  std::string q(const std::string& sql);
  void sql(const std::string& sql);
  // A document row of that kind, and its file when `file` is given.
  std::string add_doc(const std::string& name, const std::string& kind, const std::optional<std::string>& file,
                      std::optional<std::int64_t> deleted_at = std::nullopt);
  std::filesystem::path file_of(const std::string& id, const std::string& ext);
  std::string read_file(const std::filesystem::path& path);
  bool queued(const std::string& id);

  db::testing::TempDir dir_;
  runtime::Runtime rt_;
  App app_;
  std::shared_ptr<KnowledgeService> svc_;
  std::int64_t now_ = 1'800'000'000'000;
  std::mutex mu_;
  std::vector<std::string> events_;
  int next_id_ = 0;
};

}  // namespace corvane::knowledge::testing
