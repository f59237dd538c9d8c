/*
 * Prepares a test application with its recordings and logs folders on disk, and gathers each event
 * it emits as a name and payload pair. Tests lay out files with the write helpers, run commands,
 * then compare file contents, events and stored call ids.
 */
#include "call_deletion/deletion_fixture.hpp"

#include <chrono>
#include <fstream>
#include <iterator>

#include "app/events_hub.hpp"

namespace corvane::testing {

namespace fs = std::filesystem;

void DeletionTest::SetUp() {
  // Must come first: the lines below use the state and app the base sets up.
  CallCommandsTest::SetUp();
  fs::create_directories(state().dirs.recordings);
  fs::create_directories(state().dirs.logs);
  // The listener shares ownership of the list, so it stays valid however long the hub keeps the
  // callback.
  app_.events->listen_all([ev = events_](std::string_view name, const std::string& payload) {
    ev->emplace_back(std::string(name), payload);
  });
}

void DeletionTest::TearDown() { CallCommandsTest::TearDown(); }

void DeletionTest::write_bytes(const fs::path& path, std::size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  // The temporary stream above has already closed, so its flush cannot overwrite this time.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

std::string DeletionTest::read_all(const fs::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void DeletionTest::write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string DeletionTest::ids() {
  std::string out;
  auto r = db::with_db(*state().db, [&](db::Connection& c) {
    return db::for_each_row(c, "SELECT id FROM calls ORDER BY id", {}, [&](const db::Row& row) -> Status {
      CV_TRY(id, row.text(0));
      // The comma goes before every id but the first: 1 then 2 gives "1,2".
      out += (out.empty() ? "" : ",") + id;
      return {};
    });
  });
  EXPECT_TRUE(r) << r.error().text();
  return out;
}

}  // namespace corvane::testing
