// Browser-mode shell over real loopback sockets: who may connect, the
// command and event bridge, assets and recordings.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "common/keyed_mac.hpp"
#include "common/never_reading_client.hpp"
#include "common/other_account_sockets.hpp"
#include "common/temp_dir.hpp"
#include "platform/browser/browser_shell.hpp"
#include "runtime/descriptor_room.hpp"
#include "runtime/listener_room.hpp"

namespace corvane::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
namespace fs = std::filesystem;

using testing::hmac_sha256_hex;

struct TempDir : testing::TempFolder {
  TempDir() : TempFolder("corvane-browser") {}
};

class BrowserShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path / "recordings");
    std::ofstream(dir.path / "recordings" / "call.wav", std::ios::binary) << "0123456789abcdefghij";
    std::ofstream(dir.path / "secret.txt") << "outside";
    fs::create_symlink(dir.path / "secret.txt", dir.path / "recordings" / "escape.wav");
    BrowserShellOptions o;
    o.recordings_dir = dir.path / "recordings";
    o.clock = &clock;
    // Frames read here are the ones a test asks for; the heartbeat has a
    // test of its own.
    o.heartbeat = std::chrono::hours(1);
    auto s = BrowserShell::start(o);
    ASSERT_TRUE(s) << s.error().text();
    shell = std::move(s.value());
    host = "127.0.0.1:" + std::to_string(shell->port());
  }

  http::response<http::string_body> get(const std::string& target, const std::string& host_header,
                                         std::optional<std::string> range = {}) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), shell->port()));
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, host_header);
    if (range) req.set(http::field::range, *range);
    http::write(stream, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(stream, buf, res);
    return res;
  }

  // The status of a WebSocket upgrade attempt (101 on success).
  int upgrade_status(const std::string& target, const std::string& host_header, const std::string& origin) {
    asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws(ioc);
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), shell->port()));
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
      r.set(http::field::origin, origin);
    }));
    websocket::response_type res;
    beast::error_code ec;
    ws.handshake(res, host_header, target, ec);
    return static_cast<int>(res.result_int());
  }

  // The page's socket, upgraded with the token, host and origin.
  void open_ipc(websocket::stream<beast::tcp_stream>& ws) {
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), shell->port()));
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
      r.set(http::field::origin, origin());
    }));
    ws.handshake(host, ipc_target());
  }

  std::string ipc_target() const { return "/ipc?t=" + shell->token(); }
  std::string origin() const { return "http://" + host; }

  TempDir dir;
  runtime::ManualClock clock;  // what a full bridge judges its connections by
  std::unique_ptr<BrowserShell> shell;
  std::string host;
};

TEST_F(BrowserShellTest, AddressCarriesTheTokenInTheFragment) {
  EXPECT_EQ(shell->token().size(), 64u);
  EXPECT_EQ(shell->address(), "http://" + host + "/#t=" + shell->token());
  auto other = BrowserShell::start({});
  ASSERT_TRUE(other);
  EXPECT_NE(other.value()->token(), shell->token());
}

TEST_F(BrowserShellTest, UpgradeNeedsTokenHostAndOrigin) {
  struct Case { std::string target, host, origin; int status; };
  const Case cases[] = {
      {ipc_target(), host, origin(), 101},
      {"/ipc", host, origin(), 401},
      {"/ipc?t=" + std::string(64, '0'), host, origin(), 401},
      {ipc_target(), host, "http://evil.example", 403},
      {ipc_target(), host, "http://localhost:" + std::to_string(shell->port()), 403},
      {ipc_target(), "localhost:" + std::to_string(shell->port()), origin(), 403},
      {ipc_target(), "attacker.example", origin(), 403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upgrade_status(c.target, c.host, c.origin), c.status) << c.target << " " << c.host << " " << c.origin;
  }
}

// Connections held open between requests hold their places, as requests
// do: new ones come in over the cap up to twice it, then wait their turn;
// a whole request behind them (the page's) is answered at once, before the
// room has turned anything over, its bytes a moment late included; once the first has waited its most, a
// place turns over at once, as the server's does: an idle one goes, the
// oldest first, and a newcomer given a place that sends nothing goes in
// its turn; the page's socket, proved by its token, stays.
TEST_F(BrowserShellTest, AFullBridgeTurnsItsOldestIdleConnectionOverAtOnce) {
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ipc(ioc);
  open_ipc(ipc);
  std::vector<std::unique_ptr<tcp::socket>> held;
  const auto connect = [&] {
    held.push_back(std::make_unique<tcp::socket>(ioc));
    held.back()->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), shell->port()));
  };
  // Each asks once and keeps its connection, waiting (in this order) for
  // a next request: with the socket, twice the cap.
  for (std::size_t i = 0; i < 2 * kBridgeConnectionsMax - 1; ++i) {
    connect();
    asio::write(*held.back(), asio::buffer("GET /__corvane/session?c=" + std::string(64, 'a') +
                                           " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(*held.back(), buffer, res);
    ASSERT_EQ(res.result(), http::status::no_content) << i;
  }
  for (std::size_t i = 0; i < 5; ++i) connect();
  const auto closed = [&](std::size_t i, std::chrono::steady_clock::duration within) {
    return testing::listener_end_closed(shell->port(), held[i]->native_handle(), within);
  };
  // The five after them wait; the page's request behind them is answered
  // with no time passing on the test's clock, whether its bytes came before
  // its accept or a moment after.
  auto page = std::async(std::launch::async, [&] { return get("/", host); });
  ASSERT_EQ(page.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto answered = page.get();
  EXPECT_EQ(answered.result(), http::status::ok);
  EXPECT_FALSE(answered.keep_alive()) << "answered over the room's places, its connection ends";
  // The answer that comes on `socket`, read within 20 s of real time.
  const auto answer_on = [](tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    stream.expires_after(std::chrono::seconds(20));
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    beast::error_code ec;
    http::read(stream, buffer, res, ec);
    EXPECT_FALSE(ec) << ec.message();
    return res.result();
  };
  {  // its bytes sent once the listener has taken it
    tcp::socket late(ioc);
    late.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), shell->port()));
    ASSERT_TRUE(testing::listener_took_all(shell->port(), std::chrono::seconds(20)));
    asio::write(late, asio::buffer("GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(answer_on(std::move(late)), http::status::ok) << "its bytes came after its accept";
  }
  {  // its head's end sent once the listener has looked at its start: it is looked at once more a moment later
    tcp::socket split(ioc);
    split.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), shell->port()));
    const std::uint64_t armed = clock.armed_total();
    asio::write(split, asio::buffer("GET / HTTP/1.1\r\nHost: " + host + "\r\n"));
    ASSERT_TRUE(clock.wait_armed_for(clock.now() + runtime::kRoomWholeLookAgain, armed)) << "its start looked at";
    asio::write(split, asio::buffer(std::string("Connection: close\r\n\r\n")));
    clock.advance(runtime::kRoomWholeLookAgain);
    EXPECT_EQ(answer_on(std::move(split)), http::status::ok) << "its head's end came a moment after its start";
  }
  EXPECT_FALSE(closed(0, std::chrono::seconds(0))) << "nothing turned over for the page";
  // The first having waited its most, places turn over at once (time
  // passing on the test's clock, bounded by real time): the oldest idle one
  // goes for the first, and each newcomer given a place that sends nothing
  // goes for the next one waiting (the last has none behind it). (The other
  // idle ones are not looked at: on a slow machine the test outlasts their
  // own time to send a next request.)
  const auto all_closed = [&] {
    if (!closed(0, std::chrono::seconds(0))) return false;
    for (std::size_t i = 2 * kBridgeConnectionsMax - 1; i + 1 < held.size(); ++i) {
      if (!closed(i, std::chrono::seconds(0))) return false;
    }
    return true;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!all_closed() && std::chrono::steady_clock::now() < until) {
    clock.advance(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(closed(0, std::chrono::seconds(0))) << "the oldest idle one";
  for (std::size_t i = 2 * kBridgeConnectionsMax - 1; i + 1 < held.size(); ++i) {
    EXPECT_TRUE(closed(i, std::chrono::seconds(0))) << "a newcomer that sent nothing, given its place: " << i;
  }
  ipc.text(true);
  ipc.write(asio::buffer(std::string(R"({"id":1,"cmd":"x","args":{}})")));
  beast::flat_buffer answer;
  ipc.read(answer);
  EXPECT_NE(beast::buffers_to_string(answer.data()).find(R"("id":1)"), std::string::npos);
}

// With the room held by heads still coming and as many waiting as may,
// none of its places can turn over at once: newcomers wait over the queue
// as the descriptors left allow; past those the next is held and no more
// are taken from the listen queue, where the system keeps them, rather
// than closed unanswered; once the heads are past their time, places
// turn over and those left in the listen queue are taken in turn, as the
// server's are.
TEST_F(BrowserShellTest, AFullQueueLeavesNewcomersInTheListenQueueRatherThanCloseThem) {
  asio::io_context ioc;
  std::vector<std::unique_ptr<tcp::socket>> sockets;
  const auto connect = [&](std::string_view sends) {
    sockets.push_back(std::make_unique<tcp::socket>(ioc));
    sockets.back()->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), shell->port()));
    if (!sends.empty()) asio::write(*sockets.back(), asio::buffer(sends));
  };
  const std::string begun = "GET / HTTP/1.1\r\nHost: " + host + "\r\n";
  // Twice the cap, each a head just begun; then as many as may wait, silent.
  for (std::size_t i = 0; i < 2 * kBridgeConnectionsMax; ++i) connect(begun);
  const std::vector<int> in_room = [&] {
    std::vector<int> fds;
    for (const auto& s : sockets) fds.push_back(s->native_handle());
    return fds;
  }();
  ASSERT_TRUE(testing::listener_ends_drained(shell->port(), in_room, std::chrono::seconds(20)));
  const std::size_t may_wait = runtime::descriptors_waiting_share(runtime::descriptors_allowed(), 16, kBridgeWaiting);
  for (std::size_t i = 0; i < may_wait; ++i) connect("");
  ASSERT_TRUE(testing::listener_took_all(shell->port(), std::chrono::seconds(20)));
  // As many again over the queue, the descriptors allowing (they do not
  // when this process is near its limit: how many then is only near what
  // the listener finds).
  if (runtime::descriptors_over_queue(may_wait) < may_wait) GTEST_SKIP() << "needs descriptors for a queue over the queue";
  for (std::size_t i = 0; i < may_wait; ++i) connect("");
  ASSERT_TRUE(testing::listener_took_all(shell->port(), std::chrono::seconds(20)));
  const std::size_t past_from = sockets.size();
  for (std::size_t i = 0; i < 3; ++i) connect(begun);
  EXPECT_TRUE(testing::listener_queue_holds(shell->port(), 2, std::chrono::seconds(20)))
      << "one taken and held, the rest left";
  for (std::size_t i = past_from; i < sockets.size(); ++i) {
    EXPECT_FALSE(testing::listener_end_closed(shell->port(), sockets[i]->native_handle(), std::chrono::seconds(0)))
        << "none closed unanswered: " << i;
  }
  // Time passing on the test's clock (bounded by real time), places turn
  // over and the listener takes what it left.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!testing::listener_took_all(shell->port(), std::chrono::seconds(0)) &&
         std::chrono::steady_clock::now() < until) {
    clock.advance(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(testing::listener_took_all(shell->port(), std::chrono::seconds(0)));
}

using testing::listener_end_closed;
using testing::never_reading_client;

// Waits (bounded) until the first bytes of an answer have come to `fd`: the
// bridge is writing it, and with 8 MiB of it the buffers fill before its end.
bool answer_begun(int fd) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A script of 8 MiB, served uncompressed: one answer fills the buffers of a
// client that does not read.
const std::string kBigScript(8 << 20, 'x');
const UiAsset kBigAssets[] = {{"/index.html", "text/html; charset=utf-8", "<!doctype html><p>page</p>"},
                              {"/big.js", "text/javascript", kBigScript}};

std::string asks_for(const std::string& host, std::string_view target, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  return out;
}

// Only an upload takes a body: a request to any other path that announces
// one is answered 413 before a byte of it is read, and the connection ends.
TEST_F(BrowserShellTest, ABodyOutsideAnUploadIsRefusedBeforeItIsRead) {
  for (const std::string head : {"GET / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 60000\r\n\r\n",
                                 "POST / HTTP/1.1\r\nHost: " + host + "\r\nTransfer-Encoding: chunked\r\n\r\n",
                                 "GET " + ipc_target() + " HTTP/1.1\r\nHost: " + host +
                                     "\r\nContent-Length: 60000\r\n\r\n"}) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), shell->port()));
    asio::write(stream, asio::buffer(head));
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    stream.expires_after(std::chrono::seconds(20));
    http::read(stream, buf, res);
    EXPECT_EQ(res.result(), http::status::payload_too_large) << head;
    EXPECT_EQ(res.body(), "this request takes no body");
    beast::error_code ec;
    http::read(stream, buf, res, ec);
    EXPECT_EQ(ec, http::error::end_of_stream) << head;
  }
}

// A client that asks and never reads is closed once an answer has waited
// the write time.
TEST(BrowserShellWrites, AClientThatNeverReadsIsClosedWithinTheWriteTime) {
  BrowserShellOptions o;
  o.assets = kBigAssets;
  o.write_time = std::chrono::milliseconds(300);
  auto started = BrowserShell::start(o);
  ASSERT_TRUE(started) << started.error().text();
  const auto shell = std::move(started).value();
  const std::string host = "127.0.0.1:" + std::to_string(shell->port());
  const int fd = never_reading_client(shell->port(), asks_for(host, "/big.js", 2));
  // Well before the 30 s a request's head has.
  EXPECT_TRUE(listener_end_closed(shell->port(), fd, std::chrono::seconds(10)));
  ::close(fd);
}

// What a reader of /big.js got, reading `piece` bytes at a time at `rate`
// bytes a second (a receive buffer of two pieces when `small_window`):
// the body's bytes, whether it came whole, and how long it took to end.
struct PacedRead {
  std::size_t got = 0;
  bool whole = false;
  std::chrono::duration<double> took{};
};
PacedRead paced_read(std::uint16_t port, std::size_t piece, double rate, bool small_window) {
  PacedRead out;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (small_window) {
    const int window = static_cast<int>(2 * piece);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  }
  timeval wait{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (!testing::loopback_connect(fd, port)) {
    ::close(fd);
    return out;
  }
  const std::string ask = "GET /big.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
  const auto began = std::chrono::steady_clock::now();
  std::string head;
  std::size_t bytes = 0;
  std::vector<char> buf(piece);
  for (;;) {
    // Paced by what it took so far: a slow turn of the machine is made up.
    std::this_thread::sleep_until(began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(static_cast<double>(bytes) / rate)));
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;  // the end, a reset, or 20 s with nothing
    bytes += static_cast<std::size_t>(n);
    if (head.size() < 4096 && head.find("\r\n\r\n") == std::string::npos) head.append(buf.data(), std::size_t(n));
  }
  out.took = std::chrono::steady_clock::now() - began;
  ::close(fd);
  const auto end = head.find("\r\n\r\n");
  if (end == std::string::npos) return out;
  out.got = bytes - (end + 4);
  out.whole = out.got == kBigScript.size();
  return out;
}

// A long answer may take its write time and its length at the floor rate
// on the whole: a reader well above the rate gets it whole, though it takes
// longer than the write time; one that takes a small piece every quarter
// second (never still for a write time) is cut off once that time is up,
// most of it unread.
TEST(BrowserShellWrites, ALongAnswerEndsByItsLengthAtTheFloorRate) {
  BrowserShellOptions o;
  o.assets = kBigAssets;
  o.write_time = std::chrono::seconds(1);
  o.answer_floor_rate = 1 << 20;  // 8 MiB: 1 s and 8 s
  auto started = BrowserShell::start(o);
  ASSERT_TRUE(started) << started.error().text();
  const auto shell = std::move(started).value();
  const PacedRead steady = paced_read(shell->port(), 64 << 10, 4 << 20, false);
  EXPECT_TRUE(steady.whole) << steady.got << " bytes in " << steady.took.count() << " s";
  EXPECT_GT(steady.took.count(), 1.0);
  const PacedRead trickle = paced_read(shell->port(), 4 << 10, 16 << 10, true);
  EXPECT_FALSE(trickle.whole);
  EXPECT_LT(trickle.got, kBigScript.size() / 2) << trickle.got;
  EXPECT_GT(trickle.took.count(), 8.0) << "cut off by its write time, not by its whole time";
  EXPECT_LT(trickle.took.count(), 20.0) << trickle.got;
}

// A bridge serving the 8 MiB script, judging its connections by `clock`,
// with a write time longer than any test (null when it did not start).
std::unique_ptr<BrowserShell> big_script_shell(runtime::Clock& clock) {
  BrowserShellOptions o;
  o.assets = kBigAssets;
  o.write_time = std::chrono::seconds(120);
  o.clock = &clock;
  auto started = BrowserShell::start(o);
  EXPECT_TRUE(started) << started.error().text();
  return started ? std::move(started).value() : nullptr;
}

// The status of the page asked on a new connection (unknown when none
// came), from `from`: 127.0.0.1, or its IPv4-mapped IPv6 form, as a
// dual-stack client connects.
http::status page_status(BrowserShell& shell, std::string_view from = "127.0.0.1") {
  const std::string host = "127.0.0.1:" + std::to_string(shell.port());
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address(from), shell.port()));
  stream.expires_after(std::chrono::seconds(20));
  http::request<http::empty_body> req{http::verb::get, "/", 11};
  req.set(http::field::host, host);
  http::write(stream, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  beast::error_code ec;
  http::read(stream, buf, res, ec);
  return ec ? http::status::unknown : res.result();
}

// Whether a new /ipc socket opens on `ipc`, with the token, host and origin.
bool ipc_opens(BrowserShell& shell, websocket::stream<beast::tcp_stream>& ipc) {
  const std::string host = "127.0.0.1:" + std::to_string(shell.port());
  beast::get_lowest_layer(ipc).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), shell.port()));
  beast::get_lowest_layer(ipc).expires_after(std::chrono::seconds(20));
  ipc.set_option(websocket::stream_base::decorator(
      [&](websocket::request_type& r) { r.set(http::field::origin, "http://" + host); }));
  beast::error_code ec;
  ipc.handshake(host, "/ipc?t=" + shell.token(), ec);
  return !ec;
}

// Clients that ask and never read hold every place of the bridge (each
// would be cut off after the write time): while their answers are young
// the page and its socket are let in over the cap; once the answers have
// stalled for their time, the oldest of them is closed for each new
// connection.
TEST(BrowserShellWrites, ThePageAndItsSocketGetInWhileNeverReadingClientsHoldEveryPlace) {
  runtime::ManualClock clock;
  const auto shell = big_script_shell(clock);
  ASSERT_TRUE(shell);
  const std::string host = "127.0.0.1:" + std::to_string(shell->port());
  std::vector<int> held;
  for (std::size_t i = 0; i < kBridgeConnectionsMax; ++i) {
    held.push_back(never_reading_client(shell->port(), asks_for(host, "/big.js", 2)));
  }
  for (int fd : held) ASSERT_TRUE(answer_begun(fd));
  const auto page = [&] { return page_status(*shell); };
  EXPECT_EQ(page(), http::status::ok);
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ipc(ioc);
  ASSERT_TRUE(ipc_opens(*shell, ipc));
  EXPECT_FALSE(listener_end_closed(shell->port(), held.front(), std::chrono::milliseconds(0))) << "young: it stays";
  clock.advance(runtime::kRoomGrace);
  EXPECT_EQ(page(), http::status::ok);
  EXPECT_TRUE(listener_end_closed(shell->port(), held.front(), std::chrono::seconds(10))) << "the oldest made room";
  EXPECT_FALSE(listener_end_closed(shell->port(), held.back(), std::chrono::milliseconds(0))) << "the newest stays";
  for (int fd : held) ::close(fd);
}

// Another account's connections share kBridgeOthersPlaces places of their
// own: with those held by answers within their grace, its next one is
// closed at once, while the page and its socket get in as before and none
// of theirs is closed for them.
TEST(BrowserShellRooms, AnotherAccountsConnectionsShareAPartOfTheirOwn) {
  std::vector<int> theirs = testing::other_account_sockets(kBridgeOthersPlaces + 1);
  if (theirs.empty()) GTEST_SKIP() << "needs root, to make sockets as another user";
  runtime::ManualClock clock;
  const auto shell = big_script_shell(clock);
  ASSERT_TRUE(shell);
  const std::string host = "127.0.0.1:" + std::to_string(shell->port());
  const std::vector<int> holding(theirs.begin(), theirs.end() - 1);
  for (int fd : holding) never_reading_client(shell->port(), asks_for(host, "/big.js", 2), fd);
  for (int fd : holding) ASSERT_TRUE(answer_begun(fd));
  never_reading_client(shell->port(), asks_for(host, "/big.js", 1), theirs.back());
  EXPECT_TRUE(listener_end_closed(shell->port(), theirs.back(), std::chrono::seconds(10))) << "their part is full";
  for (std::size_t i = 0; i < kBridgeConnectionsMax; ++i) EXPECT_EQ(page_status(*shell), http::status::ok) << i;
  // A dual-stack client of the owner's (an IPv6 socket, as a JVM makes) is
  // the owner's too.
  EXPECT_EQ(page_status(*shell, "::ffff:127.0.0.1"), http::status::ok);
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ipc(ioc);
  EXPECT_TRUE(ipc_opens(*shell, ipc));
  for (int fd : holding) {
    EXPECT_FALSE(listener_end_closed(shell->port(), fd, std::chrono::milliseconds(0))) << "theirs stay";
  }
  for (int fd : theirs) ::close(fd);
}

// A stored Brotli file goes out as stored to a client that takes it, and
// decompressed to one that does not.
TEST(BrowserShellFiles, AStoredBrotliFileGoesOutAsStoredWhereItIsTaken) {
  const auto stored = ui_assets();
  const UiAsset* script = nullptr;
  for (const auto& a : stored) {
    if (a.compressed && a.content_type == "text/javascript") script = &a;
  }
  ASSERT_TRUE(script);
  auto started = BrowserShell::start({});
  ASSERT_TRUE(started) << started.error().text();
  const auto shell = std::move(started).value();
  const std::string host = "127.0.0.1:" + std::to_string(shell->port());
  const auto fetch = [&](std::optional<std::string> accept) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), shell->port()));
    stream.expires_after(std::chrono::seconds(20));
    http::request<http::empty_body> req{http::verb::get, std::string(script->path), 11};
    req.set(http::field::host, host);
    if (accept) req.set(http::field::accept_encoding, *accept);
    http::write(stream, req);
    beast::flat_buffer buf;
    http::response_parser<http::string_body> res;
    res.body_limit(64 << 20);
    http::read(stream, buf, res);
    return res.release();
  };
  const auto plain = ui_asset_body(*script);
  ASSERT_TRUE(plain);
  struct Case {
    std::optional<std::string> accept;
    bool brotli;
  };
  const Case cases[] = {{"gzip, deflate, br, zstd", true}, {"BR;q=0.5", true},  {"*", true},
                        {"gzip, br;q=0", false},           {"br;q=0.0, *", false}, {"gzip", false},
                        {std::nullopt, false}};
  for (const auto& c : cases) {
    const auto res = fetch(c.accept);
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(res[http::field::content_encoding], c.brotli ? "br" : "") << c.accept.value_or("-");
    EXPECT_EQ(res.body(), c.brotli ? std::string(script->bytes) : plain.value()) << c.accept.value_or("-");
  }
}

TEST_F(BrowserShellTest, CommandsAnswerAndEventsArrive) {
  shell->set_command_handler([](CommandCall call) {
    if (call.name == "settings_get") {
      // answered from another thread, as command tasks do
      std::thread([reply = call.reply] { reply(std::string(R"({"language":"ro"})")); }).detach();
    } else {
      call.reply(app_error_new("not_found", "Command " + call.name + " not found"));
    }
  });
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws(ioc);
  open_ipc(ws);
  auto roundtrip = [&](const std::string& text) {
    ws.write(asio::buffer(text));
    beast::flat_buffer buf;
    ws.read(buf);
    return beast::buffers_to_string(buf.data());
  };
  EXPECT_EQ(roundtrip(R"({"id":1,"cmd":"settings_get","args":{}})"), R"({"id":1,"result":{"language":"ro"}})");
  EXPECT_EQ(roundtrip(R"({"id":"x","cmd":"nope"})"),
            R"({"error":{"code":"not_found","message":"Command nope not found"},"id":"x"})");
  auto bad = roundtrip("not json");
  EXPECT_NE(bad.find(R"("error":{"code":"invalid_input")"), std::string::npos) << bad;

  ASSERT_TRUE(shell->emit_event("data:changed", R"({"entity":"settings","id":null})"));
  beast::flat_buffer buf;
  ws.read(buf);
  EXPECT_EQ(beast::buffers_to_string(buf.data()),
            R"({"event":"data:changed","payload":{"entity":"settings","id":null}})");
}

// A command still running when the bridge goes (the program quitting) may
// answer afterwards, from its own thread: the answer has nowhere to go and
// is dropped, never posted to the bridge's ended io_context.
TEST_F(BrowserShellTest, ACommandAnsweredAfterTheBridgeStoppedIsDropped) {
  std::promise<std::function<void(Result<std::string>)>> held;
  shell->set_command_handler([&](CommandCall call) { held.set_value(call.reply); });
  {
    asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws(ioc);
    open_ipc(ws);
    ws.write(asio::buffer(std::string(R"({"id":1,"cmd":"slow","args":{}})")));
    auto reply = held.get_future().get();
    shell.reset();
    reply(std::string("true"));
  }
}

// Events sent close together leave in one frame, as an array, in order;
// a reply goes after the events emitted before it.
TEST_F(BrowserShellTest, EventsCloseTogetherShareAFrame) {
  shell->set_command_handler([](CommandCall call) { call.reply(std::string("true")); });
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws(ioc);
  open_ipc(ws);
  // The socket is registered once the upgrade is through: a first
  // command's answer says so.
  ws.write(asio::buffer(std::string(R"({"id":0,"cmd":"x","args":{}})")));
  beast::flat_buffer first;
  ws.read(first);
  constexpr int kEvents = 200;
  for (int i = 0; i < kEvents; ++i) {
    ASSERT_TRUE(shell->emit_event("call:level", R"({"n":)" + std::to_string(i) + "}"));
  }
  ws.write(asio::buffer(std::string(R"({"id":1,"cmd":"x","args":{}})")));
  std::vector<std::string> frames;
  for (;;) {
    beast::flat_buffer buf;
    ws.read(buf);
    frames.push_back(beast::buffers_to_string(buf.data()));
    if (frames.back() == R"({"id":1,"result":true})") break;
  }
  std::string events;
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    const std::string& f = frames[i];
    if (f.front() == '[') {
      EXPECT_EQ(f.back(), ']') << f;
      events += f.substr(1, f.size() - 2) + ",";
    } else {
      events += f + ",";
    }
  }
  std::string expected;
  for (int i = 0; i < kEvents; ++i) expected += R"({"event":"call:level","payload":{"n":)" + std::to_string(i) + "}},";
  EXPECT_EQ(events, expected);
  EXPECT_LT(frames.size(), std::size_t{kEvents / 2});
  EXPECT_EQ(frames.front().front(), '{') << "the first event after a quiet moment leaves at once, alone";
}

// An open page hears from the program every heartbeat while nothing else
// is said, so that its silence tells a program that hangs.
TEST(BrowserShellHeartbeat, AnOpenPageHearsFromTheProgramEveryBeat) {
  BrowserShellOptions o;
  o.heartbeat = std::chrono::milliseconds(100);
  auto started = BrowserShell::start(o);
  ASSERT_TRUE(started) << started.error().text();
  const auto shell = std::move(started).value();
  const std::string host = "127.0.0.1:" + std::to_string(shell->port());
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws(ioc);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), shell->port()));
  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
    r.set(http::field::origin, "http://" + host);
  }));
  ws.handshake(host, "/ipc?t=" + shell->token());
  for (int i = 0; i < 3; ++i) {
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(20));
    beast::flat_buffer buf;
    ws.read(buf);
    EXPECT_EQ(beast::buffers_to_string(buf.data()), R"({"event":"bridge:alive","payload":null})");
  }
}

// A large answer (the knowledge tree runs to megabytes) leaves as one frame:
// the frame header read off the socket carries the whole reply's length.
TEST_F(BrowserShellTest, ALargeAnswerIsOneFrame) {
  const std::string big = "\"" + std::string(200'000, 'x') + "\"";
  shell->set_command_handler([&](CommandCall call) { call.reply(big); });
  const std::string reply = R"({"id":1,"result":)" + big + "}";
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws(ioc);
  open_ipc(ws);
  ws.write(asio::buffer(std::string(R"({"id":1,"cmd":"big","args":{}})")));
  auto& socket = beast::get_lowest_layer(ws).socket();
  unsigned char head[10];
  asio::read(socket, asio::buffer(head));
  EXPECT_EQ(head[0], 0x81);  // the final frame of a text message
  ASSERT_EQ(head[1], 127);   // unmasked, 64-bit length
  std::uint64_t length = 0;
  for (int i = 2; i < 10; ++i) length = (length << 8) | head[i];
  EXPECT_EQ(length, reply.size());
  std::string body(reply.size(), '\0');
  asio::read(socket, asio::buffer(body));
  EXPECT_EQ(body, reply);
}

TEST_F(BrowserShellTest, PagesCarryThePolicyAndTheBridge) {
  auto res = get("/", host);
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_FALSE(res["Content-Security-Policy"].empty());
  EXPECT_NE(res.body().find("/__corvane/bridge.js"), std::string::npos);
  EXPECT_EQ(get("/__corvane/bridge.js", host).result_int(), 200);
  EXPECT_EQ(get("/", "evil.example:80").result_int(), 403);
}

// Before a page sends its key here (another program may hold the port once
// this one stops), the listener proves it knows the key: a fresh challenge
// is answered with its HMAC-SHA256 under the key, and nothing else; the key
// itself never leaves, and a stranger's page is refused.
TEST_F(BrowserShellTest, TheListenerProvesItKnowsThePagesKeyWithoutBeingSentIt) {
  for (const std::string challenge : {std::string(64, 'a'), "0123456789abcdef" + std::string(112, '7')}) {
    const auto res = get("/__corvane/session?c=" + challenge, host);
    EXPECT_EQ(res.result_int(), 204) << challenge;
    EXPECT_EQ(res["X-Corvane-Session"], "proof");
    EXPECT_EQ(res["X-Corvane-Proof"], hmac_sha256_hex(shell->token(), challenge)) << challenge;
    EXPECT_TRUE(res.body().empty());
  }
  // Another challenge, another proof: an earlier answer proves nothing.
  EXPECT_NE(get("/__corvane/session?c=" + std::string(64, 'b'), host)["X-Corvane-Proof"],
            get("/__corvane/session?c=" + std::string(64, 'a'), host)["X-Corvane-Proof"]);
  struct Case { std::string target; const char* why; };
  const Case refused[] = {
      {"/__corvane/session", "no challenge"},
      {"/__corvane/session?c=" + std::string(62, 'a'), "too short to be fresh"},
      {"/__corvane/session?c=" + std::string(130, 'a'), "too long"},
      {"/__corvane/session?c=" + std::string(63, 'a'), "half a byte"},
      {"/__corvane/session?c=" + std::string(64, 'A'), "not lowercase hexadecimal"},
      {"/__corvane/session?t=" + shell->token(), "the key asked for, as an old page did"},
  };
  for (const auto& c : refused) {
    const auto res = get(c.target, host);
    EXPECT_EQ(res.result_int(), 400) << c.why;
    EXPECT_TRUE(res["X-Corvane-Proof"].empty()) << c.why;
    EXPECT_EQ(res.body().find(shell->token()), std::string::npos) << c.why;
  }
  EXPECT_EQ(get("/__corvane/session?c=" + std::string(64, 'a'), "evil.example:80").result_int(), 403);
  // A stranger's page, by its Origin, gets no proof.
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), shell->port()));
  http::request<http::empty_body> req{http::verb::get, "/__corvane/session?c=" + std::string(64, 'a'), 11};
  req.set(http::field::host, host);
  req.set(http::field::origin, "http://evil.example");
  http::write(stream, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(stream, buf, res);
  EXPECT_EQ(res.result_int(), 403);
  EXPECT_TRUE(res["X-Corvane-Proof"].empty());
}

// A recording is asked with its own capability (the HMAC of "recording:" and
// its name under the key), never with the key: a media element asks its
// address again on its own, perhaps of a stranger once this program stopped.
TEST_F(BrowserShellTest, ARecordingOpensWithItsOwnCapabilityByRanges) {
  const auto cap = [&](const std::string& name) { return "?cap=" + hmac_sha256_hex(shell->token(), "recording:" + name); };
  auto part = get("/recordings/call.wav" + cap("call.wav"), host, "bytes=0-9");
  EXPECT_EQ(part.result_int(), 206);
  EXPECT_EQ(part.body(), "0123456789");
  EXPECT_EQ(part[http::field::content_range], "bytes 0-9/20");
  EXPECT_EQ(part[http::field::accept_ranges], "bytes");
  auto tail = get("/recordings/call.wav" + cap("call.wav"), host, "bytes=15-");
  EXPECT_EQ(tail.result_int(), 206);
  EXPECT_EQ(tail.body(), "fghij");
  auto whole = get("/recordings/call.wav" + cap("call.wav"), host);
  EXPECT_EQ(whole.result_int(), 200);
  EXPECT_EQ(whole.body(), "0123456789abcdefghij");
  // The name it opens is the decoded one the page worked it out for.
  EXPECT_EQ(get("/recordings/c%61ll.wav" + cap("call.wav"), host).result_int(), 200);

  fs::copy_file(dir.path / "recordings" / "call.wav", dir.path / "recordings" / "other.wav");
  std::string wrong = hmac_sha256_hex(shell->token(), "recording:call.wav");
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  struct Refused { std::string target; const char* why; };
  const Refused refused[] = {
      {"/recordings/call.wav", "no capability"},
      {"/recordings/other.wav" + cap("call.wav"), "another recording's capability"},
      {"/recordings/call.wav?cap=" + wrong, "a wrong capability"},
      {"/recordings/call.wav?cap=" + hmac_sha256_hex(shell->token(), "call.wav"), "the name's MAC without its subject"},
      {"/recordings/call.wav?cap=" + hmac_sha256_hex(shell->token(), "recording:call.wav").substr(0, 32), "half of it"},
      {"/recordings/call.wav?cap=" + hmac_sha256_hex("another launch's key", "recording:call.wav"), "another launch's"},
      {"/recordings/call.wav?t=" + shell->token(), "the key itself, as an older page sent it"},
  };
  for (const auto& c : refused) {
    const auto res = get(c.target, host, "bytes=0-9");
    EXPECT_EQ(res.result_int(), 401) << c.why;
    EXPECT_EQ(res.body().find("0123456789"), std::string::npos) << c.why;
  }
  // A foreign Host is refused before anything else.
  EXPECT_EQ(get("/recordings/call.wav" + cap("call.wav"), "evil.example:80").result_int(), 403);
}

TEST_F(BrowserShellTest, RecordingsStayInTheirFolder) {
  struct Case { std::string name; std::string decoded; int status; };
  const Case cases[] = {
      {"../secret.txt", "../secret.txt", 403},
      {"%2e%2e%2fsecret.txt", "../secret.txt", 403},
      {(dir.path / "secret.txt").string(), (dir.path / "secret.txt").string(), 403},
      {"escape.wav", "escape.wav", 403},
      {"missing.wav", "missing.wav", 404},
  };
  for (const auto& c : cases) {
    const std::string r = "?cap=" + hmac_sha256_hex(shell->token(), "recording:" + c.decoded);
    EXPECT_EQ(get("/recordings/" + c.name + r, host).result_int(), c.status) << c.name;
  }
}

TEST_F(BrowserShellTest, JobsRunOnTheRunThreadAndExitEndsIt) {
  std::promise<std::thread::id> ran_on;
  std::thread::id main_id;
  std::thread poster([&] {
    ASSERT_TRUE(shell->post_to_window([&] { ran_on.set_value(std::this_thread::get_id()); }));
    ASSERT_TRUE(shell->post_to_window([&] { shell->exit(3); }));
  });
  main_id = std::this_thread::get_id();
  EXPECT_EQ(shell->run(), 3);
  poster.join();
  EXPECT_EQ(ran_on.get_future().get(), main_id);
  // Once ended, jobs from other threads are refused.
  std::thread([&] { EXPECT_FALSE(shell->post_to_window([] {})); }).join();
}

}  // namespace
}  // namespace corvane::shell
