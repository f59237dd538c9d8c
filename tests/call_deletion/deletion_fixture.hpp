#pragma once
// The call commands' application with a recordings and a logs folder, files
// of given sizes, and the events the commands emit.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "call_commands/fixture.hpp"

namespace corvane::testing {

class DeletionTest : public CallCommandsTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path rec(const std::string& name) const { return app_.state->dirs.recordings / name; }
  // A file of `size` bytes, dated an hour ago (older than any sweep).
  static void write_bytes(const std::filesystem::path& path, std::size_t size);
  static std::string read_all(const std::filesystem::path& path);
  static void write_text(const std::filesystem::path& path, const std::string& text);
  std::vector<std::pair<std::string, std::string>> events() const { return *events_; }
  // The stored call ids in order, joined by commas.
  std::string ids();

  std::shared_ptr<std::vector<std::pair<std::string, std::string>>> events_ =
      std::make_shared<std::vector<std::pair<std::string, std::string>>>();
};

}  // namespace corvane::testing
