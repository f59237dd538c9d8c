#include "db/wal_checkpoint.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "runtime/thread_role.hpp"

namespace corvane::db {

namespace {

std::atomic<std::uint64_t> background_runs{0};

// One thread for the process, started at the first request; the files it
// was asked for are checkpointed one after another, each once however many
// commits asked meanwhile.
class Checkpointer {
 public:
  static Checkpointer& get() {
    static Checkpointer instance;
    return instance;
  }

  void request(const char* path) {
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
      pending_.emplace(path);
      if (!thread_.joinable()) thread_ = std::thread([this] {
        runtime::this_thread_take_role({.name = "db-checkpoint"});
        run();
      });
    }
    wake_.notify_one();
  }

  ~Checkpointer() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  Checkpointer() = default;

  // After each checkpoint the thread rests a moment, and the requests that
  // came meanwhile give one more: under a stream of small commits (a queue
  // of after-call runs) a request came every few milliseconds, and the
  // thread opened a connection, read the whole schema and checkpointed
  // back to back for as long as the stream lasted.
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || !pending_.empty(); });
      if (stop_) return;
      std::string path = std::move(pending_.extract(pending_.begin()).value());
      lock.unlock();
      checkpoint(path);
      lock.lock();
      if (wake_.wait_for(lock, kRest, [&] { return stop_; })) return;
    }
  }

  // Long enough to bound a stream of small commits to a few checkpoints a
  // second, short enough that a log of large commits (a document save of a
  // megabyte) is taken up before it has grown far past its start.
  static constexpr std::chrono::milliseconds kRest{50};

  // A file that went away meanwhile is not made again (no create flag); a
  // checkpoint that finds another one running gives way to it.
  static void checkpoint(const std::string& path) {
    auto conn = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!conn) return;
    // A fresh connection opens the log at its first read; a checkpoint
    // before that finds no log and does nothing.
    if (!conn->query_int("SELECT count(*) FROM sqlite_master")) return;
    (void)sqlite3_wal_checkpoint_v2(conn->raw(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    background_runs.fetch_add(1, std::memory_order_relaxed);
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::set<std::string> pending_;
  bool stop_ = false;
  std::thread thread_;
};

int on_commit(void*, sqlite3* handle, const char* name, int pages) {
  if (pages >= kWalInlinePages) {
    (void)sqlite3_wal_checkpoint_v2(handle, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } else if (pages >= kWalBackgroundPages) {
    const char* file = sqlite3_db_filename(handle, name);
    if (file && *file) Checkpointer::get().request(file);
  }
  return SQLITE_OK;
}

}  // namespace

void wal_checkpoint_install(Connection& conn) { sqlite3_wal_hook(conn.raw(), &on_commit, nullptr); }

std::uint64_t wal_background_checkpoints() { return background_runs.load(std::memory_order_relaxed); }

}  // namespace corvane::db
