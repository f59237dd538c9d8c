// What a child program gets of ours while the bridge serves the page and the
// provider client keeps a connection: its three handles and nothing else.
// And the sockets the program made are close-on-exec, so that a program
// started any other way (the update's restart of itself) gets none either.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <thread>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "common/fake_provider.hpp"
#include "i18n/language.hpp"
#include "platform/browser/browser_shell.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/process.hpp"
#include "provider_transport/test_util.hpp"
#include "providers/http/send.hpp"

namespace corvane::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using transport_test::route;

// What the child wrote on its standard output until it closed it.
std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, std::size_t(n));
  }
  ::close(fd);
  return out;
}

// The descriptors `ls -l /proc/self/fd` listed, each with its target.
std::map<int, std::string> listed_descriptors(const std::string& listing) {
  std::map<int, std::string> out;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const auto name = line.rfind(' ', arrow - 1);
    out[std::stoi(line.substr(name + 1, arrow - name - 1))] = line.substr(arrow + 4);
  }
  return out;
}

struct TcpEnds {
  unsigned local_port = 0;
  unsigned remote_port = 0;
};

// The loopback TCP sockets of this network namespace by inode.
std::map<std::string, TcpEnds> tcp_sockets() {
  std::map<std::string, TcpEnds> out;
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    TcpEnds ends;
    ends.local_port = std::stoul(local.substr(local.find(':') + 1), nullptr, 16);
    ends.remote_port = std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16);
    out[inode] = ends;
  }
  return out;
}

// This process's descriptors that are TCP sockets, with their ends.
std::map<int, TcpEnds> own_tcp_descriptors() {
  const auto sockets = tcp_sockets();
  std::map<int, TcpEnds> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (ec || !target.starts_with("socket:[")) continue;
    const auto it = sockets.find(target.substr(8, target.size() - 9));
    if (it != sockets.end()) out[std::stoi(entry.path().filename().string())] = it->second;
  }
  return out;
}

unsigned port_of(const std::string& base) { return unsigned(std::stoul(base.substr(base.rfind(':') + 1))); }

asio::awaitable<Result<json::Value>> models_get(HttpClient client, std::string url) {
  auto send = http_send_json(client, HttpRequest::get(std::move(url)), "X");
  co_return co_await std::move(send);
}

TEST(ChildHandles, AChildListsOnlyItsOwnWhileThePageAndAProviderConnectionAreOpen) {
  // The bridge with the page's socket open.
  auto started = BrowserShell::start({});
  ASSERT_TRUE(started) << started.error().text();
  const auto shell = std::move(started).value();
  const std::string host = "127.0.0.1:" + std::to_string(shell->port());
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> page(ioc);
  beast::get_lowest_layer(page).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), shell->port()));
  page.set_option(websocket::stream_base::decorator(
      [&](websocket::request_type& r) { r.set(beast::http::field::origin, "http://" + host); }));
  page.handshake(host, "/ipc?t=" + shell->token());

  // A provider connection kept in the client's pool.
  testing::FakeProvider fake({.routes = {route("GET", "/v1/models", {{"json", {{"data", {1}}}}})}});
  runtime::Runtime rt;
  HttpClient client;
  auto answered = transport_test::run(rt, models_get(client, fake.base() + "/v1/models"));
  ASSERT_TRUE(answered.ok()) << answered.error().text();
  ASSERT_EQ(client.idle_connections(), 1u);

  // The bridge's listener, the page's socket at the bridge and the pooled
  // connection: all marked close-on-exec.
  const unsigned bridge = shell->port();
  const unsigned provider = port_of(fake.base());
  std::size_t ours = 0;
  for (const auto& [fd, ends] : own_tcp_descriptors()) {
    if (ends.local_port != bridge && ends.remote_port != provider) continue;  // the test's own end of the page
    ++ours;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd << " (local port " << ends.local_port
                                                    << ", remote port " << ends.remote_port << ")";
  }
  EXPECT_GE(ours, 3u);

  // The child sees its standard input, output and error, and the folder
  // `ls` reads: none of the sockets above, not the page's end held here.
  platform::ChildSpec spec;
  spec.program = "/usr/bin/ls";
  spec.args = {"-l", "/proc/self/fd"};
  auto child = platform::ChildProcess::spawn(spec);
  ASSERT_TRUE(child) << child.error().text();
  const auto listed = listed_descriptors(read_to_end(child.value().take_stdout()));
  std::set<int> numbers;
  for (const auto& [fd, target] : listed) numbers.insert(fd);
  EXPECT_EQ(numbers, (std::set<int>{0, 1, 2, 3})) << ::testing::PrintToString(listed);
  ASSERT_TRUE(listed.count(3));
  EXPECT_TRUE(listed.at(3).starts_with("/proc/")) << listed.at(3);
  EXPECT_EQ(listed.at(0), "/dev/null");
}

// As a service manager may start the program: a soft limit below the hard
// one. The same in every test: the first raise is the one a child gets.
rlim_t soft_limit_as_started(rlim_t hard) { return std::min<rlim_t>(hard / 2, 777); }

// A descriptor of ours above the limit the child starts with (ours was
// raised past it) and one left open for a child, by a library that forgot
// close-on-exec: neither reaches the child, however the system closes them.
TEST(ChildHandles, AChildListsOnlyItsOwnWhileWeHoldOneAboveItsLimit) {
  constexpr int kHigh = 3000;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max <= rlim_t(kHigh)) GTEST_SKIP() << "the hard limit " << limit.rlim_max << " is below " << kHigh;
  // Started with a low soft limit, raised as the program raises it.
  limit.rlim_cur = soft_limit_as_started(limit.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_TRUE(descriptor_limit_raise());
  ASSERT_TRUE(descriptor_limit_before_raise());
  ASSERT_LT(*descriptor_limit_before_raise(), std::uint64_t(kHigh));
  const int null = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 3);
  const int high = ::fcntl(null, F_DUPFD, kHigh);
  ASSERT_GE(high, kHigh);
  ASSERT_FALSE(::fcntl(high, F_GETFD) & FD_CLOEXEC);

  platform::ChildSpec spec;
  spec.program = "/usr/bin/ls";
  spec.args = {"-l", "/proc/self/fd"};
  auto child = platform::ChildProcess::spawn(spec);
  ::close(high);
  ::close(null);
  ASSERT_TRUE(child) << child.error().text();
  const auto listed = listed_descriptors(read_to_end(child.value().take_stdout()));
  std::set<int> numbers;
  for (const auto& [fd, target] : listed) numbers.insert(fd);
  EXPECT_EQ(numbers, (std::set<int>{0, 1, 2, 3})) << ::testing::PrintToString(listed);
}

// A tool server writes the user's project files and may be built for the
// usual descriptor limit: it starts with the file-creation mask and the soft
// limit this process was started with, not the limit raised for our own
// connections.
TEST(ChildHandles, AChildStartsWithTheMaskAndTheDescriptorLimitThisProcessStartedWith) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GE(limit.rlim_max, 256u);
  const rlim_t started = soft_limit_as_started(limit.rlim_max);
  limit.rlim_cur = started;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  const auto raised = descriptor_limit_raise();
  ASSERT_TRUE(raised);
  ASSERT_EQ(raised->now, limit.rlim_max);
  const mode_t mask = ::umask(027);
  platform::ChildSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "umask; ulimit -Sn; ulimit -Hn"};
  auto child = platform::ChildProcess::spawn(spec);
  ::umask(mask);
  ASSERT_TRUE(child) << child.error().text();
  EXPECT_EQ(read_to_end(child.value().take_stdout()),
            "0027\n" + std::to_string(started) + "\n" + std::to_string(limit.rlim_max) + "\n");
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, limit.rlim_max) << "ours stays raised";
}

// A child is killed with the thread that started it (the parent-death
// signal, set in the child before it runs anything) and leads a process
// group of its own.
TEST(ChildHandles, AChildLeadsItsOwnGroupAndEndsWithTheThreadThatStartedIt) {
  std::optional<platform::ChildProcess> child;
  std::string started_error;
  pid_t group = -1;
  std::thread spawner([&] {
    platform::ChildSpec spec;
    spec.program = "/bin/sleep";
    spec.args = {"60"};
    auto spawned = platform::ChildProcess::spawn(spec);
    if (!spawned) {
      started_error = spawned.error().text();
      return;
    }
    child.emplace(std::move(spawned).value());
    group = ::getpgid(child->pid());
  });
  spawner.join();
  ASSERT_TRUE(child) << started_error;
  EXPECT_EQ(group, child->pid());
  pollfd p{child->exit_fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1) << "still running after its parent thread ended";
  auto ended = child->try_reap();
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->code) << "ended by a signal";
}

// A failure names what really failed: the program, with the errno its
// callers word (missing, not executable), or the working folder.
TEST(ChildHandles, AFailureNamesWhatFailed) {
  char tmpl[] = "/tmp/corvane-child-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  std::ofstream(dir / "plain.txt") << "not a program\n";
  ::chmod((dir / "plain.txt").c_str(), 0644);
  struct Case {
    std::filesystem::path program;
    std::optional<std::filesystem::path> cwd;
    int error_number;
    std::string named;
  };
  const Case cases[] = {
      {dir / "missing", std::nullopt, ENOENT, ""},
      {dir / "plain.txt", std::nullopt, EACCES, ""},
      {"/bin/true", dir / "gone", 0, "The working folder " + (dir / "gone").string() + " can't be used: "},
  };
  ui_language_set(UiLanguage::En);
  for (const auto& c : cases) {
    platform::ChildSpec spec;
    spec.program = c.program;
    spec.cwd = c.cwd;
    int err = -1;
    auto r = platform::ChildProcess::spawn(spec, &err);
    ASSERT_FALSE(r) << c.program;
    EXPECT_EQ(err, c.error_number) << c.program;
    EXPECT_EQ(r.error().code, "io") << c.program;
    if (!c.named.empty()) EXPECT_EQ(r.error().message.rfind(c.named, 0), 0u) << r.error().message;
  }
  ui_language_set(UiLanguage::Ro);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane::shell
