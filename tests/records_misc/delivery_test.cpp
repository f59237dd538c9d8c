// Alerts go out over SMS and Telegram at the same time: each channel here is
// a real HTTP POST to a loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "alerts/delivery.hpp"
#include "i18n/language.hpp"

namespace corvane::alerts {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::ip::tcp;
using asio::use_awaitable;

// A loopback server that answers one POST. A held server accepts the
// connection but reads the request only once `hold` is cancelled (by the
// other server, when its own request has arrived).
struct FakeServer {
  tcp::acceptor acceptor;
  // Borrowed, not owned: the servers of a test append to one list, so its order is the order in
  // which their requests were read. The list has to outlive the servers.
  std::vector<std::string>* arrivals;
  std::string name;
  // With both pointers null the server answers at once. To make one server wait for another, one's
  // hold and the other's release point to the same timer.
  asio::steady_timer* hold = nullptr;
  asio::steady_timer* release = nullptr;

  // Port 0 lets the system pick a free port, and the acceptor listens from construction on, so a
  // client may connect before serve() has run.
  FakeServer(asio::io_context& io, std::vector<std::string>* log, std::string n)
      : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), arrivals(log),
        name(std::move(n)) {}
  unsigned short port() const { return acceptor.local_endpoint().port(); }

  // Handles one connection and ends. The coroutine uses this object after each suspension, so the
  // server must outlive the context run that drives it.
  awaitable<void> serve() {
    auto sock = co_await acceptor.async_accept(use_awaitable);
    if (hold) {
      boost::system::error_code ec;
      // Cancelling the timer ends the wait with an error code, which is the expected wake-up here.
      // redirect_error stores it in ec, where use_awaitable alone would throw and end the server.
      co_await hold->async_wait(asio::redirect_error(use_awaitable, ec));
    }
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    co_await http::async_read(sock, buf, req, use_awaitable);
    arrivals->push_back(name + ":" + req.body());
    // The held server goes on from here, after this server's own request has been logged, so the
    // log order is fixed.
    if (release) release->cancel();
    http::response<http::string_body> res{http::status::ok, 11};
    res.body() = name + "-ok";
    // Sets Content-Length from the body, so the client knows where the answer ends without waiting
    // for the connection to close.
    res.prepare_payload();
    co_await http::async_write(sock, res, use_awaitable);
  }
};

// Returns the body and does not look at the HTTP status. A failed connect, write or read leaves as
// an exception, because use_awaitable throws on error.
awaitable<std::string> post(unsigned short port, std::string body) {
  auto ex = co_await asio::this_coro::executor;
  tcp::socket sock(ex);
  co_await sock.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), use_awaitable);
  http::request<http::string_body> req{http::verb::post, "/send", 11};
  req.set(http::field::host, "127.0.0.1");
  req.body() = std::move(body);
  req.prepare_payload();
  co_await http::async_write(sock, req, use_awaitable);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  co_await http::async_read(sock, buf, res, use_awaitable);
  co_return res.body();
}

ChannelSend http_channel(unsigned short port, AlertChannel ch) {
  // The captures live in the lambda object and not in the coroutine frame, so the ChannelSend must
  // stay alive until its awaitable has finished. The text is a by-value parameter and so belongs
  // to the frame.
  return [port, ch](std::string text) -> awaitable<ChannelReport> {
    auto answer = co_await post(port, std::move(text));
    co_return ChannelReport{answer, ch, true};
  };
}

// Runs the coroutine on a fresh context with a watchdog: if the sends were
// made one after the other the held server would never be released.
template <typename T>
T run(asio::io_context& io, awaitable<T> a) {
  // Optional, so that T needs no default constructor and an unfinished run can be told from a
  // finished one.
  std::optional<T> out;
  asio::steady_timer watchdog(io, std::chrono::seconds(20));
  watchdog.async_wait([&](boost::system::error_code ec) {
    // Cancelling also calls this handler, with an error set. Just a real expiry stops the context.
    if (!ec) io.stop();
  });
  auto body = [&]() -> awaitable<void> {
    out.emplace(co_await std::move(a));
    // Without this, io.run() would stay busy with the pending timer for the full 20 seconds after
    // the result is ready.
    watchdog.cancel();
  };
  asio::co_spawn(io, body(), [](std::exception_ptr e) {
    // Rethrown from the completion handler, the exception leaves through io.run() and reaches the
    // test that called run().
    if (e) std::rethrow_exception(e);
  });
  io.run();
  if (!out) throw std::runtime_error("timed out: the sends did not overlap");
  return std::move(*out);
}

TEST(AlertDelivery, DelayedSmsServerDoesNotDelayTelegram) {
  asio::io_context io;
  std::vector<std::string> arrivals;
  std::vector<std::string> finished;
  FakeServer sms(io, &arrivals, "sms"), tg(io, &arrivals, "tg");
  // With the latest possible expiry the gate does not open by itself; it takes the Telegram
  // server's cancel.
  asio::steady_timer gate(io, asio::steady_timer::time_point::max());
  sms.hold = &gate;  // the SMS server takes its request only after Telegram's
  tg.release = &gate;
  asio::co_spawn(io, sms.serve(), asio::detached);
  asio::co_spawn(io, tg.serve(), asio::detached);
  auto channel = [&](unsigned short port, AlertChannel ch, std::string tag) -> ChannelSend {
    return [&finished, port, ch, tag](std::string text) -> awaitable<ChannelReport> {
      auto answer = co_await post(port, std::move(text));
      finished.push_back(tag);
      co_return ChannelReport{answer, ch, true};
    };
  };
  auto reports = run(io, alerts_send_both("alert!", channel(sms.port(), AlertChannel::sms, "sms"),
                                          channel(tg.port(), AlertChannel::telegram, "tg")));
  // Had the SMS send been awaited first, its answer would have waited for a Telegram request not
  // yet made, and the watchdog would have ended the run.
  EXPECT_EQ(arrivals, (std::vector<std::string>{"tg:alert!", "sms:alert!"}));
  EXPECT_EQ(finished, (std::vector<std::string>{"tg", "sms"}));
  ASSERT_TRUE(reports.sms && reports.telegram);
  EXPECT_EQ(reports.sms->text, "sms-ok");
  EXPECT_EQ(reports.sms->channel, AlertChannel::sms);
  EXPECT_EQ(reports.telegram->text, "tg-ok");
}

TEST(AlertDelivery, FailureOfOneChannelKeepsTheOther) {
  asio::io_context io;
  std::vector<std::string> arrivals;
  FakeServer tg(io, &arrivals, "tg");
  asio::co_spawn(io, tg.serve(), asio::detached);
  ChannelSend broken = [](std::string) -> awaitable<ChannelReport> {
    co_return ChannelReport{"SMS: no service", AlertChannel::sms, false};
  };
  ChannelSend throwing = [](std::string) -> awaitable<ChannelReport> {
    throw std::runtime_error("boom");
    // Not reached, but co_return makes the lambda a coroutine, so the exception is thrown when the
    // send is awaited and not when the lambda is called.
    co_return ChannelReport{};
  };
  auto reports = run(io, alerts_send_both("a", broken, http_channel(tg.port(), AlertChannel::telegram)));
  auto list = alert_reports_list(reports);
  // The list puts SMS before Telegram and leaves out a channel that was not given, as the single
  // entry further down shows.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].ok);
  EXPECT_EQ(list[0].channel, AlertChannel::sms);
  EXPECT_TRUE(list[1].ok);
  EXPECT_EQ(list[1].channel, AlertChannel::telegram);
  alert_reports_log(list);

  // A context that has run out of work is stopped and would need a restart, so the second run gets
  // its own.
  asio::io_context io2;
  auto only = run(io2, alerts_send_both("a", throwing, std::nullopt));
  ASSERT_TRUE(only.sms);
  EXPECT_FALSE(only.telegram);
  EXPECT_EQ(only.sms->text, "SMS: boom");
  EXPECT_EQ(alert_reports_list(only).size(), 1u);
}

TEST(AlertDelivery, TestAlertNeedsAChannel) {
  LanguageOverride en(1);
  asio::io_context io;
  bool called = false;
  auto r = run(io, alerts_test_send(std::nullopt, std::nullopt));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "invalid_input");
  EXPECT_EQ(r.error().message, "Fill in your phone number or connect Telegram, then try again.");

  asio::io_context io2;
  ChannelSend tg = [&](std::string text) -> awaitable<ChannelReport> {
    called = true;
    co_return ChannelReport{text, AlertChannel::telegram, true};
  };
  auto ok = run(io2, alerts_test_send(std::nullopt, tg));
  ASSERT_TRUE(ok.ok());
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_TRUE(called);
  // The fake channel returns the text it was handed, so this checks the exact message that goes
  // out.
  EXPECT_EQ((*ok)[0].text, "Corvane: test alert. This is how you'll find out if calls are failing.");
}

}  // namespace
}  // namespace corvane::alerts
