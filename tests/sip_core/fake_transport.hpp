#pragma once
// A transport for the SIP tests: it records what the endpoint sends (with
// the manual clock's time) and lets the test inject what arrives, from any
// source address. A peer script may answer each message as it is sent.
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/wait_until.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "telephony/sip/stack/transport.hpp"

namespace corvane::sip::stack::sip_testing {

class FakeTransport final : public SipTransport {
 public:
  explicit FakeTransport(runtime::Clock& clock, SipProto proto = SipProto::udp,
                         SipAddress local = {boost::asio::ip::make_address("127.0.0.1"), 5099})
      : clock_(clock), proto_(proto), local_(local) {
    auto [tx, rx] = runtime::unbounded_channel<SipInbound>();
    tx_ = std::move(tx);
    rx_ = std::move(rx);
  }
  SipProto proto() const override { return proto_; }
  SipAddress local() const override { return local_; }
  boost::asio::awaitable<std::optional<std::string>> send(std::string wire, SipAddress to) override {
    std::function<void(const std::string&)> peer;
    {
      std::lock_guard lock(mu_);
      sent_.push_back({clock_.now(), wire});
      sent_to_.push_back(to);
      peer = peer_;
    }
    if (peer) peer(wire);
    co_return std::nullopt;
  }
  boost::asio::awaitable<std::string> receive(std::function<void(SipInbound)> deliver) override {
    for (;;) {
      auto in = co_await rx_.recv();
      if (!in) co_return "closed";
      deliver(std::move(*in));
    }
  }
  void close() override {}

  void inject(const std::string& wire, SipAddress from = {boost::asio::ip::make_address("127.0.0.1"), 5080}) {
    tx_.try_send(SipInbound{sip_parse_datagram(wire), from});
  }
  // Called with every message the endpoint sends (after it is recorded).
  void set_peer(std::function<void(const std::string&)> peer) {
    std::lock_guard lock(mu_);
    peer_ = std::move(peer);
  }
  std::vector<std::pair<runtime::TimePoint, std::string>> sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  // Where each message of sent() went.
  std::vector<SipAddress> sent_to() {
    std::lock_guard lock(mu_);
    return sent_to_;
  }
  // Waits until `n` messages were sent (up to a minute of real time: a scan
  // of many thousand requests takes a while on a busy machine).
  bool settle(std::size_t n) {
    return testing::wait_until(
        [&] {
          std::lock_guard lock(mu_);
          return sent_.size() >= n;
        },
        std::chrono::minutes(1), std::chrono::microseconds(100));
  }

 private:
  runtime::Clock& clock_;
  SipProto proto_;
  SipAddress local_;
  std::mutex mu_;
  std::vector<std::pair<runtime::TimePoint, std::string>> sent_;
  std::vector<SipAddress> sent_to_;
  std::function<void(const std::string&)> peer_;
  runtime::Sender<SipInbound> tx_;
  runtime::Receiver<SipInbound> rx_;
};

}  // namespace corvane::sip::stack::sip_testing
