#pragma once
// Real SIP peers for the tests, on loopback: a sipp scenario from
// tests/peers/sipp, and the kamailio registrar of tests/peers/kamailio.
// Every wait on them is bounded in real time and the process is killed
// when the test lets go of it, so a peer that misbehaves fails the test
// instead of hanging it.
#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.hpp"

extern char** environ;

namespace corvane::sip::peers {

inline std::string peers_dir() { return CORVANE_PEERS_DIR; }

// A port nobody listens on now (the kernel's choice for a socket of that kind).
inline std::uint16_t free_port(int type = SOCK_DGRAM, const char* ip = "127.0.0.1") {
  int fd = ::socket(AF_INET, type, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ::inet_pton(AF_INET, ip, &sa.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

// Whether a UDP socket can still be bound to `ip`:`port`.
inline bool port_free(std::uint16_t port, const char* ip) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &sa.sin_addr);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

// Whether process `pid` holds a UDP socket bound to local port `port` (by
// the kernel's UDP socket tables and the process's open files). Only the
// UDP tables are read: on a busy machine the TCP one holds thousands of
// connections in TIME_WAIT and took a third of a second to read, long
// enough for a peer's scenario to run ahead of the test waiting on it.
inline bool process_holds_udp_port(pid_t pid, std::uint16_t port) {
  std::vector<std::string> inodes;
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      row >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      const auto colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) inodes.push_back("socket:[" + inode + "]");
    }
  }
  if (inodes.empty()) return false;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
    for (const auto& i : inodes)
      if (target == i) return true;
  }
  return false;
}

class Process {
 public:
  // Starts `args` with standard output going to `out` (and errors too).
  Process(const std::vector<std::string>& args, const std::string& out) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (pid_ < 0) throw std::runtime_error("cannot start " + args[0]);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { stop(); }

  // The exit status, or none when `limit` passed first.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (status_) return status_;
    // Looked at once at least, so that a zero limit polls.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  bool running() { return !wait(std::chrono::milliseconds(0)); }
  pid_t pid() const { return pid_; }
  void stop() {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGTERM);
    if (!wait(std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      wait(std::chrono::seconds(5));
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One sipp scenario: a server on `port` (no remote), or a client calling `remote`.
class Sipp {
 public:
  // `scenario`: a name of tests/peers/sipp, or the path of a file a test
  // wrote. `extra`: further sipp options (the scenario's keys: "-key", NAME, VALUE).
  Sipp(const std::string& scenario, std::uint16_t port, int calls, std::optional<std::string> remote = std::nullopt,
       const char* ip = "127.0.0.1", const std::vector<std::string>& extra = {})
      : dir_("sipp"), port_(port) {
    errors_ = (dir_.path / "errors.log").string();
    // A free port can be taken by another test before sipp binds it: a
    // server that could not bind starts again on another port.
    for (int attempt = 0;; ++attempt) {
      const std::string file = scenario.starts_with('/') ? scenario : peers_dir() + "/sipp/" + scenario + ".xml";
      std::vector<std::string> args{"sipp", "-sf", file, "-i", ip, "-p",
                                    std::to_string(port_), "-m", std::to_string(calls), "-nostdin", "-timeout", "60s",
                                    "-timeout_error", "-trace_err", "-error_file", errors_, "-s", "100"};
      args.insert(args.end(), extra.begin(), extra.end());
      if (remote) args.push_back(*remote);
      proc_.emplace(args, (dir_.path / "out.log").string());
      if (remote) return;
      // A server is ready once its port is taken by sipp itself.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!process_holds_udp_port(proc_->pid(), port_) && std::chrono::steady_clock::now() < end &&
             proc_->running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (proc_->running() || attempt == 4 || errors().find("Unable to bind") == std::string::npos) return;
      proc_.reset();
      std::filesystem::remove(errors_);
      port_ = free_port(SOCK_DGRAM, ip);
    }
  }
  std::uint16_t port() const { return port_; }
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) { return proc_->wait(limit); }
  std::string errors() const { return read_file(errors_); }

 private:
  testing::TempFolder dir_;
  std::uint16_t port_;
  std::string errors_;
  std::optional<Process> proc_;
};

// tests/peers/kamailio/run.sh in a folder of its own. The script gives up on
// its own after 60 s of start-up, so this waits longer to read its reason.
class Kamailio {
 public:
  Kamailio() : dir_("kamailio") {
    out_ = (dir_.path / "run.out").string();
    proc_.emplace(std::vector<std::string>{peers_dir() + "/kamailio/run.sh", (dir_.path / "k").string()}, out_);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(75);
    while (std::chrono::steady_clock::now() < end) {
      std::string text = read_file(out_);
      auto at = text.find("READY udp=");
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
        std::istringstream line(text.substr(at + 6));
        std::string part;
        while (line >> part) {
          auto eq = part.find('=');
          if (eq == std::string::npos) continue;
          auto port = std::uint16_t(std::stoi(part.substr(eq + 1)));
          if (part.starts_with("udp")) udp = port;
          if (part.starts_with("tcp")) tcp = port;
          if (part.starts_with("tls")) tls = port;
        }
        return;
      }
      if (!proc_->running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("kamailio did not start: " + read_file(out_));
  }
  std::string ca_file() const { return (dir_.path / "k/certs/ca.pem").string(); }
  std::string log() const { return read_file((dir_.path / "k/kamailio.log").string()); }

  std::uint16_t udp = 0, tcp = 0, tls = 0;

 private:
  testing::TempFolder dir_;
  std::string out_;
  std::optional<Process> proc_;
};

// The port of a peer that prints "READY port=P" to `out` once it listens,
// within 20 s; `what` names it when it does not.
inline std::uint16_t ready_port(Process& proc, const std::string& out, const std::string& what) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    const std::string text = read_file(out);
    auto at = text.find("READY port=");
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      return std::uint16_t(std::stoi(text.substr(at + 11)));
    }
    if (!proc.running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error(what + " did not start: " + read_file(out));
}

// tests/peers/dns_server.py answering from `zone` (zone-file lines), in a
// folder of its own; point the user agent's lookups at it with
// `point_lookups_here` (CORVANE_SIP_DNS_SERVERS, for this process).
class DnsServer {
 public:
  explicit DnsServer(const std::string& zone) : dir_("dns") {
    const std::string zone_file = (dir_.path / "zone").string();
    std::ofstream(zone_file) << zone;
    out_ = (dir_.path / "run.out").string();
    log_ = (dir_.path / "queries.log").string();
    proc_.emplace(std::vector<std::string>{"/usr/bin/python3", peers_dir() + "/dns_server.py", zone_file, log_}, out_);
    port = ready_port(*proc_, out_, "the DNS server");
  }
  ~DnsServer() { ::unsetenv("CORVANE_SIP_DNS_SERVERS"); }
  void point_lookups_here() const {
    ::setenv("CORVANE_SIP_DNS_SERVERS", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
  }
  // The questions asked so far, one "TYPE NAME" a line.
  std::string queries() const { return read_file(log_); }

  std::uint16_t port = 0;

 private:
  testing::TempFolder dir_;
  std::string out_, log_;
  std::optional<Process> proc_;
};

// tests/peers/tls_server.py speaking TLS `version` alone ("1.0", "1.2",
// "1.3") with a certificate of its own test CA (tests/peers/make_test_certs.sh)
// naming `names`, in a folder of its own.
class TlsServer {
 public:
  explicit TlsServer(const std::string& version, std::vector<std::string> names = {"localhost", "127.0.0.1"})
      : dir_("tls") {
    std::vector<std::string> make{"bash", peers_dir() + "/make_test_certs.sh", (dir_.path / "certs").string()};
    make.insert(make.end(), names.begin(), names.end());
    const std::string made = (dir_.path / "certs.out").string();
    if (Process(make, made).wait() != 0) throw std::runtime_error("no test certificates: " + read_file(made));
    out_ = (dir_.path / "run.out").string();
    proc_.emplace(std::vector<std::string>{"/usr/bin/python3", peers_dir() + "/tls_server.py",
                                           (dir_.path / "certs/server.pem").string(),
                                           (dir_.path / "certs/server.key").string(), version},
                  out_);
    port = ready_port(*proc_, out_, "the TLS server");
  }
  std::string ca_file() const { return (dir_.path / "certs/ca.pem").string(); }
  // One line per handshake: "handshake TLSv1.2", or "refused <why>".
  std::string log() const { return read_file(out_); }

  std::uint16_t port = 0;

 private:
  testing::TempFolder dir_;
  std::string out_;
  std::optional<Process> proc_;
};

}  // namespace corvane::sip::peers
