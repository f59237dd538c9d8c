// The local server: a /health round trip on a kept-alive connection (target:
// p50 at most 100 µs), one 20 ms voice frame from the browser to the
// session and from the engine to the browser (target: at most 20 µs each),
// and 50 voice sockets at 50 frames a second each way (target: the server
// side at most 5 % of one core).
//
// The browsers are Beast websocket clients in this process; the session is
// the registry entry's inbox, read here.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "common/fake_voice_session.hpp"
#include "common/local_server_world.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using corvane::testing::FakeSession;
using corvane::testing::LocalServerWorld;

double seconds_of(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void report_percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// A browser connected to the voice socket, and the transport the socket
// attached to the session.
struct VoicePair {
  VoicePair(LocalServerWorld& world, std::uint16_t port, const std::string& token)
      : session(*world.state->engine.sessions, "call-" + token, token), ws(io) {
    tcp::socket& s = ws.next_layer();
    s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    s.set_option(tcp::no_delay(true));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/local/voice?token=" + token);
    ws.binary(true);
    beast::flat_buffer ready;
    ws.read(ready);  // {"type":"ready",...}
    transport = session.attached();
  }
  asio::io_context io;
  FakeSession session;
  websocket::stream<tcp::socket> ws;
  std::shared_ptr<corvane::engine::CallTransport> transport;
};

void BM_HealthRoundTrip(benchmark::State& state) {
  LocalServerWorld world;
  const auto port = world.start();
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  s.set_option(tcp::no_delay(true));
  http::request<http::empty_body> req{http::verb::get, "/health", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  beast::flat_buffer buffer;
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    http::write(s, req);
    http::response<http::string_body> res;
    http::read(s, buffer, res);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (res.result() != http::status::ok) state.SkipWithError("no 200");
  }
  report_percentiles(state, us);
}
BENCHMARK(BM_HealthRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_VoiceFrameIn(benchmark::State& state) {
  LocalServerWorld world;
  VoicePair pair(world, world.start(), "bench-in");
  const std::string frame(640, '\x01');
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    pair.ws.write(asio::buffer(frame));
    std::optional<corvane::engine::TransportMessage> m;
    while (!(m = pair.session.try_next())) {
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(m);
  }
  report_percentiles(state, us);
}
BENCHMARK(BM_VoiceFrameIn)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_VoiceFrameOut(benchmark::State& state) {
  LocalServerWorld world;
  VoicePair pair(world, world.start(), "bench-out");
  const std::vector<std::int16_t> frame(320, 1000);
  beast::flat_buffer buffer;
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    pair.transport->send_audio(frame);
    pair.ws.read(buffer);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    buffer.consume(buffer.size());
  }
  report_percentiles(state, us);
}
BENCHMARK(BM_VoiceFrameOut)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Browsers on one thread of their own: each sends a frame every 20 ms and
// reads everything that comes.
asio::awaitable<void> browser_send(websocket::stream<beast::tcp_stream>& ws, std::atomic<bool>& run) {
  const std::string frame(640, '\x02');
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  while (run.load()) {
    next += 20ms;
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    co_await ws.async_write(asio::buffer(frame), asio::use_awaitable);
  }
}
asio::awaitable<void> browser_read(websocket::stream<beast::tcp_stream>& ws, std::atomic<std::uint64_t>& got) {
  beast::flat_buffer buffer;
  for (;;) {
    co_await ws.async_read(buffer, asio::use_awaitable);
    buffer.consume(buffer.size());
    ++got;
  }
}

void BM_VoiceSockets(benchmark::State& state) {
  const int n = int(state.range(0));
  LocalServerWorld world;
  const auto port = world.start();
  std::vector<std::unique_ptr<FakeSession>> sessions;
  std::vector<std::shared_ptr<corvane::engine::CallTransport>> transports;
  asio::io_context client_io;
  std::vector<std::unique_ptr<websocket::stream<beast::tcp_stream>>> sockets;
  for (int i = 0; i < n; ++i) {
    const std::string token = "bench-many-" + std::to_string(i);
    sessions.push_back(std::make_unique<FakeSession>(*world.state->engine.sessions, "call-" + token, token));
    auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(client_io);
    beast::get_lowest_layer(*ws).connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true));
    ws->handshake("127.0.0.1:" + std::to_string(port), "/local/voice?token=" + token);
    ws->binary(true);
    beast::flat_buffer ready;
    ws->read(ready);
    transports.push_back(sessions.back()->attached());
    sockets.push_back(std::move(ws));
  }
  std::atomic<bool> run{true};
  std::atomic<std::uint64_t> received{0};
  for (auto& ws : sockets) {
    asio::co_spawn(client_io, browser_send(*ws, run), asio::detached);
    asio::co_spawn(client_io, browser_read(*ws, received), asio::detached);
  }
  double client_cpu = 0;
  std::thread clients([&] {
    client_io.run_for(std::chrono::seconds(3600));
    client_cpu = seconds_of(CLOCK_THREAD_CPUTIME_ID);
  });

  std::uint64_t in_frames = 0;
  double server_pct = 0;
  double client_pct = 0;
  const std::vector<std::int16_t> frame(320, 500);
  for (auto _ : state) {
    const double cpu0 = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
    const double wall0 = seconds_of(CLOCK_MONOTONIC);
    // The engine's side: a frame to every browser every 20 ms, and every
    // session's inbox read.
    auto next = std::chrono::steady_clock::now();
    for (int tick = 0; tick < 150; ++tick) {  // 3 s
      next += 20ms;
      std::this_thread::sleep_until(next);
      for (auto& t : transports) t->send_audio(frame);
      for (auto& s : sessions) {
        while (s->try_next()) ++in_frames;
      }
    }
    run = false;
    client_io.stop();
    clients.join();
    const double cpu = seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - client_cpu;
    const double wall = seconds_of(CLOCK_MONOTONIC) - wall0;
    server_pct = 100.0 * cpu / wall;
    client_pct = 100.0 * client_cpu / wall;
  }
  state.counters["server_core_pct"] = server_pct;
  // The browsers' own thread, for comparison (left out of the figure).
  state.counters["browsers_core_pct"] = client_pct;
  state.counters["frames_in"] = double(in_frames);
  state.counters["frames_out_read"] = double(received.load());
  for (auto& t : transports) t->end(corvane::CallStatus::resolved, "");
}
BENCHMARK(BM_VoiceSockets)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
