#pragma once
// One raw HTTP exchange with the local server over loopback: the request
// bytes as written, the answer read until the server closes.
#include <cstdint>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace corvane::testing {

struct HttpAnswer {
  int status = 0;        // 0: no answer (connection refused or closed)
  std::string head;      // status line and headers
  std::string body;
  std::string raw;       // everything received
};

inline HttpAnswer http_exchange(std::uint16_t port, const std::string& request) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  HttpAnswer a;
  if (ec) return a;
  // Asked again and again for a port nobody listens on, the system may pick
  // that very port as the source and connect the socket to itself.
  if (socket.local_endpoint(ec) == socket.remote_endpoint(ec)) return a;
  asio::write(socket, asio::buffer(request), ec);
  std::string raw;
  char buf[65536];
  for (;;) {
    const std::size_t n = socket.read_some(asio::buffer(buf), ec);
    raw.append(buf, n);
    if (ec) break;
  }
  a.raw = raw;
  const auto split = raw.find("\r\n\r\n");
  a.head = raw.substr(0, split);
  if (split != std::string::npos) a.body = raw.substr(split + 4);
  if (raw.rfind("HTTP/1.", 0) == 0 && raw.size() > 12) a.status = std::stoi(raw.substr(9, 3));
  return a;
}

// Whether a listener takes connections on the port (a connection made and
// closed at once).
inline bool port_accepts(std::uint16_t port) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  if (ec) return false;
  return socket.local_endpoint(ec) != socket.remote_endpoint(ec);
}

// "GET /health HTTP/1.1" with the loopback Host of `port`, extra header
// lines (each ending in \r\n) and Connection: close.
inline std::string http_request(const std::string& method, const std::string& target, std::uint16_t port,
                                const std::string& extra = {}, const std::string& body = {}) {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra;
  if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "Connection: close\r\n\r\n" + body;
  return r;
}

}  // namespace corvane::testing
