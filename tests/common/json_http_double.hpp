/*
 * Listens from the constructor on, then runs an accept coroutine on a private io_context driven by
 * one thread; every accepted socket gets a session coroutine that reads requests and writes
 * answers in turn. The answer callback therefore runs on that thread, one call at a time, and a
 * slow one delays all connections. Destruction stops the loop and joins the thread before the
 * members go.
 */
#pragma once
// An in-process HTTP server on 127.0.0.1 for benchmarks and tests that need
// a provider answering at once: every request gets 200 with the JSON text
// `answer` gives for its target, on keep-alive connections, served by a
// thread of its own.
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace corvane::testing {

class JsonHttpDouble {
 public:
  using Answer = std::function<std::string(const std::string& target)>;

  explicit JsonHttpDouble(Answer answer) : answer_(std::move(answer)) {
    namespace asio = boost::asio;
    asio::ip::tcp::acceptor acceptor(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // Read before the acceptor moves into the coroutine and before the thread starts, so base()
    // needs no lock.
    port_ = acceptor.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(std::move(acceptor)), asio::detached);
    // Started once the accept loop is queued, because run() returns at once when it has no work.
    thread_ = std::thread([this] { io_.run(); });
  }
  ~JsonHttpDouble() {
    io_.stop();
    thread_.join();
  }
  JsonHttpDouble(const JsonHttpDouble&) = delete;
  JsonHttpDouble& operator=(const JsonHttpDouble&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor acceptor) {
    namespace asio = boost::asio;
    for (;;) {
      asio::ip::tcp::socket s = co_await acceptor.async_accept(asio::use_awaitable);
      s.set_option(asio::ip::tcp::no_delay(true));
      asio::co_spawn(io_, session(std::move(s)), asio::detached);
    }
  }

  boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket socket) {
    namespace asio = boost::asio;
    namespace http = boost::beast::http;
    try {
      // Kept across requests: bytes read past the end of one request belong to the next.
      boost::beast::flat_buffer buffer;
      for (;;) {
        http::request<http::string_body> req;
        co_await http::async_read(socket, buffer, req, asio::use_awaitable);
        http::response<http::string_body> res(http::status::ok, 11);
        res.set(http::field::content_type, "application/json");
        res.body() = answer_(std::string(req.target()));
        res.keep_alive(true);
        // Comes after the body is set, since Content-Length is taken from it: {"ok":true} gives
        // 11.
        res.prepare_payload();
        co_await http::async_write(socket, res, asio::use_awaitable);
      }
    } catch (const boost::system::system_error&) {
      // The client went away.
    }
  }

  // Declared before io_ and so destroyed after it, when no suspended session is left to use it.
  Answer answer_;
  boost::asio::io_context io_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace corvane::testing
