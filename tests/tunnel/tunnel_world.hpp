/*
 * Gives the tunnel tests a controllable surrounding: a release server as a child process, a
 * script-made tunnel program, and a world that joins a temporary folder, a manual clock and a
 * runtime. The host from TunnelWorld::host() records states and addresses under one mutex and
 * signals a condition variable, and wait_event searches that record. Server requests and the
 * program's arguments come back through files in the test's folders. A test sets release_base or
 * installs a program before it launches the tunnel, because the task asks the host for both.
 */
#pragma once
// What the tunnel task tests run against: the fake release server and the
// fake tunnel program of tests/peers/tunnel, a manual clock, and a host
// that records every state and address the task publishes.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/fake_provider.hpp"
#include "common/temp_dir.hpp"
#include "runtime/runtime.hpp"
#include "telephony/tunnel/download.hpp"
#include "telephony/tunnel/runtime.hpp"
#include "telephony/tunnel/task.hpp"

// Handed to posix_spawn so the server inherits this process's environment.
extern char** environ;

namespace corvane::testing {

// tests/peers/tunnel/release_server.py, stopped with SIGTERM.
class ReleaseServer {
 public:
  // Returns only when the server can be used. It is started with its output sent to a file, and
  // that file is read again and again until it names the address.
  ReleaseServer(const std::filesystem::path& dir, const std::filesystem::path& asset, std::vector<std::string> extra = {}) {
    log_ = dir / "release.log";
    out_ = dir / "release.out";
    std::vector<std::string> args{"/usr/bin/python3", tests_folder() + "/peers/tunnel/release_server.py", "--record",
                                  log_.string(), "--asset", asset.string()};
    // The extra arguments go in before the pointers are taken below, because a growing vector may
    // move its strings and leave the pointers dangling.
    args.insert(args.end(), extra.begin(), extra.end());
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptor 1 is the child's standard output. Truncating drops a READY line left by an
    // earlier server in the same folder.
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // The argument list has no length, so a null pointer has to mark its end.
    argv.push_back(nullptr);
    // posix_spawn returns an error number instead of setting the pid, so a failure is turned into
    // -1 here.
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (pid_ < 0) throw std::runtime_error("release_server.py did not start");
    const bool ready = wait_until([&] {
      std::ifstream in(out_);
      std::string line;
      if (std::getline(in, line) && line.starts_with("READY ")) {
        base_ = line.substr(6);
        return true;
      }
      return false;
    });
    if (!ready) throw std::runtime_error("release_server.py never got ready");
  }
  ~ReleaseServer() {
    // The check matters because kill with -1 would signal every process this user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // The exit status is not used, but the child must be collected or it stays behind as a
      // zombie.
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  const std::string& base() const { return base_; }
  // The paths requested so far.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    // Each log line is a JSON object of its own, and one without a path throws.
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line).at("path"));
    return out;
  }

 private:
  pid_t pid_ = -1;
  std::filesystem::path log_, out_;
  std::string base_;
};

// tests/peers/tunnel/make_fake_cloudflared.sh.
inline void make_fake_cloudflared(const std::filesystem::path& out, const std::string& mode) {
  // The mode picks the program's behaviour: the tests use ok, err, silent and badutf8.
  const std::string cmd = "/bin/sh " + tests_folder() + "/peers/tunnel/make_fake_cloudflared.sh " + out.string() + " " + mode;
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_fake_cloudflared.sh failed");
}

// Changes one byte near the end of the file (the padding of the fake).
inline void change_one_byte(const std::filesystem::path& file) {
  // Opening for reading and writing keeps the content, where writing alone would empty the file.
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  // The byte lies ten places before the end, so the length stays the same and only the hash
  // changes.
  f.seekp(-10, std::ios::end);
  f.put('!');
}

// Member order matters here: the folder comes before the path built from it, and the clock before
// the runtime that holds a pointer to it.
struct TunnelWorld {
  TempFolder dir{"corvane-tunnel"};
  std::filesystem::path bin = dir.path / "bin";
  runtime::ManualClock clock;
  runtime::Runtime rt{runtime::RuntimeOptions{2, 2, &clock}};
  std::shared_ptr<telephony::TunnelRuntime> tunnel = std::make_shared<telephony::TunnelRuntime>();
  // A test that downloads replaces this with the address of its ReleaseServer before it launches.
  std::string release_base = "http://127.0.0.1:1";
  std::uint16_t port = 8787;

  // Guards the port and the records below, which the host's callbacks touch from the runtime's
  // threads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<telephony::TunnelState> events;
  std::vector<std::optional<std::string>> urls;
  std::optional<std::string> stored_hash;

  // The tasks end before the records their host writes to.
  ~TunnelWorld() { rt.shutdown(); }

  // The callbacks point back to this world, so the host must not outlive it. Tests may ask for a
  // new host on each call, since all of them share the same records.
  telephony::TunnelHost host() {
    telephony::TunnelHost h;
    h.status_changed = [this](const telephony::TunnelState& s) {
      std::lock_guard lock(mu);
      events.push_back(s);
      cv.notify_all();
    };
    h.public_url_changed = [this](std::optional<std::string> url) -> boost::asio::awaitable<void> {
      std::lock_guard lock(mu);
      urls.push_back(std::move(url));
      cv.notify_all();
      co_return;
    };
    h.server_port = [this] {
      std::lock_guard lock(mu);
      return port;
    };
    h.http_client = [] { return provider_http_client_new(); };
    h.bin_dir = [this] { return bin; };
    h.release_base = [this] { return release_base; };
    h.program_hash_get = [this] {
      std::lock_guard lock(mu);
      return stored_hash;
    };
    h.program_hash_set = [this](const std::string& hash) {
      std::lock_guard lock(mu);
      stored_hash = hash;
    };
    h.rt = &rt;
    return h;
  }

  // Puts a verified program of that mode in place, as a download would.
  void install_program(const std::string& mode) {
    std::filesystem::create_directories(bin);
    make_fake_cloudflared(bin / "cloudflared", mode);
    // The hash of the file just made is what program_hash_get will return, so the task accepts the
    // program without a download.
    stored_hash = *telephony::file_sha256_hex(bin / "cloudflared");
  }

  // Waits (bounded) for an event that satisfies `pred`; its index.
  template <typename P>
  std::optional<std::size_t> wait_event(P pred, std::size_t from = 0, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu);
    std::optional<std::size_t> found;
    // The recorded events are searched before any sleep, so one that came earlier is found at
    // once. After the limit the result is nullopt. The predicate runs with the mutex held, so it
    // must not call events_copy or anything else that locks it.
    cv.wait_for(lock, limit, [&] {
      for (std::size_t i = from; i < events.size(); ++i) {
        if (pred(events[i])) {
          found = i;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::optional<std::size_t> wait_phase(telephony::TunnelPhase p, std::size_t from = 0) {
    return wait_event([p](const telephony::TunnelState& s) { return s.state == p; }, from);
  }
  std::vector<telephony::TunnelState> events_copy() {
    // The copy lets a test look at the events at leisure while the task goes on adding to the
    // original.
    std::lock_guard lock(mu);
    return events;
  }
  // The task has ended its last run and holds no program.
  bool wait_child_gone() {
    return wait_until([&] { return !tunnel->child_running.load(); }, std::chrono::seconds(30));
  }
  std::vector<std::string> argv() {
    // The list is empty if the program has not written its arguments yet, so tests read it after
    // the running event.
    std::ifstream in(bin / "fake-argv.txt");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

}  // namespace corvane::testing
