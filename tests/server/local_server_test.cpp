// The local HTTP server: its routes and refusals, its status through start,
// failure, restart and stop, and the route table other modules fill.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "app/settings_change.hpp"
#include "common/local_server_world.hpp"
#include "common/never_reading_client.hpp"
#include "common/other_account_sockets.hpp"
#include "common/peer_run.hpp"
#include "common/temp_dir.hpp"
#include "i18n/language.hpp"
#include "json/record.hpp"
#include "platform/descriptor_limit.hpp"
#include "base/app_id.hpp"
#include "base/log.hpp"
#include "server/health.hpp"
#include "server/http_connection.hpp"
#include "server/vouch_share.hpp"
#include "runtime/accept_backoff.hpp"
#include "runtime/descriptor_room.hpp"
#include "runtime/listener_full_log.hpp"
#include "runtime/listener_room.hpp"
#include "runtime/notify.hpp"
#include "runtime/peer_account.hpp"
#include "runtime/request_framing.hpp"
#include "server/local_server.hpp"
#include "server/routes.hpp"
#include "startup/startup_hooks.hpp"
#include "common/fake_voice_session.hpp"
#include "common/held_port.hpp"
#include "common/reserved_port.hpp"
#include "common/http_exchange.hpp"

namespace corvane::server {
namespace {

using namespace std::chrono_literals;
using testing::http_exchange;
using testing::http_request;

// A form route of this test program, echoing what its handler was given.
const bool kFormRoute = server_route_register(
    {"/test/form", FormHandler([](const RouterState&, FormRequest req) -> boost::asio::awaitable<FormAnswer> {
       std::string body = "target " + req.target + "\n";
       for (const auto& [k, v] : req.headers) {
         if (k == "X-Probe" || k == "x-probe") body += "header " + k + ": " + v + "\n";
       }
       for (const auto& [k, v] : req.params) body += "param " + k + "=" + v + "\n";
       co_return FormAnswer{text_response(boost::beast::http::status::ok, body)};
     })});

// A page route of this test program whose answer waits until the test
// lets it go: while it waits, its request is being handled.
std::atomic<int> g_held_entered{0};
runtime::Notify g_held_release;
// Lets every held request go as a test ends, however it ends.
struct HeldLetGo {
  ~HeldLetGo() { g_held_release.notify_all(); }
};
const bool kHeldRoute = server_route_register(
    {"/test/held", PageHandler([](const RouterState&, const HttpRequest&) -> boost::asio::awaitable<HttpResponse> {
       ++g_held_entered;
       co_await g_held_release.notified();
       co_return text_response(boost::beast::http::status::ok, "let go");
     })});

using testing::HeldPort;

std::string status_json(const services::ServerStatus& s) { return json::to_text(s); }

class LocalServer : public ::testing::Test {
 protected:
  // A full room's connections are held at both ends in this process: it
  // may open as many as the system lets it, as the program does.
  static void SetUpTestSuite() { descriptor_limit_raise(); }
  void TearDown() override { ui_language_set(UiLanguage::Ro); }
  runtime::ManualClock clock;
  testing::LocalServerWorld world{&clock};
};

TEST_F(LocalServer, HealthAnswersItsKeysInOrderAndTheTableRefusesTheRest) {
  const auto port = world.start();
  ASSERT_NE(port, 0);
  const std::string body = std::string(R"({"app":"Corvane","ok":true,"version":")") + std::string(kAppVersion) + "\"}";
  auto get = http_exchange(port, http_request("GET", "/health", port));
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, body);
  EXPECT_NE(get.head.find("Content-Type: application/json"), std::string::npos) << get.head;

  auto head = http_exchange(port, http_request("HEAD", "/health", port));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_NE(head.head.find("Content-Length: " + std::to_string(body.size())), std::string::npos) << head.head;

  auto post = http_exchange(port, http_request("POST", "/health", port));
  EXPECT_EQ(post.status, 405);
  EXPECT_NE(post.head.find("Allow: GET, HEAD"), std::string::npos) << post.head;
  EXPECT_EQ(http_exchange(port, http_request("GET", "/nope", port)).status, 404);
  EXPECT_EQ(http_exchange(port, http_request("GET", "/health/", port)).status, 404);
  EXPECT_EQ(http_exchange(port, http_request("POST", "/local/voice", port)).status, 405);
  // An interface socket asked for without an upgrade.
  EXPECT_EQ(http_exchange(port, http_request("GET", "/local/voice?token=x", port)).status, 426);

  // Keep-alive: two requests on one connection, both answered.
  const std::string two = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n" +
                          http_request("GET", "/health", port);
  auto both = http_exchange(port, two);
  std::size_t answers = 0;
  for (auto at = both.raw.find("HTTP/1.1 200"); at != std::string::npos; at = both.raw.find("HTTP/1.1 200", at + 1)) {
    ++answers;
  }
  EXPECT_EQ(answers, 2u) << both.raw;
}

// Answers on the wire, byte for byte: the start line with the request's
// version, the fields in the order they were set, the body (none for
// HEAD, with the length GET would have).
TEST_F(LocalServer, AnswersGoOnTheWireExactlyAsBuilt) {
  const auto port = world.start();
  ASSERT_NE(port, 0);
  const std::string health = std::string(R"({"app":"Corvane","ok":true,"version":")") + std::string(kAppVersion) + "\"}";
  const std::string length = std::to_string(health.size());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const struct {
    std::string request;
    std::string answer;
  } cases[] = {
      {http_request("GET", "/health", port),
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nConnection: close\r\n"
       "Content-Length: " + length + "\r\n\r\n" + health},
      {http_request("HEAD", "/health", port),
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nConnection: close\r\n"
       "Content-Length: " + length + "\r\n\r\n"},
      {"GET /health HTTP/1.0\r\n" + host + "\r\n",
       "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
       "Content-Length: " + length + "\r\n\r\n" + health},
      {http_request("POST", "/health", port),
       "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
       "Allow: GET, HEAD\r\nConnection: close\r\nContent-Length: 18\r\n\r\nmethod not allowed"},
  };
  for (const auto& c : cases) EXPECT_EQ(http_exchange(port, c.request).raw, c.answer) << c.request;
}

// The world's two call loops take the calls in turn; the connections the
// server accepts in between (they run on those loops too) change nothing
// of that turn.
TEST_F(LocalServer, ConnectionsLeaveTheCallsTurnOverTheLoopsAsItWas) {
  const auto port = world.start();
  ASSERT_NE(port, 0);
  ASSERT_EQ(world.rt.call_loops(), 2u);
  for (int i = 0; i < 3; ++i) {
    const boost::asio::io_context* first = &world.rt.call_io();
    EXPECT_EQ(http_exchange(port, http_request("GET", "/health", port)).status, 200);
    EXPECT_NE(&world.rt.call_io(), first) << "call " << i;
  }
}

TEST_F(LocalServer, BeforeTheFirstStartTheStatusIsStillStarting) {
  ui_language_set(UiLanguage::En);
  EXPECT_EQ(status_json(world.status()),
            R"({"running":false,"port":8787,"local_url":"http://127.0.0.1:8787","error":"The local server is still starting."})");
  ui_language_set(UiLanguage::It);
  EXPECT_EQ(world.status().error, "Il server locale si sta ancora avviando.");
  EXPECT_TRUE(world.events().empty());
}

TEST_F(LocalServer, APortHeldByAnotherProgramFailsOnceWithItsTextAndNothingRetries) {
  HeldPort held;
  log::Capture capture;
  EXPECT_EQ(world.start(held.port()), 0);
  const std::string text = "Portul " + std::to_string(held.port()) +
                           " este ocupat de altă aplicație. Alege alt port în Setări → Webhooks și API.";
  const auto status = world.status();
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.port, held.port());
  EXPECT_EQ(status.local_url, "http://127.0.0.1:" + std::to_string(held.port()));
  EXPECT_EQ(status.error, text);
  ASSERT_EQ(world.events().size(), 1u);
  EXPECT_EQ(world.events()[0], status_json(status));
  EXPECT_EQ(capture.count(log::Level::error, "corvane_lib::server"), 1u);
  // Time passes: no second attempt.
  clock.advance(10min);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(world.events().size(), 1u);
  EXPECT_EQ(capture.count(log::Level::error, "corvane_lib::server"), 1u);
  EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(LocalServer, PortZeroReportsThePortTheSystemChose) {
  log::Capture capture;
  const auto port = world.start(0);
  ASSERT_NE(port, 0);
  const auto status = world.status();
  EXPECT_EQ(status_json(status), R"({"running":true,"port":)" + std::to_string(port) +
                                     R"(,"local_url":"http://127.0.0.1:)" + std::to_string(port) + R"(","error":null})");
  EXPECT_EQ(world.events(), std::vector<std::string>{status_json(status)});
  EXPECT_EQ(http_exchange(port, http_request("GET", "/health", port)).status, 200);
  bool logged = false;
  for (const auto& r : capture.records()) {
    logged |= r.level == log::Level::info && r.text == "server: ascult pe http://127.0.0.1:" + std::to_string(port);
  }
  EXPECT_TRUE(logged);
}

TEST_F(LocalServer, StopKeepsThePortAndAddressAndEmitsNothing) {
  const auto port = world.start();
  ASSERT_NE(port, 0);
  server_stop(world.app);
  const auto status = world.status();
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.port, port);
  EXPECT_EQ(status.local_url, "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(status.error, std::nullopt);
  EXPECT_EQ(world.events().size(), 1u);
  EXPECT_TRUE(testing::wait_until([&] { return !testing::port_accepts(port); })) << "the listener lets go of its port";
  server_stop(world.app);  // a second stop changes nothing
  EXPECT_EQ(world.events().size(), 1u);
}

TEST_F(LocalServer, TheRuntimesShutdownEndsTheListenerLeftRunning) {
  const auto port = world.start();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(testing::port_accepts(port));
  // The program ends without stopping the server first.
  world.rt.shutdown();
  EXPECT_FALSE(testing::port_accepts(port)) << "the accept loop ends with the runtime and closes its listener";
}

TEST_F(LocalServer, OfTwoOverlappingStartsTheLastToStoreDecides) {
  std::atomic<int> go{0};
  auto starter = [&] {
    ++go;
    while (go.load() < 2) std::this_thread::yield();
    server_run(world.app, 0);
  };
  std::thread a(starter), b(starter);
  a.join();
  b.join();
  ASSERT_TRUE(world.wait_events(2));
  const auto events = world.events();
  ASSERT_EQ(events.size(), 2u);
  const auto status = world.status();
  ASSERT_TRUE(status.running);
  EXPECT_TRUE(events[0] == status_json(status) || events[1] == status_json(status));
  // The instance whose handle was displaced no longer listens.
  auto other = json::parse(events[0] == status_json(status) ? events[1] : events[0]);
  ASSERT_TRUE(other.ok());
  const auto displaced = std::uint16_t(other.value()["port"].get<int>());
  ASSERT_NE(displaced, status.port);
  EXPECT_TRUE(testing::wait_until([&] { return !testing::port_accepts(displaced); }));
  EXPECT_EQ(http_exchange(status.port, http_request("GET", "/health", status.port)).status, 200);
}

TEST_F(LocalServer, APortChangeRestartsOnceWhileAnOpenVoiceSocketLivesOn) {
  // As the program starts it: the start-up hook, which also installs the
  // restart on a port change.
  startup::StartupContext ctx;
  ctx.app = world.app;
  auto hooks = startup::startup_hooks();
  ASSERT_TRUE(hooks.server_run);
  hooks.server_run(ctx, 0);
  const auto first = world.status();
  ASSERT_TRUE(first.running);

  // The same port as saved: nothing restarts.
  SettingsPatch same;
  same.server_port = app_state_settings(*world.state).server_port;
  ASSERT_TRUE(settings_apply(world.app, same).ok());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(world.events().size(), 1u);
  EXPECT_EQ(clock.pending(), 0u);

  testing::TempFolder dir("corvane-restart");
  const std::string go = (dir.path / "go").string();
  testing::FakeSession session(*world.state->engine.sessions, "call-r1", "tok-restart");
  testing::PeerRun browser("voice_browser.py", "'ws://127.0.0.1:" + std::to_string(first.port) +
                                                   "/local/voice?token=tok-restart' '[{\"recv\":1},{\"wait_path\":\"" +
                                                   go + "\"},{\"binary_len\":640}]'");
  auto transport = session.attached();
  ASSERT_TRUE(transport);

  const testing::ReservedPort reserved;
  const std::uint16_t next = reserved.port();
  SettingsPatch change;
  change.server_port = next;
  ASSERT_TRUE(settings_apply(world.app, change).ok());
  ASSERT_TRUE(clock.wait_pending(1));
  EXPECT_FALSE(world.status().running) << "stopped during the pause";
  clock.advance(200ms);
  ASSERT_TRUE(world.wait_events(2));
  const auto now = world.status();
  EXPECT_TRUE(now.running);
  EXPECT_EQ(now.port, next);
  EXPECT_EQ(world.events().back(), status_json(now));
  EXPECT_EQ(http_exchange(next, http_request("GET", "/health", next)).status, 200);
  EXPECT_TRUE(testing::wait_until([&] { return !testing::port_accepts(first.port); }));

  // The socket opened before the restart still carries audio both ways.
  std::ofstream(go).put('x');
  auto audio = session.next();
  ASSERT_TRUE(audio);
  ASSERT_TRUE(std::holds_alternative<engine::transport::Audio>(*audio));
  EXPECT_EQ(std::get<engine::transport::Audio>(*audio).samples.size(), 320u);
  transport->end(CallStatus::resolved, "");
  auto got = browser.result();
  ASSERT_EQ(got["messages"].size(), 2u) << got.dump();
  EXPECT_EQ(got["messages"][1]["text"], R"({"type":"ended","status":"resolved","error":null})");
  EXPECT_EQ(world.events().size(), 2u);
}

TEST_F(LocalServer, InterfaceRoutesRefuseTunnelledRequestsBeforeTheToken) {
  const auto port = world.start();
  ASSERT_NE(port, 0);
  testing::FakeSession session(*world.state->engine.sessions, "call-t1", "tok-tunnel");
  const std::string upgrade =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n";
  const std::string p = std::to_string(port);
  const std::string target = "/local/voice?token=tok-tunnel";
  struct Case {
    std::string host;
    std::string extra;
  } cases[] = {
      {"127.0.0.1:" + p, "X-Forwarded-For: 203.0.113.7\r\n"},
      {"127.0.0.1:" + p, "X-Forwarded-Host: abc.trycloudflare.com\r\n"},
      {"127.0.0.1:" + p, "X-Forwarded-Proto: https\r\n"},
      {"127.0.0.1:" + p, "Forwarded: for=203.0.113.7\r\n"},
      {"127.0.0.1:" + p, "CF-Connecting-IP: 203.0.113.7\r\n"},
      {"127.0.0.1:" + p, "cf-ray: 8a1b2c3d4e5f-OTP\r\n"},
      {"localhost:" + p, ""},
      {"127.0.0.1", ""},
      {"127.0.0.1:" + std::to_string(port + 1), ""},
      {"abc.trycloudflare.com", ""},
  };
  for (const auto& c : cases) {
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + c.host + "\r\n" + upgrade + c.extra + "\r\n";
    auto a = http_exchange(port, req);
    EXPECT_EQ(a.status, 403) << c.host << " " << c.extra;
    EXPECT_EQ(a.body, "") << c.host << " " << c.extra;
  }
  // No Host at all (HTTP/1.0), and the monitor route.
  EXPECT_EQ(http_exchange(port, "GET " + target + " HTTP/1.0\r\n" + upgrade + "\r\n").status, 403);
  EXPECT_EQ(http_exchange(port, "GET /local/monitor?token=x HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n" + upgrade +
                                    "X-Forwarded-For: 203.0.113.7\r\n\r\n")
                .status,
            403);
  // The public routes take tunnelled requests.
  EXPECT_EQ(http_exchange(port, http_request("GET", "/health", port, "X-Forwarded-For: 203.0.113.7\r\n")).status, 200);

  // None of the refusals used the token up.
  testing::PeerRun browser("voice_browser.py", "'ws://127.0.0.1:" + p + target + "'");
  auto transport = session.attached();
  ASSERT_TRUE(transport);
  transport->end(CallStatus::resolved, "");
  auto got = browser.result();
  ASSERT_EQ(got["messages"].size(), 2u) << got.dump();
  EXPECT_EQ(got["messages"][0]["text"], R"({"type":"ready","call_id":"call-t1"})");
}

// A chunked form is read whole, its size lines and trailer within their
// small limits; past one, the request is refused and its connection closed.
TEST_F(LocalServer, ChunkLinesAndTrailersHaveLimitsOfTheirOwn) {
  ASSERT_TRUE(kFormRoute);
  const auto port = world.start();
  ASSERT_NE(port, 0);
  const std::string head = "POST /test/form HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                           "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  // A size line "3;e=..." of `n` bytes.
  auto line = [](std::size_t n) { return "3;e=" + std::string(n - 4, 'x') + "\r\n"; };
  auto trailer = [](std::size_t n) { return "X-T: " + std::string(n - 7, 't') + "\r\n"; };
  const struct {
    const char* what;
    std::string body;
    int status;
  } cases[] = {
      {"two chunks", "2\r\nTo\r\n3\r\n=%2\r\n1\r\nB\r\n0\r\n\r\n", 200},
      {"a size line at its limit", line(runtime::kChunkLineLimit) + "To=\r\n0\r\n\r\n", 200},
      {"a size line past it", line(runtime::kChunkLineLimit + 1) + "To=\r\n0\r\n\r\n", 400},
      {"a last size line past it", "3\r\nTo=\r\n0;e=" + std::string(runtime::kChunkLineLimit, 'x') + "\r\n\r\n", 400},
      {"a trailer at its limit", "3\r\nTo=\r\n0\r\n" + trailer(runtime::kTrailerLimit) + "\r\n", 200},
      {"a trailer past it", "3\r\nTo=\r\n0\r\n" + trailer(runtime::kTrailerLimit + 1) + "\r\n", 413},
  };
  for (const auto& c : cases) {
    auto got = http_exchange(port, head + c.body);
    EXPECT_EQ(got.status, c.status) << c.what << "\n" << got.raw;
    if (c.status == 200) EXPECT_NE(got.body.find("param To="), std::string::npos) << c.what << "\n" << got.raw;
  }
  EXPECT_EQ(http_exchange(port, http_request("GET", "/health", port)).status, 200);
}

TEST_F(LocalServer, FormRoutesCheckTypeBodyAndLimitsBeforeTheirHandler) {
  ASSERT_TRUE(kFormRoute);
  const auto port = world.start();
  ASSERT_NE(port, 0);
  const std::string form = "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\nX-Probe: 1\r\n";
  auto ok = http_exchange(port, http_request("POST", "/test/form?b=%2F", port, form, "To=%2B40721&Body=a+b%26c&To=2"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "target /test/form?b=%2F\nheader X-Probe: 1\nparam To=+40721\nparam Body=a b&c\nparam To=2\n");

  EXPECT_EQ(http_exchange(port, http_request("POST", "/test/form", port, "Content-Type: application/json\r\n", "{}"))
                .status,
            415);
  EXPECT_EQ(http_exchange(port, http_request("POST", "/test/form", port)).status, 415) << "no content type";
  EXPECT_EQ(http_exchange(port, http_request("POST", "/test/form", port, form, "a=%zz")).status, 422);
  EXPECT_EQ(http_exchange(port, http_request("GET", "/test/form", port)).status, 405);
  EXPECT_EQ(http_exchange(port, http_request("POST", "/test/form", port, form, std::string(64 * 1024, 'a'))).status,
            200)
      << "64 KiB is allowed";
  EXPECT_EQ(http_exchange(port, http_request("POST", "/test/form", port, form, std::string(64 * 1024 + 1, 'a'))).status,
            413);
  EXPECT_EQ(http_exchange(port, http_request("GET", "/health", port, "X-Big: " + std::string(9 * 1024, 'b') + "\r\n"))
                .status,
            431);
  // The server still answers after each refusal.
  EXPECT_EQ(http_exchange(port, http_request("GET", "/health", port)).status, 200);
}

// A blocking client socket on 127.0.0.1:port that gives up a read after 5 s.
// Connects `fd` to the server (aborting when it cannot), with 5 s of
// patience for each read.
int connect_socket(int fd, std::uint16_t port) {
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  return fd;
}

int client_socket(std::uint16_t port) { return connect_socket(::socket(AF_INET, SOCK_STREAM, 0), port); }

// A dual-stack client's connection (an IPv6 socket, as a JVM makes by
// default) to the IPv4 listener, through its IPv4-mapped address.
int dual_stack_socket(std::uint16_t port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  if (::inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::abort();
  }
  return fd;
}

void send_text(int fd, std::string_view text) { ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size())); }

// What the socket gives until `until` has come (true) or it ends or stays
// silent for 5 s (false).
bool read_until(int fd, std::string_view until, std::string& got) {
  char buf[1024];
  while (got.find(until) == std::string::npos) {
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, std::size_t(n));
  }
  return true;
}

// True when the server closed the socket (and not the 5 s of the client).
bool closed_by_server(int fd) {
  char buf[64];
  const auto n = ::recv(fd, buf, sizeof buf, 0);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// A request's head has the read time to arrive from when the connection
// waits for it: a head that stalls, or a kept-alive connection that goes
// silent, is closed; one that keeps asking is served long past the read
// time, each request with a deadline of its own.
// Waits (bounded real time) until a log line begins with `text`.
bool logged(const log::Capture& capture, std::string_view text) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    for (const auto& r : capture.records()) {
      if (r.text.starts_with(text)) return true;
    }
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// `count` new connections, each with a form's head announcing `length`
// bytes of body, and nothing of it.
std::vector<int> slow_forms(std::uint16_t port, std::size_t count, std::size_t length) {
  const std::string head = "POST /test/form HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                           std::to_string(length) + "\r\n\r\n";
  std::vector<int> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(client_socket(port));
    send_text(out.back(), head);
  }
  return out;
}

// The owner's room held whole, its places and those over them, by bodies
// at the pace (200 bytes of each: for 12 s), each seen by its loop; none
// when they were not seen within 20 s.
std::vector<int> room_held_at_pace(std::uint16_t port) {
  std::vector<int> held = slow_forms(port, kServerConnectionsMax + kServerConnectionsOver, 60000);
  for (int fd : held) send_text(fd, "a=" + std::string(198, 'b'));
  if (testing::listener_ends_drained(port, held, 20s)) return held;
  for (int fd : held) ::close(fd);
  return {};
}

// How the full log names the owner's room: its places and those over them.
const std::string kOwnRoomFull =
    "server: plin (" + std::to_string(kServerConnectionsMax + kServerConnectionsOver) + " conexiuni)";

// Whether `n` requests more than `before` came to the held route's
// handler within 60 s.
bool held_route_entered(int before, std::size_t n) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (g_held_entered.load() < before + int(n) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(2ms);
  }
  return g_held_entered.load() == before + int(n);
}

// The owner's room held whole, its places and those over them, by requests
// being handled (the held route's, until they are let go), which no
// deadline cuts off however long the machine takes; none when they were not
// all being handled within 60 s.
std::vector<int> room_held_in_handlers(std::uint16_t port) {
  const int before = g_held_entered.load();
  std::vector<int> held;
  for (std::size_t i = 0; i < kServerConnectionsMax + kServerConnectionsOver; ++i) {
    held.push_back(client_socket(port));
    send_text(held.back(), "GET /test/held HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  if (held_route_entered(before, held.size())) return held;
  for (int fd : held) ::close(fd);
  return {};
}

// The owner's room held whole by `hold` (room_held_at_pace, or
// room_held_in_handlers) and `waiting` forms waiting their turn behind it,
// as the log shows; every socket closed at close() or when it goes. Empty
// when the room was not held.
struct HeldRoom {
  HeldRoom(std::uint16_t port, const log::Capture& capture, std::size_t waiting_ones,
           std::vector<int> (*hold)(std::uint16_t) = room_held_at_pace)
      : held(hold(port)) {
    if (held.empty()) return;
    waiting = slow_forms(port, waiting_ones, 60000);
    if (!testing::listener_took_all(port, 20s) || !logged(capture, kOwnRoomFull + ", conexiunile noi așteaptă")) {
      close();
    }
  }
  ~HeldRoom() { close(); }
  HeldRoom(const HeldRoom&) = delete;
  HeldRoom& operator=(const HeldRoom&) = delete;
  void close() {
    for (int fd : held) ::close(fd);
    for (int fd : waiting) ::close(fd);
    held.clear();
    waiting.clear();
  }
  std::vector<int> held;
  std::vector<int> waiting;
};

std::vector<std::string> full_lines(const log::Capture& capture) {
  std::vector<std::string> out;
  for (const auto& r : capture.records()) {
    if (r.text.starts_with("server: plin")) out.push_back(r.text);
  }
  return out;
}

// Once a newcomer finds a free place again, nothing having been full for a
// while (the clock moved on), the line the log says it with (empty when
// none came within 20 s).
std::string eased_line(runtime::ManualClock& clock, const log::Capture& capture, std::uint16_t port) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  const auto said = [&]() -> std::string {
    for (const auto& r : capture.records()) {
      if (r.text.starts_with("server: din nou loc pentru conexiunile noi")) return r.text;
    }
    return {};
  };
  while (said().empty() && std::chrono::steady_clock::now() < until) {
    clock.advance(runtime::kListenerEasedAfter);
    const int next = client_socket(port);
    send_text(next, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string answer;
    EXPECT_TRUE(read_until(next, "}", answer));
    ::close(next);
  }
  return said();
}

// Whoever holds connections open cannot keep the server from its work: a
// connection waiting between two requests holds its place for a time from
// its last answer, as a request does from its first byte. Past the cap and
// its overflow a new one waits its turn, until the one idle longest has been
// so that long and is closed for it; past it, each new one closes the next
// at once. The full server says so in its log once a
// minute with what it did since, and once a newcomer finds a free place.
TEST_F(LocalServer, AFullServerClosesItsLongestIdleConnectionPastTheHoldTime) {
  const std::uint16_t port = world.start();
  ASSERT_NE(port, 0);
  log::Capture capture;
  std::vector<int> held;
  // Each asks once and keeps its connection (waiting, in this order, for a
  // next request).
  for (std::size_t i = 0; i < kServerConnectionsMax + kServerConnectionsOver; ++i) {
    held.push_back(client_socket(port));
    send_text(held.back(), "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string answer;
    ASSERT_TRUE(read_until(held.back(), "}", answer)) << i;
  }
  // It keeps its connection too: a place taken for good.
  const int health = client_socket(port);
  send_text(health, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(logged(capture, kOwnRoomFull + ", conexiunile noi așteaptă"));
  char byte = 0;
  EXPECT_EQ(::recv(health, &byte, 1, MSG_DONTWAIT), -1) << "waiting its turn: the idle ones were just answered";
  // As long as a connection may wait between requests with none waiting.
  clock.advance(runtime::room_idle_time({}));
  std::string got;
  EXPECT_TRUE(read_until(health, "\r\n\r\n", got));
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
  EXPECT_TRUE(closed_by_server(held[0])) << "idle longest";
  // Each new one closes the next idle one at once (and asks once, as the
  // others did).
  std::vector<int> newer;
  const auto ask_once = [&] {
    newer.push_back(client_socket(port));
    send_text(newer.back(), "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string answer;
    EXPECT_TRUE(read_until(newer.back(), "}", answer));
  };
  for (std::size_t i = 1; i < 3; ++i) {
    ask_once();
    EXPECT_TRUE(closed_by_server(held[i])) << i;
  }
  EXPECT_EQ(::recv(held[3], &byte, 1, MSG_DONTWAIT), -1) << "one closed for each new one";
  EXPECT_EQ(::recv(newer.back(), &byte, 1, MSG_DONTWAIT), -1) << "the newest is still open";
  const auto first = full_lines(capture);
  ASSERT_EQ(first.size(), 1u) << ::testing::PrintToString(first);
  // A minute on, the next line says what was done and how often since.
  // (Which one it closes then depends on how far the loops of the ones just
  // answered have gone, the clock having jumped.)
  clock.advance(runtime::kListenerFullLogPeriod);
  ask_once();
  ASSERT_TRUE(logged(capture, kOwnRoomFull + ", am închis"));
  const auto full = full_lines(capture);
  ASSERT_EQ(full.size(), 2u) << ::testing::PrintToString(full);
  EXPECT_TRUE(std::regex_match(full[1], std::regex("server: plin \\(" + std::to_string(kServerConnectionsMax + kServerConnectionsOver) +
                                                   " conexiuni\\), am închis [^;]+; încă 3 ori plin de "
                                                   "la mesajul anterior \\(3 conexiuni închise pentru a face loc, din care 0 "
                                                   "cu o cerere în curs, 0 conexiuni noi închise fără răspuns\\)")))
      << full[1];
  ask_once();
  // Once they have gone, a newcomer gets a free place, nothing having been
  // full for a while: one more line says what was done since.
  for (int fd : newer) ::close(fd);
  ::close(health);
  for (int fd : held) ::close(fd);
  EXPECT_EQ(eased_line(clock, capture, port),
            "server: din nou loc pentru conexiunile noi; de la mesajul anterior încă 1 ori plin (1 conexiuni închise "
            "pentru a face loc, din care 0 cu o cerere în curs, 0 conexiuni noi închise fără răspuns)")
      << ::testing::PrintToString(full_lines(capture));
}

// The owner's room fits the descriptors left: whole with enough for it
// beside what the program holds and the rest of it may open, smaller with
// fewer, never more than is left (one place and one to wait at the least).
TEST(ServerRoomSize, TheOwnersRoomFitsTheDescriptorsLeft) {
  const auto total = [](const ServerRoom& r) { return r.places + r.over + r.waiting + kServerOthersPlaces; };
  const ServerRoom whole;
  EXPECT_EQ(total(server_room_for(std::uint64_t(1) << 20)), total(whole));
  EXPECT_EQ(server_room_for(kServerDescriptorsElsewhere + total(whole) + 100, 100).places, kServerConnectionsMax);
  for (const std::uint64_t limit : {3000u, 2048u, 1024u}) {
    for (const std::uint64_t taken : {0u, 200u}) {
      const ServerRoom r = server_room_for(limit, taken);
      EXPECT_LT(total(r), total(whole)) << limit;
      EXPECT_LE(r.places, kServerConnectionsMax) << limit;
      EXPECT_GT(r.waiting, 0u) << limit;
      EXPECT_GT(r.places, r.waiting) << limit;
      EXPECT_LE(total(r) + taken + std::min<std::uint64_t>(kServerDescriptorsElsewhere, limit / 16), limit) << limit;
    }
  }
  EXPECT_GT(server_room_for(3000).places, server_room_for(2048).places);
  EXPECT_GT(server_room_for(1024, 100).places, server_room_for(1024, 300).places);
  // Under a limit of 1,024 with a hundred held and the bridge's room
  // promised, the owner's room is still some hundreds of places.
  EXPECT_GT(server_room_for(1024, 100 + 96).places, 450u);
  for (const std::uint64_t limit : {64u, 0u}) {
    const ServerRoom r = server_room_for(limit, 60);
    EXPECT_EQ(r.places, 1u) << limit;
    EXPECT_EQ(r.waiting, 1u) << limit;
  }
}

// Started with fewer descriptors than the whole room needs, the server
// sizes a smaller one and says so; the room follows the limit as it changes
// on the running server: raised, it grows back to the whole room at the
// next request it judges, lowered again, it shrinks.
TEST_F(LocalServer, WithFewDescriptorsTheOwnersRoomIsSmallerAndFollowsTheLimit) {
  log::Capture capture;
  constexpr std::uint64_t kLimit = 2048;
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_GT(before.rlim_cur, 8192u) << "the test runs with room to raise the limit";
  rlimit tight = before;
  tight.rlim_cur = kLimit;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const std::uint16_t port = world.start();
  ASSERT_NE(port, 0);
  // Its size as it said it: what is left depends on what this process held.
  const auto said_under = [&](std::uint64_t limit) {
    std::vector<std::size_t> out;
    const std::regex said("server: ([0-9]+) locuri pentru conexiunile proprii, cât lasă limita de " +
                          std::to_string(limit) + " descriptori deschiși");
    for (const auto& r : capture.records()) {
      if (std::smatch m; std::regex_search(r.text, m, said)) out.push_back(std::stoul(m[1].str()));
    }
    return out;
  };
  const auto ask = [&] {
    const int fd = client_socket(port);
    send_text(fd, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string answer;
    EXPECT_TRUE(read_until(fd, "}", answer));
    ::close(fd);
  };
  ASSERT_EQ(said_under(kLimit).size(), 1u);
  const std::size_t places = said_under(kLimit).front();
  EXPECT_GT(places, 1000u);
  EXPECT_LT(places, server_room_for(kLimit).places + server_room_for(kLimit).over + 1);
  ask();
  EXPECT_EQ(said_under(kLimit).size(), 1u) << "the limit as it was: nothing said again";
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  ask();
  const auto grown = said_under(before.rlim_cur);
  ASSERT_EQ(grown.size(), 1u) << "raised: sized again";
  EXPECT_EQ(grown.front(), kServerConnectionsMax + kServerConnectionsOver) << "the whole room";
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  ask();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  const auto shrunk = said_under(kLimit);
  ASSERT_EQ(shrunk.size(), 2u) << "lowered: sized again";
  EXPECT_LT(shrunk.back(), places + 8);
  EXPECT_GT(shrunk.back() + 8, places);
}

// Requests that move keep their places: past the cap, up to
// kServerConnectionsOver more come in all the same; past those new ones
// wait their turn (taken from the listen queue all the same), until the
// requests held longest have been held past the hold time, which their
// waiting shortens, and are closed for them, one for each: nothing holds a
// place for ever.
TEST_F(LocalServer, AFullServerLetsSomeInOverTheCapThenClosesTheLongestHeld) {
  ASSERT_TRUE(kFormRoute);
  const std::uint16_t port = world.start();
  ASSERT_NE(port, 0);
  log::Capture capture;
  const std::vector<int> held = room_held_at_pace(port);
  ASSERT_FALSE(held.empty());
  // Three more such requests: each holds the place it gets (a request just
  // begun, at the pace), and each is seen by its own loop once placed.
  const std::vector<int> newcomers = slow_forms(port, 3, 60000);
  for (int fd : newcomers) send_text(fd, "a=" + std::string(198, 'b'));
  ASSERT_TRUE(logged(capture, kOwnRoomFull + ", conexiunile noi așteaptă"));
  char byte = 0;
  clock.advance(runtime::kRoomHeldLongest);
  EXPECT_TRUE(testing::listener_ends_drained(port, newcomers, 20s)) << "placed";
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(closed_by_server(held[i])) << "held longest: " << i;
  EXPECT_EQ(::recv(held[3], &byte, 1, MSG_DONTWAIT), -1) << "one closed for each new one";
  for (int fd : newcomers) EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), -1) << "the newcomers stay";
  for (int fd : newcomers) ::close(fd);
  for (int fd : held) ::close(fd);
}

// Behind a newcomer waiting its turn, one whose whole request is in is
// answered at once, over the room's places, with nothing turned over for
// it and no time passing, whether its bytes came before its accept or a
// moment after, its body a moment after its head included. One whose head
// or body is not all in waits its turn, as does the first to wait.
TEST_F(LocalServer, AWholeRequestBehindOthersWaitingIsAnsweredAtOnce) {
  ASSERT_TRUE(kFormRoute);
  const std::uint16_t port = world.start();
  ASSERT_NE(port, 0);
  log::Capture capture;
  const HeldRoom room(port, capture, 1);
  ASSERT_FALSE(room.held.empty());
  const std::vector<int>& held = room.held;
  const std::vector<int>& first = room.waiting;
  const int cut_short = client_socket(port);
  send_text(cut_short, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  const std::vector<int> unfinished = slow_forms(port, 1, 60000);
  const int whole = client_socket(port);
  send_text(whole, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string got;
  EXPECT_TRUE(read_until(whole, "}", got));
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
  // Over the places only for its answer: that ends its connection.
  EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
  EXPECT_TRUE(closed_by_server(whole)) << "its place over the room is free again";
  // Its bytes sent once the listener has taken it.
  const int late = client_socket(port);
  ASSERT_TRUE(testing::listener_took_all(port, 20s));
  send_text(late, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  got.clear();
  EXPECT_TRUE(read_until(late, "}", got)) << "its bytes came after its accept";
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
  // Its head, then its body once the listener has looked at the head: it
  // is looked at once more a moment later.
  char byte = 0;
  const int split = client_socket(port);
  const std::uint64_t armed = clock.armed_total();
  send_text(split, "POST /test/form HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\n");
  ASSERT_TRUE(clock.wait_armed_for(clock.now() + runtime::kRoomWholeLookAgain, armed)) << "its head looked at";
  send_text(split, "a=b");
  EXPECT_EQ(::recv(split, &byte, 1, MSG_DONTWAIT), -1) << "not before it is looked at again";
  clock.advance(runtime::kRoomWholeLookAgain);
  got.clear();
  EXPECT_TRUE(read_until(split, "param a=b", got)) << "its body came a moment after its head";
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
  EXPECT_EQ(::recv(cut_short, &byte, 1, MSG_DONTWAIT), -1) << "its head is not in: it waits its turn";
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(::recv(held[i], &byte, 1, MSG_DONTWAIT), -1) << "nothing turned over: " << i;
  }
  EXPECT_EQ(::recv(first[0], &byte, 1, MSG_DONTWAIT), -1) << "the first waits its turn";
  EXPECT_EQ(::recv(unfinished[0], &byte, 1, MSG_DONTWAIT), -1) << "held unfinished, it waits its turn";
  ::close(whole);
  ::close(late);
  ::close(split);
  ::close(cut_short);
  for (int fd : unfinished) ::close(fd);
}

// A whole request answered over the room's places ends its connection.
// One that finds those places all taken (their answers being made) waits
// ahead of the queue's unfinished requests: it is answered as soon as one
// of them is free, with no time passing, while the first waiting and an
// unfinished request behind it wait their turn and nothing is turned over.
TEST_F(LocalServer, AWholeRequestFindingThePlacesOverTheRoomTakenIsAnsweredBeforeTheUnfinished) {
  ASSERT_TRUE(kFormRoute && kHeldRoute);
  const std::uint16_t port = world.start();
  ASSERT_NE(port, 0);
  log::Capture capture;
  const HeldLetGo let_go;
  const HeldRoom room(port, capture, 1);
  ASSERT_FALSE(room.held.empty());
  const std::vector<int>& held = room.held;
  const std::vector<int>& first = room.waiting;
  // Whole requests over the places, each held while its answer is made.
  const int entered = g_held_entered.load();
  std::vector<pollfd> holders;
  for (std::size_t i = 0; i < runtime::kRoomAnsweredOver; ++i) {
    holders.push_back({client_socket(port), POLLIN, 0});
    send_text(holders.back().fd, "GET /test/held HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  ASSERT_TRUE(held_route_entered(entered, holders.size())) << "every one over the places being answered";
  const std::vector<int> unfinished = slow_forms(port, 1, 60000);
  const int whole = client_socket(port);
  send_text(whole, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(testing::listener_took_all(port, 20s));
  char byte = 0;
  EXPECT_EQ(::recv(whole, &byte, 1, MSG_DONTWAIT), -1) << "the places over the room are taken";
  // One answer made: its connection ends, and the whole request takes its
  // place over the room.
  g_held_release.notify_one();
  std::string got;
  EXPECT_TRUE(read_until(whole, "}", got)) << "answered before the unfinished";
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
  EXPECT_TRUE(closed_by_server(whole));
  ASSERT_EQ(::poll(holders.data(), holders.size(), 5000), 1) << "the one let go answered";
  for (const pollfd& p : holders) {
    if (!(p.revents & POLLIN)) continue;
    std::string answer;
    EXPECT_TRUE(read_until(p.fd, "let go", answer)) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(closed_by_server(p.fd)) << "answered over the places, its connection ended";
  }
  EXPECT_EQ(::recv(first[0], &byte, 1, MSG_DONTWAIT), -1) << "the first waits its turn";
  EXPECT_EQ(::recv(unfinished[0], &byte, 1, MSG_DONTWAIT), -1) << "held unfinished, it waits its turn";
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(::recv(held[i], &byte, 1, MSG_DONTWAIT), -1) << "nothing turned over: " << i;
  }
  ::close(whole);
  for (const pollfd& p : holders) ::close(p.fd);
  for (int fd : unfinished) ::close(fd);
}

// With the room held by requests being handled and as many waiting as may,
// none of its places can turn over at once: newcomers wait over the queue
// as the descriptors left allow; past those the next is held and no more
// are taken from the listen queue, where the system keeps them, rather than
// closed unanswered. Once those requests are answered, places turn over,
// the waiting take them, and those left in the listen queue are taken in
// turn; when a newcomer finds a free place again, the log says no newcomer
// was closed unanswered.
TEST_F(LocalServer, AFullQueueLeavesNewcomersInTheListenQueueRatherThanCloseThem) {
  ASSERT_TRUE(kFormRoute && kHeldRoute);
  const std::uint16_t port = world.start();
  ASSERT_NE(port, 0);
  log::Capture capture;
  const HeldLetGo let_go;
  HeldRoom room(port, capture, kServerWaiting, room_held_in_handlers);
  ASSERT_FALSE(room.held.empty());
  // As many again over the queue, the descriptors allowing (they do not
  // when this process is near its limit: how many then is only near what
  // the listener finds).
  if (runtime::descriptors_over_queue(kServerWaiting) < kServerWaiting) {
    GTEST_SKIP() << "needs descriptors for a queue over the queue";
  }
  for (int fd : slow_forms(port, kServerWaiting, 60000)) room.waiting.push_back(fd);
  ASSERT_TRUE(testing::listener_took_all(port, 20s));
  const std::vector<int> past = slow_forms(port, 3, 60000);
  EXPECT_TRUE(testing::listener_queue_holds(port, past.size() - 1, 20s)) << "one taken and held, the rest left";
  char byte = 0;
  for (int fd : past) EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), -1) << "none closed unanswered";
  // Answered, the held wait between requests; past that wait's time they
  // turn over for the waiting.
  g_held_release.notify_all();
  for (int fd : room.held) {
    std::string answer;
    ASSERT_TRUE(read_until(fd, "let go", answer));
  }
  clock.advance(runtime::room_idle_time({}));
  EXPECT_TRUE(testing::listener_took_all(port, 20s)) << "taken once places turned over";
  EXPECT_TRUE(testing::listener_ends_drained(port, past, 20s)) << "placed";
  for (int fd : past) EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), -1) << "none closed unanswered";
  for (int fd : past) ::close(fd);
  room.close();
  const std::string eased = eased_line(clock, capture, port);
  EXPECT_TRUE(std::regex_search(eased, std::regex(", 0 conexiuni noi închise fără răspuns\\)$"))) << eased;
}

// Another account's sockets `theirs` connected: all but the last hold
// places with bodies at the pace; the last is closed at once, their part
// being full, and the log says so.
void fill_their_part(std::uint16_t port, const std::vector<int>& theirs, const log::Capture& capture) {
  const std::string head = "POST /test/form HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 60000\r\n\r\n";
  const std::vector<int> holding(theirs.begin(), theirs.end() - 1);
  for (int fd : holding) {
    connect_socket(fd, port);
    send_text(fd, head + "a=" + std::string(198, 'b'));  // at the pace for 12 s
  }
  ASSERT_TRUE(testing::listener_ends_drained(port, holding, 20s));
  connect_socket(theirs.back(), port);
  EXPECT_TRUE(closed_by_server(theirs.back())) << "their part is full";
  EXPECT_TRUE(logged(capture, "server (alte conturi): plin (64 conexiuni), am închis conexiunea nouă"));
}

// Another account's connections share kServerOthersPlaces places of their
// own: with those held and none of them closable, its next one is closed at
// once, while the owner's come in as before, none of theirs closed for them.
TEST_F(LocalServer, AnotherAccountsConnectionsShareAPartOfTheirOwn) {
  ASSERT_TRUE(kFormRoute);
  std::vector<int> theirs = testing::other_account_sockets(kServerOthersPlaces + 1);
  if (theirs.empty()) GTEST_SKIP() << "needs root, to make sockets as another user";
  const std::uint16_t port = world.start();
  ASSERT_NE(port, 0);
  log::Capture capture;
  const std::vector<int> holding(theirs.begin(), theirs.end() - 1);
  fill_their_part(port, theirs, capture);
  const std::vector<int> mine = slow_forms(port, kServerOthersPlaces + 8, 60000);
  ASSERT_TRUE(testing::listener_ends_drained(port, mine, 20s));
  // The owner's plain client and its dual-stack one alike.
  for (const int health : {client_socket(port), dual_stack_socket(port)}) {
    send_text(health, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string got;
    EXPECT_TRUE(read_until(health, "\r\n\r\n", got));
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
    ::close(health);
  }
  char byte = 0;
  for (int fd : holding) EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), -1) << "theirs stay";
  EXPECT_TRUE(full_lines(capture).empty()) << "the owner's places were never full";
  for (int fd : theirs) ::close(fd);
  for (int fd : mine) ::close(fd);
}

// A restart of the server with no descriptor left for its lookup socket
// keeps one room meanwhile; once descriptors are back, its next connection
// opens the socket and another account's are in a part of their own again.
TEST_F(LocalServer, ALookupSocketThatDidNotOpenAtARestartOpensLater) {
  ASSERT_TRUE(kFormRoute);
  std::vector<int> theirs = testing::other_account_sockets(kServerOthersPlaces + 1);
  if (theirs.empty()) GTEST_SKIP() << "needs root, to make sockets as another user";
  ASSERT_TRUE(runtime::peer_accounts_offered());
  ASSERT_NE(world.start(), 0);
  log::Capture capture;
  const auto lookup_failures = [&] {
    std::size_t n = 0;
    for (const auto& r : capture.records())
      n += r.text.starts_with("socket-ul diagnosticării nucleului nu s-a deschis (Too many open files)");
    return n;
  };
  // Every descriptor taken but one: the restarted listener takes it, and its
  // lookup socket finds none. The test's other threads open and close
  // descriptors of their own meanwhile, so one may be freed (the lookup
  // socket opens) or the last taken (the listener does not open): the
  // restart is made again until its lookup socket found none.
  const auto restarts_until = std::chrono::steady_clock::now() + 30s;
  bool restarted_without_lookup = false;
  do {
    const std::size_t failures = lookup_failures();
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit tight = before;
    std::vector<int> fillers = {::open("/dev/null", O_RDONLY | O_CLOEXEC)};
    tight.rlim_cur = rlim_t(fillers.front() + 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    ASSERT_FALSE(fillers.empty());
    ::close(fillers.back());
    fillers.pop_back();
    // A port of the system's choosing: the old listener still holds its own.
    server::server_run(world.app, 0);
    for (int fd : fillers) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    restarted_without_lookup = lookup_failures() > failures && world.status().running;
  } while (!restarted_without_lookup && std::chrono::steady_clock::now() < restarts_until);
  ASSERT_TRUE(restarted_without_lookup);
  ASSERT_TRUE(world.status().running);
  const std::uint16_t port = world.status().port;
  // Its first accept may have failed as well (no descriptor for it): it
  // tries again after its pause, on the test's clock.
  const int first = client_socket(port);
  send_text(first, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const auto until = std::chrono::steady_clock::now() + 20s;
  pollfd answered{first, POLLIN, 0};
  while (::poll(&answered, 1, 20) == 0 && std::chrono::steady_clock::now() < until) clock.advance(runtime::kAcceptPause);
  std::string got;
  EXPECT_TRUE(read_until(first, "\r\n\r\n", got));
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
  ::close(first);
  fill_their_part(port, theirs, capture);
  EXPECT_TRUE(logged(capture, "socket-ul diagnosticării nucleului s-a deschis"));
  for (int fd : theirs) ::close(fd);
}

// Past their grace, the requests go by what they have received: one that
// has sent nothing of its next request goes first, then the body below the
// pace longest; a body that came at the pace since its first byte stays,
// however long since its last byte and whatever length it announced.
TEST_F(LocalServer, AFullServerClosesTheRequestMakingTheLeastProgress) {
  ASSERT_TRUE(kFormRoute);
  const std::uint16_t port = world.start();
  ASSERT_NE(port, 0);
  log::Capture capture;
  const std::vector<int> held = slow_forms(port, kServerConnectionsMax, 100);
  ASSERT_TRUE(testing::listener_ends_drained(port, held, 20s));
  // All but the first three send 48 of their 100 bytes at once: 3 s at the pace.
  for (std::size_t i = 3; i < held.size(); ++i) send_text(held[i], "a=1&a=1&a=1&a=1&a=1&a=1&a=1&a=1&a=1&a=1&a=1&a=1&");
  ASSERT_TRUE(testing::listener_ends_drained(port, std::vector<int>(held.begin() + 3, held.end()), 20s));
  clock.advance(runtime::kRoomGrace + 500ms);
  const auto slow_one = [&] { return slow_forms(port, 1, 100).front(); };
  const int silent = client_socket(port);  // sends nothing
  EXPECT_TRUE(closed_by_server(held[0])) << "nothing of its body";
  // Past the moment a client takes to send its first bytes.
  clock.advance(runtime::kRoomFirstBytes);
  const int probe = slow_one();
  EXPECT_TRUE(closed_by_server(silent)) << "sent nothing: before any request";
  const int next = slow_one();
  EXPECT_TRUE(closed_by_server(held[1]));
  char byte = 0;
  EXPECT_EQ(::recv(held[2], &byte, 1, MSG_DONTWAIT), -1) << "one closed for each new one";
  EXPECT_EQ(::recv(held[3], &byte, 1, MSG_DONTWAIT), -1) << "a body that moves stays";
  EXPECT_EQ(full_lines(capture).size(), 1u);
  for (int fd : {silent, probe, next}) ::close(fd);
  for (int fd : held) ::close(fd);
}

// One connection served on a loop of the test's own, with the times given.
class OneConnection {
 public:
  OneConnection(ConnectionTimes times, std::vector<Route> routes)
      : acceptor_(io_, {boost::asio::ip::make_address_v4("127.0.0.1"), 0}),
        router_(std::make_shared<const Router>(RouterState{}, std::move(routes))),
        times_(times) {
    accept();
    loop_ = std::thread([this] { io_.run(); });
  }
  ~OneConnection() {
    boost::asio::post(io_, [this] { acceptor_.close(); });
    io_.stop();
    loop_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket s) {
      if (ec) return;
      auto c = std::make_shared<HttpConnection>(boost::beast::tcp_stream(std::move(s)), times_);
      boost::asio::co_spawn(
          io_, [c, r = router_, st = stopping_]() -> boost::asio::awaitable<void> { co_await c->serve(r, st); },
          boost::asio::detached);
      accept();
    });
  }
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<const Router> router_;
  std::shared_ptr<const std::atomic<bool>> stopping_ = std::make_shared<const std::atomic<bool>>(false);
  ConnectionTimes times_;
  std::thread loop_;
};

// A body is read only where a route takes one, and within the body time;
// an answer goes out within the write time, or the connection is closed.
TEST(HttpConnectionTimes, BodiesAndAnswersHaveTheirDeadlines) {
  // The head time is long beside the client's 5 s of patience: only the
  // body and write times can end these connections first.
  const ConnectionTimes times{.head = 60s, .body = 300ms, .write = 300ms};
  const std::string big(64 * 1024, 'x');
  std::vector<Route> routes;
  routes.push_back({"/page", PageHandler([&big](const RouterState&, const HttpRequest&) -> boost::asio::awaitable<HttpResponse> {
                      co_return text_response(boost::beast::http::status::ok, big);
                    })});
  routes.push_back({"/form", FormHandler([](const RouterState&, FormRequest) -> boost::asio::awaitable<FormAnswer> {
                      co_return FormAnswer{text_response(boost::beast::http::status::ok, "form")};
                    })});
  OneConnection served(times, std::move(routes));
  const auto port = served.port();
  const std::string form_type = "Content-Type: application/x-www-form-urlencoded\r\n";

  // A request to a path that takes no body is refused before its body.
  struct NoBody {
    std::string head;
  };
  for (const NoBody& c : {NoBody{"GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 60000\r\n\r\n"},
                          NoBody{"GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"},
                          NoBody{"POST /page HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n"},
                          NoBody{"POST /none HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n"},
                          NoBody{"GET /form HTTP/1.1\r\nHost: 127.0.0.1\r\n" + form_type +
                                 "Content-Length: 60000\r\n\r\n"}}) {
    const int fd = client_socket(port);
    send_text(fd, c.head);
    std::string got;
    EXPECT_TRUE(read_until(fd, "this request takes no body", got)) << c.head << got;
    EXPECT_EQ(got.rfind("HTTP/1.1 413", 0), 0u) << got;
    EXPECT_TRUE(closed_by_server(fd)) << c.head;
    ::close(fd);
  }
  {  // a form's body that never comes
    const int fd = client_socket(port);
    send_text(fd, "POST /form HTTP/1.1\r\nHost: 127.0.0.1\r\n" + form_type + "Content-Length: 60000\r\n\r\nTo=");
    EXPECT_TRUE(closed_by_server(fd)) << "closed within the body time";
    ::close(fd);
  }
  {  // a form's body that comes is read and answered
    const int fd = client_socket(port);
    send_text(fd, "POST /form HTTP/1.1\r\nHost: 127.0.0.1\r\n" + form_type + "Content-Length: 4\r\n\r\nTo=1");
    std::string got;
    EXPECT_TRUE(read_until(fd, "\r\n\r\nform", got)) << got;
    ::close(fd);
  }
  {  // a client that asks and never reads: the answers fill the buffers
    std::string asks;
    for (int i = 0; i < 400; ++i) asks += "GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const int fd = testing::never_reading_client(port, asks);
    EXPECT_TRUE(testing::listener_end_closed(port, fd, 5s)) << "closed within the write time";
    ::close(fd);
  }
}

TEST(HttpConnectionReadTime, AStalledHeadIsCutOffAndEachRequestHasItsOwnDeadline) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  // Long beside the pauses between requests, so that a busy machine's late
  // wake-up of this client is not taken for silence.
  constexpr auto kReadTime = 1000ms;
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  auto router = std::make_shared<const Router>(RouterState{}, std::vector<Route>{});
  auto stopping = std::make_shared<const std::atomic<bool>>(false);
  std::function<void()> accept = [&] {
    acceptor.async_accept([&](boost::system::error_code ec, tcp::socket s) {
      if (ec) return;
      auto c = std::make_shared<HttpConnection>(boost::beast::tcp_stream(std::move(s)), kReadTime);
      asio::co_spawn(
          io, [c, router, stopping]() -> asio::awaitable<void> { co_await c->serve(router, stopping); },
          asio::detached);
      accept();
    });
  };
  accept();
  std::thread loop([&] { io.run(); });
  // A failed assertion returns early: the loop still ends and is joined.
  struct Joined {
    asio::io_context& io;
    std::thread& loop;
    ~Joined() {
      io.stop();
      if (loop.joinable()) loop.join();
    }
  } joined{io, loop};
  const std::string request = "GET /none HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

  {  // a head cut short
    // The server's time starts once it accepts, which may come before the
    // connect returns here: measured from before the connect.
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = client_socket(port);
    send_text(fd, "GET /none HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    EXPECT_TRUE(closed_by_server(fd));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, kReadTime);
    ::close(fd);
  }
  {  // requests for three read times, then silence
    const int fd = client_socket(port);
    const auto t0 = std::chrono::steady_clock::now();
    int answered = 0;
    auto last_answer = t0;
    while (std::chrono::steady_clock::now() - t0 < 3 * kReadTime) {
      send_text(fd, request);
      std::string got;
      ASSERT_TRUE(read_until(fd, "\r\n\r\nnot found", got)) << "request " << answered << ": " << got;
      EXPECT_EQ(got.rfind("HTTP/1.1 404", 0), 0u) << got;
      ++answered;
      last_answer = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(kReadTime / 10);
    }
    EXPECT_GE(answered, 6);
    EXPECT_TRUE(closed_by_server(fd));
    EXPECT_GE(std::chrono::steady_clock::now() - last_answer, kReadTime - 20ms);
    ::close(fd);
  }
  asio::post(io, [&] { acceptor.close(); });
}

TEST(RouteTable, RegistrationRefusesTakenPathsAndEmptyHandlers) {
  EXPECT_FALSE(server_route_register({"/health", PageHandler(health_answer)}));
  EXPECT_FALSE(server_route_register({"/local/voice", PageHandler(health_answer)}));
  EXPECT_FALSE(server_route_register({"/test/form", PageHandler(health_answer)}));
  EXPECT_FALSE(server_route_register({"/test/empty", FormHandler()}));
  EXPECT_FALSE(server_route_register({"/twilio/voice", PageHandler(health_answer)}));
  auto router = server_router_build(RouterState{});
  const std::vector<std::string> paths = router->paths();
  // The carrier's routes register when the core loads, before this program's.
  EXPECT_EQ(paths, (std::vector<std::string>{"/health", "/local/voice", "/local/monitor", "/twilio/voice",
                                             "/twilio/status", "/twilio/stream", "/test/form", "/test/held"}));
  // An upgrade route may take the paths below its own; nothing else does.
  const Route* below = router->find("/twilio/stream/abc");
  ASSERT_NE(below, nullptr);
  EXPECT_EQ(below->path, "/twilio/stream");
  for (const char* path : {"/twilio/stream/", "/twilio/streams", "/twilio/voice/x", "/health/x"}) {
    EXPECT_EQ(router->find(path), nullptr) << path;
  }
}

// An upgraded socket keeps a place only once its handler says so, within
// the share its listener lets upgrades keep (one that proved itself past
// it), and gives it up as it ends: closable at once, its share freed.
TEST(UpgradeSeats, KeptWithinTheShareAndGivenUpAtTheEnd) {
  runtime::ManualClock clock;
  auto share = std::make_shared<UpgradeShare>(1);
  runtime::ConnectionProgress first(clock), second(clock), proven(clock);
  const auto seat = [&](runtime::ConnectionProgress& p) {
    p.wait_request();
    p.got_bytes(10);
    p.work();
    auto st = std::make_shared<UpgradeSeat::State>();
    st->progress = &p;
    st->share = share;
    return std::pair{UpgradeSeat(st), st};
  };
  auto [a, a_state] = seat(first);
  auto [b, b_state] = seat(second);
  auto [c, c_state] = seat(proven);
  EXPECT_EQ(first.phase(), runtime::ConnectionProgress::Phase::working) << "handled, not kept, until placed";
  ASSERT_TRUE(a.keep());
  EXPECT_FALSE(b.keep()) << "the share is taken";
  EXPECT_EQ(second.phase(), runtime::ConnectionProgress::Phase::working);
  EXPECT_TRUE(c.keep(true)) << "proved itself: past the share";
  EXPECT_EQ(share->kept.load(), 2u);
  bool reset = false;
  a.on_room_close([&] { reset = true; });
  a.end();
  EXPECT_EQ(first.phase(), runtime::ConnectionProgress::Phase::ending);
  const std::vector<const runtime::ConnectionProgress*> held = {&first, &second, &proven};
  EXPECT_EQ(runtime::room_choose(held, clock.now()).victim, std::optional<std::size_t>(0));
  ASSERT_TRUE(first.take_for_room());
  UpgradeSeat::room_close(*a_state);
  EXPECT_TRUE(reset);
  EXPECT_EQ(share->kept.load(), 1u);
  EXPECT_FALSE(b.keep()) << "the proved one counts too";
  UpgradeSeat::release(*c_state);  // its connection ended
  EXPECT_TRUE(b.keep()) << "a place freed";
  UpgradeSeat::release(*b_state);
  EXPECT_EQ(share->kept.load(), 0u);
  EXPECT_TRUE(b.keep()) << "past the connection's end: nothing to do";
  EXPECT_EQ(share->kept.load(), 0u);
}

}  // namespace
}  // namespace corvane::server

namespace corvane::server {
namespace {

// A signed request accepted once vouches; the same signature again (however
// its body was spelled: its signer signed one text) does not, until it has
// not been seen for kVouchFreshFor; and only so many connections are
// vouched for at once.
TEST(VouchShares, OnlyANewRequestVouchesAndOnlySoManyAtOnce) {
  runtime::ManualClock clock;
  VouchShare share(2, clock);
  const std::string signed_as = "https://tun.example/twilio/status\nL8hPq1YzE2sC5nP3Vb0aB9rT4xU=";
  const std::string other_url = "https://tun.example:443/twilio/status\nL8hPq1YzE2sC5nP3Vb0aB9rT4xU=";
  const std::string next = "https://tun.example/twilio/status\nQ1wErTy2uIoP3aSdFg4hJkL5zXc=";
  EXPECT_NE(VouchShare::key_of(signed_as), VouchShare::key_of(other_url));
  EXPECT_TRUE(share.first_seen(VouchShare::key_of(signed_as)));
  EXPECT_FALSE(share.first_seen(VouchShare::key_of(signed_as)));
  EXPECT_TRUE(share.first_seen(VouchShare::key_of(next)));
  // Sent again and again, it stays a replay.
  clock.advance(kVouchFreshFor - std::chrono::seconds(1));
  EXPECT_FALSE(share.first_seen(VouchShare::key_of(signed_as)));
  clock.advance(kVouchFreshFor);
  EXPECT_TRUE(share.first_seen(VouchShare::key_of(signed_as)));
  EXPECT_TRUE(share.take());
  EXPECT_TRUE(share.take());
  EXPECT_FALSE(share.take());
  share.give_back();
  EXPECT_TRUE(share.take());
  EXPECT_EQ(share.vouched(), 2u);
}

// One request replayed more often than the share remembers requests keeps
// one place among them: what was seen before it is still a replay.
TEST(VouchShares, AFloodOfOneReplayForgetsNoOtherRequest) {
  runtime::ManualClock clock;
  VouchShare share(2, clock);
  const std::string earlier = "https://tun.example/twilio/status\nL8hPq1YzE2sC5nP3Vb0aB9rT4xU=";
  const std::string replayed = "https://tun.example/twilio/status\nQ1wErTy2uIoP3aSdFg4hJkL5zXc=";
  EXPECT_TRUE(share.first_seen(VouchShare::key_of(earlier)));
  for (std::size_t i = 0; i <= kVouchRemembered; ++i) share.first_seen(VouchShare::key_of(replayed));
  EXPECT_FALSE(share.first_seen(VouchShare::key_of(earlier)));
}

}  // namespace
}  // namespace corvane::server
