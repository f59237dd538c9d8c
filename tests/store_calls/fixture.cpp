/*
 * Gives each test its own database file and holds that database's lock for the length of the test.
 * SetUp opens the file, hands the connection to the lock and takes a guard; the SQL helpers reach
 * the connection through that guard, so they work only while it is held. Rows go in by plain SQL,
 * which lets tests store states directly. A separate function leaves a file at an older schema
 * version for tests of migration at open.
 */
#include "fixture.hpp"

#include <unistd.h>

#include <atomic>

#include "db/functions.hpp"
#include "db/migrations.hpp"
#include "db/open.hpp"

namespace corvane::db::testing {

void StoreTest::SetUp() {
  // The counter separates tests within a process, and the process id separates test programs
  // running at the same time.
  static std::atomic<int> counter{0};
  dir_ = std::filesystem::temp_directory_path() /
         ("cv_store_calls_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::filesystem::create_directories(dir_);
  path_ = (dir_ / "corvane.sqlite").string();
  auto conn = db_open_file(path_);
  ASSERT_TRUE(conn) << conn.error().text();
  lock_ = std::make_unique<DbLock>(std::move(*conn));
  auto g = lock_->lock();
  ASSERT_TRUE(g);
  guard_.emplace(std::move(*g));
}

void StoreTest::TearDown() {
  // The guard goes before the lock it holds, and the lock, which owns the connection, before the
  // folder is removed.
  guard_.reset();
  lock_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// A failed ASSERT leaves only this helper; the calling test runs on, marked as failed.
void StoreTest::exec(const std::string& sql, const SqlParams& params) {
  auto r = execute_params(conn(), sql, params);
  ASSERT_TRUE(r) << sql << ": " << r.error().text();
}

// Returns the first column of the first row. SQL NULL reads as "NULL" and an empty result as "<no
// row>", so neither passes for an empty text.
std::string StoreTest::scalar(const std::string& sql, const SqlParams& params) {
  // Plain C interface: any storage class comes back as its text form.
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(conn().raw(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(conn().raw());
    return {};
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1. Types other than text and integer stay unbound, which
    // SQLite reads as NULL.
    if (const auto* s = std::get_if<std::string>(&params[i]))
      sqlite3_bind_text(st, static_cast<int>(i + 1), s->c_str(), -1, SQLITE_TRANSIENT);
    else if (const auto* n = std::get_if<std::int64_t>(&params[i]))
      sqlite3_bind_int64(st, static_cast<int>(i + 1), *n);
  }
  std::string out;
  if (sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    out = t ? reinterpret_cast<const char*>(t) : "NULL";
  } else {
    out = "<no row>";
  }
  sqlite3_finalize(st);
  return out;
}

std::string older_file(const std::filesystem::path& dir, int version, const std::string& sql) {
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "corvane.sqlite").string();
  // Opened without db_open_file, which would bring the file up to date. The connection closes on
  // return.
  auto plain = Connection::open(path);
  EXPECT_TRUE(plain);
  if (!plain) return path;
  EXPECT_TRUE(db_register_functions(*plain));
  EXPECT_TRUE(migrate_to(*plain, version));
  EXPECT_TRUE(plain->execute_batch(sql));
  return path;
}

Status call_row_insert(Connection& conn, const CallRow& c) {
  auto opt = [](const auto& v) -> SqlValue {
    if (!v) return SqlNull{};
    return SqlValue(*v);
  };
  // Direction is a literal, so 18 columns take 17 parameters; the list must keep the order of ?1
  // to ?17.
  auto r = execute_params(
      conn,
      "INSERT INTO calls (id, agent_id, agent_name, source, direction, from_number, to_number, status, mode, "
      "started_at, ended_at, duration_ms, cost_usd, recording_path, summary, extracted, outcome, forwarded_from) "
      "VALUES (?1, ?2, ?3, ?4, 'inbound', ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
      {c.id, opt(c.agent_id), c.agent_name, c.source, opt(c.from), opt(c.to), c.status, opt(c.mode), c.started_at,
       opt(c.ended_at), opt(c.duration), opt(c.cost), opt(c.recording), opt(c.summary), c.extracted, opt(c.outcome),
       opt(c.forwarded_from)});
  if (!r) return std::move(r).error();
  return {};
}

void StoreTest::add_call(const CallRow& c) {
  auto r = call_row_insert(conn(), c);
  ASSERT_TRUE(r) << c.id << ": " << r.error().text();
}

void StoreTest::add_turn(const std::string& call_id, int idx, const std::string& text, const std::string& role,
                         const std::string& meta, std::int64_t at_ms) {
  // A negative time means one second per index: turn 3 gets 3000.
  exec("INSERT INTO call_turns (call_key, idx, role, text, at_ms, meta) VALUES ((SELECT key FROM calls WHERE id = ?1), ?2, ?3, ?4, ?5, ?6)",
       {call_id, static_cast<std::int64_t>(idx), role, text, at_ms < 0 ? std::int64_t{idx} * 1000 : at_ms, meta});
}

void StoreTest::add_agent(const std::string& id, const std::string& name, const std::string& status) {
  exec("INSERT INTO agents (id, name, status, stt, llm, tts, created_at, updated_at) VALUES (?1, ?2, ?3, '{}', "
       "'{}', '{}', 0, 0)",
       {id, name, status});
}

}  // namespace corvane::db::testing
