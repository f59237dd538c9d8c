#pragma once
// Which io_contexts may take over each other's idle connections. The
// runtime's network threads, each running a context of its own, share one
// home: a connection a task on one of them kept is there for the next task
// on any other, as when they all ran one context. Every other context (a
// call loop, a test's own) is a home by itself, so that a call loop's task
// never waits on a socket another loop's thread drives.
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>

namespace corvane::runtime {

namespace asio = boost::asio;

namespace detail {
class ConnectionHome : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit ConnectionHome(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}
  const void* home = nullptr;

 private:
  void shutdown() override {}
};
}  // namespace detail

// Puts `io` in `home` (set before any task runs on it, for its whole life).
inline void set_connection_home(asio::io_context& io, const void* home) {
  asio::use_service<detail::ConnectionHome>(io).home = home;
}

// The home of `io`'s connections: the one it was put in, or itself.
inline const void* connection_home(asio::io_context& io) {
  if (!asio::has_service<detail::ConnectionHome>(io)) return &io;
  return asio::use_service<detail::ConnectionHome>(io).home;
}

}  // namespace corvane::runtime
