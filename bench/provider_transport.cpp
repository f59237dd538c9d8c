// The provider transport: HTTPS requests to an in-process TLS server on
// loopback over a fresh connection each time and over a kept one, the
// event-stream decoder on a chat-completions answer, and how long a piece
// of a streamed audio body takes from the socket to the consumer.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "common/fake_provider.hpp"
#include "common/temp_dir.hpp"
#include "providers/http/client.hpp"
#include "providers/http/streams.hpp"
#include "providers/sse.hpp"
#include "runtime/runtime.hpp"

namespace corvane::bench {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

template <typename T>
T run(runtime::Runtime& rt, asio::awaitable<T> body) {
  return rt.spawn(std::move(body)).wait();
}

std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// An HTTPS server on 127.0.0.1 with a certificate of a fresh test authority,
// on a thread of its own. "/close" answers and closes the connection; any
// other path answers and keeps it.
class TlsServer {
 public:
  TlsServer() : certs_("bench-certs"), ctx_(ssl::context::tls_server) {
    const std::string dir = certs_.path.string();
    const std::string make = testing::tests_folder() + "/peers/make_test_certs.sh " + dir;
    if (std::system(make.c_str()) != 0) std::abort();
    ctx_.use_certificate_chain_file(dir + "/server.pem");
    ctx_.use_private_key_file(dir + "/server.key", ssl::context::pem);
    ca_pem_ = read_file(dir + "/ca.pem");
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port_ = acceptor.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(std::move(acceptor)), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TlsServer() {
    io_.stop();
    thread_.join();
  }

  std::string url(std::string_view path) const { return "https://localhost:" + std::to_string(port_) + std::string(path); }
  const std::string& ca_pem() const { return ca_pem_; }

 private:
  asio::awaitable<void> accept_loop(tcp::acceptor acceptor) {
    for (;;) {
      tcp::socket s = co_await acceptor.async_accept(asio::use_awaitable);
      s.set_option(tcp::no_delay(true));
      asio::co_spawn(io_, session(ssl::stream<tcp::socket>(std::move(s), ctx_)), asio::detached);
    }
  }

  static asio::awaitable<void> session(ssl::stream<tcp::socket> stream) {
    try {
      co_await stream.async_handshake(ssl::stream_base::server, asio::use_awaitable);
      boost::beast::flat_buffer buffer;
      for (;;) {
        http::request<http::string_body> req;
        co_await http::async_read(stream, buffer, req, asio::use_awaitable);
        const bool keep = req.target() != "/close";
        http::response<http::string_body> res(http::status::ok, 11);
        res.set(http::field::content_type, "application/json");
        res.body() = R"({"ok":true})";
        res.keep_alive(keep);
        res.prepare_payload();
        co_await http::async_write(stream, res, asio::use_awaitable);
        if (!keep) break;
      }
      boost::system::error_code ignored;
      stream.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    } catch (const boost::system::system_error&) {
      // The client went away.
    }
  }

  testing::TempFolder certs_;
  asio::io_context io_;
  ssl::context ctx_;
  std::string ca_pem_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

asio::awaitable<bool> get(HttpClient client, std::string url) {
  auto send = client.send(HttpRequest::get(std::move(url)));
  auto r = co_await std::move(send);
  if (!r || r->status() != 200) co_return false;
  auto read = r->read_all();
  auto body = co_await std::move(read);
  co_return body.ok();
}

void https_requests(benchmark::State& state, std::string_view path) {
  static TlsServer server;
  runtime::Runtime rt;
  HttpClient client(HttpClientOptions{.extra_ca_pem = server.ca_pem()});
  const std::string url = server.url(path);
  for (auto _ : state) {
    if (!run(rt, get(client, url))) {
      state.SkipWithError("the request failed");
      break;
    }
  }
}

// Each request connects and hands shakes anew (the server closes after it).
void BM_HttpsFresh(benchmark::State& state) { https_requests(state, "/close"); }
// Each request after the first goes over the kept connection.
void BM_HttpsReused(benchmark::State& state) { https_requests(state, "/keep"); }

// A chat-completions answer of 2,000 text events, decoded in 16 KiB pieces
// as a socket delivers them.
void BM_SseDecode(benchmark::State& state) {
  std::string body;
  for (int i = 0; i < 2000; ++i)
    body += "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":1767225600,"
            "\"model\":\"gpt-4o-mini\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"cuvânt \"},"
            "\"finish_reason\":null}]}\n\n";
  body += "data: [DONE]\n\n";
  constexpr std::size_t kPiece = 16 << 10;
  std::size_t events = 0;
  for (auto _ : state) {
    SseDecoder decoder;
    for (std::size_t at = 0; at < body.size(); at += kPiece) {
      auto out = decoder.push(std::string_view(body).substr(at, kPiece));
      events += out.size();
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(decoder.finish());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(body.size()));
  state.counters["events"] = benchmark::Counter(double(events), benchmark::Counter::kIsRate);
}

// Writes everything or aborts the benchmark.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    data.remove_prefix(std::size_t(n));
  }
}

asio::awaitable<HttpResult<HttpResponse>> send_get(HttpClient client, std::string url) {
  auto send = client.send(HttpRequest::get(std::move(url)));
  co_return co_await std::move(send);
}

// Takes chunks until `samples` samples have arrived; false on an error or the end.
asio::awaitable<bool> take_samples(AudioStream* stream, std::size_t samples) {
  std::size_t got = 0;
  while (got < samples) {
    auto item = co_await stream->recv();
    if (!item || !std::holds_alternative<AudioChunk>(*item)) co_return false;
    got += std::get<AudioChunk>(*item).samples.size();
  }
  co_return true;
}

// One 20 ms piece of 24 kHz audio written to a chunked body on loopback,
// timed until the consumer holds its samples.
void BM_PcmForward(benchmark::State& state) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  ::listen(listener, 1);
  runtime::Runtime rt;
  HttpClient client;
  auto sending = rt.spawn(send_get(client, "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/tts"));
  int fd = ::accept(listener, nullptr, nullptr);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) std::abort();
    head.append(buf, std::size_t(n));
  }
  write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: audio/pcm\r\nTransfer-Encoding: chunked\r\n\r\n");
  auto response = sending.wait();
  if (!response) std::abort();
  AudioStream stream = http_spawn_stream("Bench", std::move(response).value(), 24000);

  std::string piece = "3c0\r\n" + std::string(960, '\x01') + "\r\n";  // 480 samples
  for (auto _ : state) {
    write_all(fd, piece);
    if (!run(rt, take_samples(&stream, 480))) {
      state.SkipWithError("no audio came");
      break;
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * 960);
  write_all(fd, "0\r\n\r\n");
  ::close(fd);
  ::close(listener);
}

BENCHMARK(BM_HttpsFresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HttpsReused)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SseDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PcmForward)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane::bench
