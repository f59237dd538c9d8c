#pragma once
// Runs tests/peers/fakeprov.py for one test: starts it under Debian's
// interpreter with a script of routes (and TLS when asked), waits for its
// READY line, reads what it recorded, and stops it with SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/temp_dir.hpp"

extern char** environ;

namespace corvane::testing {

// The source tree's tests/ folder: CORVANE_TESTS_DIR, else found from the
// test program's place (the build folder's CMakeCache names the source).
inline std::string tests_folder() {
  if (const char* env = std::getenv("CORVANE_TESTS_DIR")) return env;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (fs::exists(dir / "tests/peers/fakeprov.py")) return (dir / "tests").string();
    std::ifstream cache(dir / "CMakeCache.txt");
    for (std::string line; std::getline(cache, line);) {
      if (line.starts_with("CMAKE_HOME_DIRECTORY:INTERNAL=")) return line.substr(line.find('=') + 1) + "/tests";
    }
  }
  return "tests";
}

struct FakeProviderOptions {
  nlohmann::json routes = nlohmann::json::array();
  bool tls = false;
  // Names of the server certificate (make_test_certs.sh); default localhost, 127.0.0.1.
  std::vector<std::string> cert_names;
  std::vector<std::string> providers;  // modules of tests/peers/providers
  // The peer program in tests/peers/ (recorder.py takes the same --record
  // and --script options, and no TLS or provider modules).
  std::string program = "fakeprov.py";
  // Read by the provider modules, each its own member (server.settings).
  nlohmann::json settings = nlohmann::json::object();
  // Further arguments of the peer program (a carrier fake's --state FILE).
  std::vector<std::string> args;
};

class FakeProvider {
 public:
  explicit FakeProvider(FakeProviderOptions opts = {}) : dir_("fakeprov") {
    const std::string script = (dir_.path / "script.json").string();
    // `.routes = {route}` with one route is that route itself under Clang (a
    // braced list of one json copies it): a lone object is a list of one.
    const auto routes = opts.routes.is_object() ? nlohmann::json::array({opts.routes}) : opts.routes;
    std::ofstream(script) << nlohmann::json{{"routes", routes}, {"settings", opts.settings}}.dump();
    log_ = (dir_.path / "record.log").string();
    std::vector<std::string> args{"/usr/bin/python3", tests_folder() + "/peers/" + opts.program, "--record", log_,
                                  "--script", script};
    if (opts.tls) {
      certs_ = (dir_.path / "certs").string();
      std::vector<std::string> make{tests_folder() + "/peers/make_test_certs.sh", certs_};
      for (const auto& n : opts.cert_names) make.push_back(n);
      if (run_and_wait(make) != 0) throw std::runtime_error("make_test_certs.sh failed");
      args.push_back("--tls");
      args.push_back(certs_);
    }
    for (const auto& p : opts.providers) args.push_back(p);
    for (const auto& a : opts.args) args.push_back(a);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // Its messages go to a file: an inherited stderr would keep the test
    // runner's pipe open for as long as the server lives.
    const std::string err = (dir_.path / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      throw std::runtime_error("fakeprov could not be started");
    }
    std::string line;
    while (line.find('\n') == std::string::npos) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;
      char buf[256];
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, std::size_t(n));
    }
    ::close(fds[0]);
    if (!line.starts_with("READY ")) {
      stop();
      std::ifstream f(dir_.path / "stderr.txt");
      std::stringstream text;
      text << f.rdbuf();
      throw std::runtime_error("fakeprov did not become ready: " + line + text.str());
    }
    base_ = line.substr(6, line.find('\n') - 6);
  }
  ~FakeProvider() { stop(); }
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  const std::string& base() const { return base_; }
  std::uint16_t port() const { return std::uint16_t(std::stoi(base_.substr(base_.rfind(':') + 1))); }
  // The test CA's certificate (PEM), with TLS.
  std::string ca_pem() const {
    std::ifstream f(certs_ + "/ca.pem");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  // The test CA's certificate with TLS, else nothing.
  std::string ca_pem_if_tls() const { return certs_.empty() ? std::string() : ca_pem(); }

  // Every line recorded so far. The fake may be writing a line while we
  // read: only lines it has ended are taken.
  std::vector<nlohmann::json> log() const {
    std::vector<nlohmann::json> out;
    std::ifstream f(log_, std::ios::binary);
    std::stringstream all;
    all << f.rdbuf();
    const std::string text = all.str();
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      if (end == start) continue;
      auto line = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
      if (!line.is_discarded()) out.push_back(std::move(line));
    }
    return out;
  }
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    for (auto& l : log())
      if (l.contains("method")) out.push_back(l);
    return out;
  }
  // Waits (up to `limit` of real time) until a recorded line satisfies `pred`.
  std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& pred,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (auto& l : log())
        if (pred(l)) return l;
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  static int run_and_wait(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TempFolder dir_;
  std::string log_;
  std::string certs_;
  std::string base_;
  pid_t pid_ = -1;
};

}  // namespace corvane::testing
