// The local server: a /health round trip on a kept-alive connection (target:
// p50 at most 100 µs), one 20 ms voice frame from the browser to the
// session and from the engine to the browser (target: at most 20 µs each),
// and 50 voice sockets at 50 frames a second each way (target: the server
// side at most 5 % of one core).
//
// The browsers are Beast websocket clients in this process; the session is
// the registry entry's inbox, read on the call loop the session names (as
// the session task reads its mailbox), and the engine's audio is sent from
// that loop, paced by that loop's timer. BM_LoopbackFloor is the same
// traffic on bare sockets: what the kernel alone costs;
// BM_LoopbackFloorSpread the same frames from browsers that each send at an
// offset of their own, to two server threads. BM_LoopbackWakeFloor and
// BM_LoopbackRoundTripFloor are the kernel's part of a frame in and of a
// request's round trip (the wake-ups of sleeping threads), and
// BM_InboxHandOver the loop's own work for a frame it hands to the session.
// BM_HeldPlaces is what the owner's full room costs: the server's resident
// memory for each of its 2,112 places held by a connection between two
// requests (kind 0) or one whose head is half sent (kind 1).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "common/fake_voice_session.hpp"
#include "common/local_server_world.hpp"
#include "runtime/task.hpp"
#include "server/local_server.hpp"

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

// The CPU the process spent meanwhile outside the calling thread (the
// server's threads: the benchmark's client runs on the calling thread), per
// iteration, in µs. Less noisy than the latency on a busy machine.
class ServerCpu {
 public:
  ServerCpu() : process0_(seconds_of(CLOCK_PROCESS_CPUTIME_ID)), thread0_(seconds_of(CLOCK_THREAD_CPUTIME_ID)) {}
  void report(benchmark::State& state) const {
    const double process = seconds_of(CLOCK_PROCESS_CPUTIME_ID) - process0_;
    const double thread = seconds_of(CLOCK_THREAD_CPUTIME_ID) - thread0_;
    if (state.iterations() > 0) state.counters["server_cpu_us"] = (process - thread) * 1e6 / double(state.iterations());
  }

 private:
  double process0_;
  double thread0_;
};

void report_percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A browser connected to the voice socket, and the transport the socket
// attached to the session. The session says it runs on one of the
// runtime's call loops, as a real one does; the engine's side of the
// benchmarks runs there.
struct VoicePair {
  VoicePair(LocalServerWorld& world, std::uint16_t port, const std::string& token)
      : loop(world.rt.call_io()),
        session(*world.state->engine.sessions, "call-" + token, token, loop.get_executor()),
        ws(io) {
    tcp::socket& s = ws.next_layer();
    s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    s.set_option(tcp::no_delay(true));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/local/voice?token=" + token);
    ws.binary(true);
    beast::flat_buffer ready;
    ws.read(ready);  // {"type":"ready",...}
    transport = session.attached();
  }
  asio::io_context& loop;
  asio::io_context io;
  FakeSession session;
  websocket::stream<tcp::socket> ws;
  std::shared_ptr<corvane::engine::CallTransport> transport;
};

// The session's side: takes each call-leg message from the mailbox on the
// session's loop and stamps when it came.
asio::awaitable<void> session_reader(FakeSession& session, std::atomic<std::uint64_t>& got,
                                     std::atomic<std::int64_t>& at) {
  for (;;) {
    auto op = session.recv();
    auto m = co_await std::move(op);
    if (!m) co_return;
    at.store(now_ns(), std::memory_order_relaxed);
    got.fetch_add(1, std::memory_order_release);
  }
}

// Stops a task of the benchmark and waits until it has unwound.
void end_task(corvane::runtime::JoinHandle<void>& task) {
  task.abort();
  try {
    task.wait();
  } catch (const std::exception&) {
  }
}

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
  const ServerCpu cpu;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    http::write(s, req);
    http::response<http::string_body> res;
    http::read(s, buffer, res);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (res.result() != http::status::ok) state.SkipWithError("no 200");
  }
  cpu.report(state);
  report_percentiles(state, us);
}
BENCHMARK(BM_HealthRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// From the browser's write to the session task holding the frame.
void BM_VoiceFrameIn(benchmark::State& state) {
  LocalServerWorld world;
  VoicePair pair(world, world.start(), "bench-in");
  std::atomic<std::uint64_t> got{0};
  std::atomic<std::int64_t> at{0};
  auto reader = corvane::runtime::spawn(pair.loop, session_reader(pair.session, got, at));
  const std::string frame(640, '\x01');
  std::vector<double> us;
  const ServerCpu cpu;
  for (auto _ : state) {
    const auto before = got.load(std::memory_order_acquire);
    const auto t0 = now_ns();
    pair.ws.write(asio::buffer(frame));
    while (got.load(std::memory_order_acquire) == before) {
    }
    us.push_back(double(at.load(std::memory_order_relaxed) - t0) / 1000.0);
  }
  cpu.report(state);
  end_task(reader);
  report_percentiles(state, us);
}
BENCHMARK(BM_VoiceFrameIn)->Unit(benchmark::kMicrosecond)->UseRealTime();

// From the engine's send_audio on the session's loop to the browser
// holding the frame. The benchmark's thread asks the loop for each frame;
// that hand-over is not timed (the engine makes its frames on the loop).
void BM_VoiceFrameOut(benchmark::State& state) {
  LocalServerWorld world;
  VoicePair pair(world, world.start(), "bench-out");
  const std::vector<std::int16_t> frame(320, 1000);
  std::atomic<std::int64_t> sent_at{0};
  beast::flat_buffer buffer;
  std::vector<double> us;
  const ServerCpu cpu;
  for (auto _ : state) {
    asio::post(pair.loop, [&] {
      sent_at.store(now_ns(), std::memory_order_relaxed);
      pair.transport->send_audio(frame);
    });
    pair.ws.read(buffer);
    const auto t1 = now_ns();
    us.push_back(double(t1 - sent_at.load(std::memory_order_relaxed)) / 1000.0);
    buffer.consume(buffer.size());
  }
  cpu.report(state);
  report_percentiles(state, us);
}
BENCHMARK(BM_VoiceFrameOut)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The hand-over of one browser frame to the session on their shared call
// loop, without the sockets: a handler of the loop posts a frame to the
// session's inbox while the session task waits on it, then queues the next
// such handler behind the session's turn. Nothing sleeps, so the time per
// frame is the loop thread's work for it (the channel, the resumption, the
// frame's samples).
void BM_InboxHandOver(benchmark::State& state) {
  LocalServerWorld world;
  asio::io_context& loop = world.rt.call_io();
  FakeSession session(*world.state->engine.sessions, "call-hand-over", "hand-over", loop.get_executor());
  auto entry = world.state->engine.sessions->server_call_lookup("hand-over");
  auto inbox = entry ? std::dynamic_pointer_cast<corvane::engine::SessionInbox>(entry->commands) : nullptr;
  if (!inbox) {
    state.SkipWithError("no inbox");
    return;
  }
  std::atomic<std::uint64_t> got{0};
  std::atomic<std::int64_t> at{0};
  auto reader = corvane::runtime::spawn(loop, session_reader(session, got, at));
  const std::string payload(640, '\x01');
  constexpr int kFrames = 2000;
  for (auto _ : state) {
    const auto goal = got.load() + kFrames;
    std::function<void(int)> send = [&](int left) {
      std::vector<std::int16_t> samples(payload.size() / 2);
      std::memcpy(samples.data(), payload.data(), payload.size());
      inbox->post(corvane::engine::transport::Audio{std::move(samples)});
      if (left > 1) asio::post(loop, [&send, left] { send(left - 1); });
    };
    asio::post(loop, [&send] { send(kFrames); });
    while (got.load(std::memory_order_acquire) < goal) {
    }
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kFrames);
  state.counters["s_per_frame"] =
      benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  end_task(reader);
}
BENCHMARK(BM_InboxHandOver)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// The engine's side of one loop: `ticks` times, every 20 ms, a frame to
// each of its browsers.
asio::awaitable<void> engine_ticks(const std::vector<corvane::engine::CallTransport*>& list,
                                   const std::vector<std::int16_t>& frame, int ticks) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (int tick = 0; tick < ticks; ++tick) {
    next += 20ms;
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    for (auto* t : list) t->send_audio(frame);
  }
}

void BM_VoiceSockets(benchmark::State& state) {
  const int n = int(state.range(0));
  LocalServerWorld world;
  const auto port = world.start();
  std::vector<std::unique_ptr<FakeSession>> sessions;
  std::vector<asio::io_context*> loops;
  std::vector<std::shared_ptr<corvane::engine::CallTransport>> transports;
  asio::io_context client_io;
  std::vector<std::unique_ptr<websocket::stream<beast::tcp_stream>>> sockets;
  for (int i = 0; i < n; ++i) {
    const std::string token = "bench-many-" + std::to_string(i);
    loops.push_back(&world.rt.call_io());
    sessions.push_back(std::make_unique<FakeSession>(*world.state->engine.sessions, "call-" + token, token,
                                                     loops.back()->get_executor()));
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

  // The sessions' side: each reads its mailbox on its loop.
  std::atomic<std::uint64_t> in_frames{0};
  std::atomic<std::int64_t> last_in{0};
  std::vector<corvane::runtime::JoinHandle<void>> readers;
  for (int i = 0; i < n; ++i) {
    readers.push_back(corvane::runtime::spawn(*loops[i], session_reader(*sessions[i], in_frames, last_in)));
  }
  // The engine's ticks: every 20 ms each loop sends a frame to each of its
  // browsers, paced by a timer of that loop as a session paces its audio.
  std::vector<std::pair<asio::io_context*, std::vector<corvane::engine::CallTransport*>>> ticks;
  for (int i = 0; i < n; ++i) {
    auto it = std::find_if(ticks.begin(), ticks.end(), [&](const auto& t) { return t.first == loops[i]; });
    if (it == ticks.end()) it = ticks.insert(ticks.end(), {loops[i], {}});
    it->second.push_back(transports[i].get());
  }
  double server_pct = 0;
  double client_pct = 0;
  const std::vector<std::int16_t> frame(320, 500);
  for (auto _ : state) {
    const double cpu0 = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
    const double wall0 = seconds_of(CLOCK_MONOTONIC);
    std::vector<corvane::runtime::JoinHandle<void>> tickers;
    for (auto& [loop, list] : ticks) tickers.push_back(corvane::runtime::spawn(*loop, engine_ticks(list, frame, 150)));
    for (auto& t : tickers) t.wait();  // 3 s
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
  state.counters["frames_in"] = double(in_frames.load());
  state.counters["frames_out_read"] = double(received.load());
  for (auto& t : transports) t->end(corvane::CallStatus::resolved, "");
  for (auto& r : readers) end_task(r);
}
BENCHMARK(BM_VoiceSockets)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under BM_VoiceSockets: the same traffic on bare loopback TCP
// sockets (a 640-byte frame with its websocket header, each way every 20 ms
// per pair), the server's side threads in epoll that only read and write.
// Its figure is what the kernel alone costs on this machine.
//
// Each socket of `fds` sends at its own offset within the 20 ms (all 0: in
// one burst).
void pump_frames(const std::vector<int>& fds, const std::vector<std::chrono::microseconds>& offsets,
                 std::size_t frame_bytes, const std::atomic<bool>& run, double& cpu) {
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  for (int fd : fds) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
  }
  const std::vector<char> frame(frame_bytes, '\x03');
  std::vector<char> buf(64 * 1024);
  std::vector<epoll_event> events(64);
  const double cpu0 = seconds_of(CLOCK_THREAD_CPUTIME_ID);
  const auto start = std::chrono::steady_clock::now() + 20ms;
  std::vector<std::chrono::steady_clock::time_point> next;
  for (const auto offset : offsets) next.push_back(start + offset);
  while (run.load()) {
    const auto soonest = *std::min_element(next.begin(), next.end());
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(soonest - std::chrono::steady_clock::now());
    const int ready = epoll_wait(ep, events.data(), int(events.size()), int(std::max<long>(0, left.count())));
    for (int i = 0; i < ready; ++i) {
      while (::recv(events[i].data.fd, buf.data(), buf.size(), 0) > 0) {
      }
    }
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (now < next[i]) continue;
      ::send(fds[i], frame.data(), frame.size(), MSG_NOSIGNAL);
      next[i] += 20ms;
    }
  }
  cpu = seconds_of(CLOCK_THREAD_CPUTIME_ID) - cpu0;
  ::close(ep);
}

// `server_threads` share the server's sockets; `spread`: each browser sends
// at its own offset within the 20 ms, as browsers of different people do,
// so their frames reach the server one by one (each a wake-up of its
// thread) instead of in one burst.
void loopback_floor(benchmark::State& state, int n, int server_threads, bool spread) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener, n) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    state.SkipWithError("no listener");
    ::close(listener);
    return;
  }
  std::vector<int> clients;
  std::vector<std::vector<int>> servers(server_threads);
  const int one = 1;
  for (int i = 0; i < n; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    for (int fd : {c, s}) {
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    clients.push_back(c);
    servers[i % server_threads].push_back(s);
  }
  std::vector<std::chrono::microseconds> client_offsets;
  for (int i = 0; i < n; ++i) client_offsets.emplace_back(spread ? 20000 * i / n : 0);
  double server_pct = 0;
  double client_pct = 0;
  for (auto _ : state) {
    std::atomic<bool> run{true};
    std::vector<double> server_cpu(server_threads, 0.0);
    double client_cpu = 0;
    const double wall0 = seconds_of(CLOCK_MONOTONIC);
    // The server sends 640 + 4 header bytes, a browser 640 + 8 (masked).
    std::vector<std::thread> server;
    for (int k = 0; k < server_threads; ++k) {
      server.emplace_back([&, k] {
        pump_frames(servers[k], std::vector<std::chrono::microseconds>(servers[k].size()), 644, run, server_cpu[k]);
      });
    }
    std::thread browsers([&] { pump_frames(clients, client_offsets, 648, run, client_cpu); });
    std::this_thread::sleep_for(3s);
    run = false;
    for (auto& t : server) t.join();
    browsers.join();
    const double wall = seconds_of(CLOCK_MONOTONIC) - wall0;
    double cpu = 0;
    for (double c : server_cpu) cpu += c;
    server_pct = 100.0 * cpu / wall;
    client_pct = 100.0 * client_cpu / wall;
  }
  state.counters["server_core_pct"] = server_pct;
  state.counters["browsers_core_pct"] = client_pct;
  for (int fd : clients) ::close(fd);
  for (const auto& list : servers) {
    for (int fd : list) ::close(fd);
  }
  ::close(listener);
}

// One server thread, every browser in the same burst.
void BM_LoopbackFloor(benchmark::State& state) { loopback_floor(state, int(state.range(0)), 1, false); }
BENCHMARK(BM_LoopbackFloor)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two server threads (as many as the world's call loops), browsers each at
// an offset of its own.
void BM_LoopbackFloorSpread(benchmark::State& state) { loopback_floor(state, int(state.range(0)), 2, true); }
BENCHMARK(BM_LoopbackFloorSpread)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The process's resident memory now, in KiB (/proc/self/status's VmRSS).
double resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6));
  }
  return 0;
}

void BM_HeldPlaces(benchmark::State& state) {
  const bool half_head = state.range(0) == 1;
  const std::size_t places = corvane::server::kServerConnectionsMax + corvane::server::kServerConnectionsOver;
  for (auto _ : state) {
    LocalServerWorld world;
    const auto port = world.start();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const std::string ask = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string half = "GET /health HTTP/1.1\r\nHost: 127";
    // One round first: what every connection shares is in before the count.
    std::vector<char> buf(4096);
    const double before = [&] {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
      ::recv(fd, buf.data(), buf.size(), 0);
      ::close(fd);
      std::this_thread::sleep_for(200ms);  // its connection's end, on the server's loop
      return resident_kib();
    }();
    std::vector<int> held;
    for (std::size_t i = 0; i < places; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        state.SkipWithError("connect failed");
        ::close(fd);
        break;
      }
      held.push_back(fd);
      if (half_head) {
        ::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
      } else {
        ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
        ::recv(fd, buf.data(), buf.size(), 0);  // answered: it waits between requests
      }
    }
    // The half heads read by their loops (real time: the server's own pace).
    std::this_thread::sleep_for(1s);
    const double after = resident_kib();
    state.counters["places"] = double(held.size());
    state.counters["server_rss_mib"] = after / 1024.0;
    state.counters["kib_per_place"] = held.empty() ? 0.0 : (after - before) / double(held.size());
    for (int fd : held) ::close(fd);
  }
}
BENCHMARK(BM_HeldPlaces)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The latency floors under BM_VoiceFrameIn and BM_HealthRoundTrip: a
// connected pair of bare loopback sockets, the server's end read by a
// thread that sleeps in epoll_wait, as a call loop does. `echo` false: the
// time from the client's send to that thread holding the bytes (a frame in:
// one wake-up of a sleeping thread); true: the server thread answers and
// the client, blocked in recv, takes the answer (a request's round trip:
// two wake-ups).
void loopback_latency_floor(benchmark::State& state, bool echo) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    state.SkipWithError("no listener");
    ::close(listener);
    return;
  }
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  const int one = 1;
  for (int fd : {client, server}) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::atomic<std::int64_t> at{0};
  std::atomic<std::uint64_t> got{0};
  std::thread reader([&] {
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = server;
    epoll_ctl(ep, EPOLL_CTL_ADD, server, &ev);
    const std::string answer(echo ? 110 : 0, 'a');
    std::vector<char> buf(64 * 1024);
    for (;;) {
      epoll_event e{};
      if (epoll_wait(ep, &e, 1, -1) <= 0) continue;
      const ssize_t n = ::recv(server, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      at.store(now_ns(), std::memory_order_relaxed);
      got.fetch_add(1, std::memory_order_release);
      if (echo) ::send(server, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    ::close(ep);
  });
  const std::string message(echo ? 60 : 648, 'm');
  std::vector<char> buf(64 * 1024);
  std::vector<double> us;
  for (auto _ : state) {
    const auto before = got.load(std::memory_order_acquire);
    const auto t0 = now_ns();
    ::send(client, message.data(), message.size(), MSG_NOSIGNAL);
    if (echo) {
      ::recv(client, buf.data(), buf.size(), 0);
      us.push_back(double(now_ns() - t0) / 1000.0);
    } else {
      while (got.load(std::memory_order_acquire) == before) {
      }
      us.push_back(double(at.load(std::memory_order_relaxed) - t0) / 1000.0);
    }
  }
  ::shutdown(client, SHUT_RDWR);
  reader.join();
  ::close(client);
  ::close(server);
  ::close(listener);
  report_percentiles(state, us);
}

void BM_LoopbackWakeFloor(benchmark::State& state) { loopback_latency_floor(state, false); }
BENCHMARK(BM_LoopbackWakeFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LoopbackRoundTripFloor(benchmark::State& state) { loopback_latency_floor(state, true); }
BENCHMARK(BM_LoopbackRoundTripFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
