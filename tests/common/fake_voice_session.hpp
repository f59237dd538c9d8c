#pragma once
// A call session's door as the voice socket sees it: an entry of the
// live-call registry with a one-time token, whose inbox the test reads in
// place of the session task.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "engine/live_calls.hpp"
#include "engine/session/session.hpp"
#include "runtime/channel.hpp"

namespace corvane::testing {

class FakeSession {
 public:
  // `loop`: the call loop the session says it runs on (none: the network
  // threads).
  FakeSession(engine::LiveCallRegistry& registry, std::string call_id, std::string token,
              boost::asio::any_io_executor loop = {})
      : call_id_(std::move(call_id)), token_(std::move(token)) {
    auto [tx, rx] = runtime::unbounded_channel<engine::MailboxItem>();
    rx_ = std::move(rx);
    inbox_ = std::make_shared<engine::SessionInbox>(std::move(tx), std::move(loop));
    registry.live_call_register(engine::LiveCallEntry{"key-" + call_id_, call_id_, token_, inbox_,
                                                      std::make_shared<engine::LiveCallState>(),
                                                      CallSource::test_voice});
  }

  const std::string& token() const { return token_; }
  const std::string& call_id() const { return call_id_; }

  // The session is gone while its entry stays: posts to it fail.
  void end() { rx_ = runtime::Receiver<engine::MailboxItem>(); }

  // The next call-leg message if one is queued right now.
  std::optional<engine::TransportMessage> try_next() {
    for (;;) {
      auto got = rx_.try_recv();
      if (got.status != runtime::RecvStatus::item) return std::nullopt;
      if (auto* m = std::get_if<engine::TransportMessage>(&*got.item)) return std::move(*m);
    }
  }

  // The next call-leg message, waiting (real time, bounded); none when
  // nothing came.
  std::optional<engine::TransportMessage> next(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      auto got = rx_.try_recv();
      if (got.status == runtime::RecvStatus::item) {
        if (auto* m = std::get_if<engine::TransportMessage>(&*got.item)) return std::move(*m);
        continue;
      }
      if (got.status == runtime::RecvStatus::ended) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
  }
  // The next call-leg message, awaited as the session task awaits its
  // mailbox; none once the stream has ended.
  boost::asio::awaitable<std::optional<engine::TransportMessage>> recv() {
    for (;;) {
      auto op = rx_.recv();
      auto item = co_await std::move(op);
      if (!item) co_return std::nullopt;
      if (auto* m = std::get_if<engine::TransportMessage>(&*item)) co_return std::move(*m);
    }
  }

  // What is queued right now and was not read.
  std::size_t queued() const { return rx_.queued(); }

  // Waits for the transport the socket attaches.
  std::shared_ptr<engine::CallTransport> attached() {
    auto m = next();
    if (!m) return nullptr;
    auto* started = std::get_if<engine::transport::MediaStarted>(&*m);
    return started ? started->transport : nullptr;
  }

 private:
  std::string call_id_;
  std::string token_;
  runtime::Receiver<engine::MailboxItem> rx_;
  std::shared_ptr<engine::SessionInbox> inbox_;
};

}  // namespace corvane::testing
