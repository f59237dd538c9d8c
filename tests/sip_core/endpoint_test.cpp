// The endpoint's transactions on a fake transport and the manual clock:
// timer E doubling from 500 ms to 4 s and timer F at 32 s, a 2xx to an
// INVITE resent until its ACK, CANCEL answered 200 and its INVITE 487,
// retransmitted requests answered again, malformed requests answered 400,
// and the Via of every answer naming where its request came from; the UDP
// socket's receive buffer, asked large enough for a burst.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "base/log.hpp"

#include "runtime/runtime.hpp"
#include "telephony/sip/stack/endpoint.hpp"
#include "telephony/sip/stack/transport.hpp"
#include "fake_transport.hpp"

namespace corvane::sip::stack {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using sip_testing::FakeTransport;

class Endpoint : public ::testing::Test {
 protected:
  Endpoint() : rt_({.clock = &clock_}) {}
  void SetUp() override {
    transport_ = std::make_shared<FakeTransport>(clock_);
    SipEndpointOptions o;
    o.outbound = SipAddress{asio::ip::make_address("127.0.0.1"), 5080};
    ep_ = SipEndpoint::create(rt_.io(), clock_, runtime::CancelToken(), transport_, o);
    serve_ = rt_.spawn([](std::shared_ptr<SipEndpoint> ep) -> asio::awaitable<void> { co_await ep->serve(); }(ep_));
    start_ = clock_.now();
  }
  void TearDown() override {
    ep_->shutdown();
    serve_.abort();
  }
  // Sent messages' times (ms from the start) whose first line starts with `start`.
  std::vector<long> sends_of(std::string_view start) {
    std::vector<long> out;
    for (auto& [at, wire] : transport_->sent()) {
      if (wire.starts_with(start)) out.push_back(long((at - start_) / 1ms));
    }
    return out;
  }
  void settle_sends(std::size_t n) { transport_->settle(n); }

  runtime::ManualClock clock_;
  runtime::Runtime rt_;
  std::shared_ptr<FakeTransport> transport_;
  std::shared_ptr<SipEndpoint> ep_;
  runtime::JoinHandle<void> serve_;
  runtime::TimePoint start_;
};

const std::string kInvite =
    "INVITE sip:100@127.0.0.1:5099 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKinv1;rport\r\n"
    "From: <sip:200@127.0.0.1>;tag=a\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: call-1\r\nCSeq: 1 INVITE\r\n"
    "Content-Length: 0\r\n\r\n";

TEST_F(Endpoint, TimerEDoublesToT2AndTimerFEndsAt32Seconds) {
  auto t = ep_->send_request(ep_->make_request("OPTIONS", "sip:127.0.0.1:5080", "<sip:100@127.0.0.1>;tag=x",
                                               "<sip:127.0.0.1>", 1));
  while (!t->error()) {
    if (!clock_.wait_pending(1, 2s)) break;
    clock_.advance(250ms);
  }
  EXPECT_EQ(t->error(), "timeout");
  EXPECT_EQ(sends_of("OPTIONS"),
            (std::vector<long>{0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}));
  auto end = rt_.block_on([](ClientTxnPtr t) -> asio::awaitable<std::optional<SipMessage>> { co_return co_await t->next(); }(t));
  EXPECT_FALSE(end);
}

TEST_F(Endpoint, FinalAnswerStopsRetransmissions) {
  auto req = ep_->make_request("OPTIONS", "sip:127.0.0.1:5080", "<sip:100@127.0.0.1>;tag=x", "<sip:127.0.0.1>", 1);
  std::string via(req.header("Via").value());
  via.replace(via.find(";rport"), 6, ";rport=5099");
  via += ";received=198.51.100.4";
  auto t = ep_->send_request(req);
  clock_.wait_pending(1);
  clock_.advance(500ms);
  settle_sends(2);
  transport_->inject("SIP/2.0 405 Method Not Allowed\r\nVia: " + via + "\r\n"
                     "From: <sip:100@127.0.0.1>;tag=x\r\nTo: <sip:127.0.0.1>;tag=s\r\nCall-ID: " +
                     std::string(req.header("Call-ID").value()) + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
  auto answer = rt_.block_on([](ClientTxnPtr t) -> asio::awaitable<std::optional<SipMessage>> { co_return co_await t->next(); }(t));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 405);
  for (int i = 0; i < 20 && clock_.wait_pending(1, 200ms); ++i) clock_.advance(1s);
  EXPECT_EQ(sends_of("OPTIONS"), (std::vector<long>{0, 500}));
  EXPECT_FALSE(t->error());
  auto seen = t->seen_as();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->first, "198.51.100.4");
  EXPECT_EQ(seen->second, 5099);
}

TEST_F(Endpoint, OkToInviteResentUntilAck) {
  auto incoming = ep_->take_incoming();
  ASSERT_TRUE(incoming);
  EXPECT_FALSE(ep_->take_incoming());
  transport_->inject(kInvite);
  auto txn = rt_.block_on([](runtime::Receiver<ServerTxnPtr>& rx) -> asio::awaitable<ServerTxnPtr> {
    co_return *co_await rx.recv();
  }(*incoming));
  rt_.block_on([](ServerTxnPtr t) -> asio::awaitable<void> {
    co_await t->reply(180);
    std::vector<SipHeader> extra{SipHeader{"Content-Type", "application/sdp"}};
    co_await t->reply(200, std::move(extra), std::string("v=0\r\n"));
  }(txn));
  clock_.wait_pending(1);
  clock_.advance(500ms);
  clock_.wait_pending(1);
  clock_.advance(1000ms);
  settle_sends(4);
  transport_->inject("ACK sip:100@127.0.0.1:5099 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKack1\r\n"
                     "From: <sip:200@127.0.0.1>;tag=a\r\nTo: <sip:100@127.0.0.1>;tag=" + txn->local_tag() +
                     "\r\nCall-ID: call-1\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n");
  auto ack = rt_.block_on([](runtime::Receiver<ServerTxnPtr>& rx) -> asio::awaitable<ServerTxnPtr> {
    co_return *co_await rx.recv();
  }(*incoming));
  EXPECT_EQ(ack->request().method, "ACK");
  for (int i = 0; i < 10 && clock_.wait_pending(1, 200ms); ++i) clock_.advance(2s);
  EXPECT_EQ(sends_of("SIP/2.0 180"), (std::vector<long>{0}));
  EXPECT_EQ(sends_of("SIP/2.0 200"), (std::vector<long>{0, 500, 1500}));
  // A retransmitted INVITE gets the last answer again.
  transport_->inject(kInvite);
  settle_sends(5);
  EXPECT_EQ(sends_of("SIP/2.0 200").size(), 4u);
  const std::string last = transport_->sent().back().second;
  EXPECT_NE(last.find("Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKinv1;rport=5080;received=127.0.0.1\r\n"),
            std::string::npos) << last;
  EXPECT_NE(last.find("To: <sip:100@127.0.0.1>;tag=" + txn->local_tag()), std::string::npos);
}

TEST_F(Endpoint, CancelGets200AndTheInvite487) {
  auto incoming = ep_->take_incoming();
  transport_->inject(kInvite);
  auto txn = rt_.block_on([](runtime::Receiver<ServerTxnPtr>& rx) -> asio::awaitable<ServerTxnPtr> {
    co_return *co_await rx.recv();
  }(*incoming));
  transport_->inject("CANCEL sip:100@127.0.0.1:5099 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKinv1\r\n"
                     "From: <sip:200@127.0.0.1>;tag=a\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: call-1\r\n"
                     "CSeq: 1 CANCEL\r\nContent-Length: 0\r\n\r\n");
  settle_sends(2);
  EXPECT_TRUE(testing::wait_until([&] { return txn->cancelled(); }));
  EXPECT_EQ(sends_of("SIP/2.0 200 OK").size(), 1u);
  EXPECT_EQ(sends_of("SIP/2.0 487 Request Terminated").size(), 1u);
  // A CANCEL that matches nothing gets 481; a malformed request 400.
  transport_->inject("CANCEL sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKnone\r\n"
                     "From: <sip:200@127.0.0.1>;tag=a\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: x\r\nCSeq: 1 CANCEL\r\n\r\n");
  transport_->inject("OPTIONS sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKbad\r\n"
                     "From: <sip:200@127.0.0.1>;tag=a\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: y\r\nCSeq: 1 BYE\r\n\r\n");
  settle_sends(4);
  EXPECT_EQ(sends_of("SIP/2.0 481").size(), 1u);
  EXPECT_EQ(sends_of("SIP/2.0 400 Bad Request").size(), 1u);
}

std::string options_request(const std::string& branch) {
  return "OPTIONS sip:100@127.0.0.1:5099 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=" + branch +
         ";rport\r\nFrom: <sip:200@127.0.0.1>;tag=a\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: " + branch +
         "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
}

// An answered request over UDP is remembered for timer J (32 s): a
// retransmission at 31 s gets the stored answer and reaches nobody, one at
// 33 s is a new request.
TEST_F(Endpoint, AnsweredTransactionsAbsorbRetransmissionsUntilTimerJ) {
  auto incoming = ep_->take_incoming();
  auto next = [&] {
    return rt_.block_on([](runtime::Receiver<ServerTxnPtr>& rx) -> asio::awaitable<ServerTxnPtr> {
      co_return *co_await rx.recv();
    }(*incoming));
  };
  const std::string request = options_request("z9hG4bKj1");
  transport_->inject(request);
  auto first = next();
  first->reply_detached(200);
  settle_sends(1);
  const std::string answer = transport_->sent().back().second;
  clock_.advance(31s);
  transport_->inject(request);
  settle_sends(2);
  EXPECT_EQ(transport_->sent().back().second, answer);
  EXPECT_EQ(incoming->try_recv().status, runtime::RecvStatus::empty);
  clock_.advance(2s);
  transport_->inject(request);
  auto second = next();
  EXPECT_NE(second, first);
  EXPECT_EQ(sends_of("SIP/2.0 200").size(), 2u);  // the new one isn't answered yet
}

// A flood of distinct requests, each answered: all are remembered within
// timer J, and forgotten once it has passed.
TEST_F(Endpoint, ForgottenTransactionsLeaveTheMap) {
  auto incoming = ep_->take_incoming();
  for (int i = 0; i < 300; ++i) {
    transport_->inject(options_request("z9hG4bKflood" + std::to_string(i)));
    auto t = rt_.block_on([](runtime::Receiver<ServerTxnPtr>& rx) -> asio::awaitable<ServerTxnPtr> {
      co_return *co_await rx.recv();
    }(*incoming));
    t->reply_detached(405);
  }
  EXPECT_EQ(ep_->server_transactions(), 300u);
  clock_.advance(33s);
  transport_->inject(options_request("z9hG4bKlast"));
  rt_.block_on([](runtime::Receiver<ServerTxnPtr>& rx) -> asio::awaitable<ServerTxnPtr> {
    co_return *co_await rx.recv();
  }(*incoming));
  EXPECT_EQ(ep_->server_transactions(), 1u);
}

// The top Via of an answer gets the port (rport without a value, whatever
// its case or spacing) and the address the request came from; a Via that
// already names them keeps them, and the entries below the top one stay as
// they are. None of these may stop the endpoint from reading on.
TEST_F(Endpoint, AnswerViaNamesTheSource) {
  struct Case {
    std::string via;
    std::string answered;
  };
  const std::vector<Case> cases = {
      {"SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKv1;rport",
       "SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKv1;rport=5080;received=127.0.0.1"},
      {"SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKv2;RPORT",
       "SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKv2;rport=5080;received=127.0.0.1"},
      {"SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKv3; rport ;ttl=1",
       "SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKv3;rport=5080;ttl=1;received=127.0.0.1"},
      {"SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKv4;rport=",
       "SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKv4;rport=5080;received=127.0.0.1"},
      {"SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKv5;rport=7000",
       "SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKv5;rport=7000;received=127.0.0.1"},
      {"SIP/2.0/UDP pbx.test;received=192.0.2.7;branch=z9hG4bKv6;rport",
       "SIP/2.0/UDP pbx.test;received=192.0.2.7;branch=z9hG4bKv6;rport=5080"},
      {"SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKv7;rport, SIP/2.0/UDP 192.0.2.9;branch=z9hG4bKlow;rport",
       "SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKv7;rport=5080;received=127.0.0.1, SIP/2.0/UDP "
       "192.0.2.9;branch=z9hG4bKlow;rport"},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    // A CSeq naming another method: refused with 400 as the request is read.
    transport_->inject("OPTIONS sip:100@127.0.0.1 SIP/2.0\r\nVia: " + c.via +
                       "\r\nFrom: <sip:200@127.0.0.1>;tag=a\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: v\r\n"
                       "CSeq: 1 BYE\r\n\r\n");
    settle_sends(++sent);
    ASSERT_EQ(transport_->sent().size(), sent) << c.via;
    const std::string wire = transport_->sent().back().second;
    EXPECT_TRUE(wire.starts_with("SIP/2.0 400 Bad Request\r\n")) << wire;
    EXPECT_NE(wire.find("\r\nVia: " + c.answered + "\r\n"), std::string::npos) << wire;
  }
  // The same through a transaction's own answer.
  auto incoming = ep_->take_incoming();
  transport_->inject("OPTIONS sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKv8;Rport\r\n"
                     "From: <sip:200@127.0.0.1>;tag=a\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: w\r\n"
                     "CSeq: 1 OPTIONS\r\n\r\n");
  auto txn = rt_.block_on([](runtime::Receiver<ServerTxnPtr>& rx) -> asio::awaitable<ServerTxnPtr> {
    co_return *co_await rx.recv();
  }(*incoming));
  txn->reply_detached(200);
  settle_sends(++sent);
  ASSERT_EQ(transport_->sent().size(), sent);
  EXPECT_NE(transport_->sent().back().second.find(
                "\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKv8;rport=5080;received=127.0.0.1\r\n"),
            std::string::npos)
      << transport_->sent().back().second;
}

// A burst of requests must not overflow the system's default buffer of
// about 200 KiB: the socket asks for up to 4 MiB, as far as
// net.core.rmem_max allows, and the log says what it got.
TEST(SipUdpSocket, AsksForALargerReceiveBuffer) {
  int max = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> max;
  const int wanted = std::min(max, 4 * 1024 * 1024);
  log::Capture cap;
  runtime::Runtime rt;
  auto bound = sip_udp_bind(rt.io().get_executor(), asio::ip::make_address("127.0.0.1"));
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<SipTransport>>(bound));
  if (wanted <= 212992) GTEST_SKIP() << "net.core.rmem_max is " << max << " here";
  std::optional<long> granted;
  for (const auto& r : cap.records()) {
    const std::string head = "sip: buffer de primire UDP de ";
    if (r.text.starts_with(head)) granted = std::stol(r.text.substr(head.size()));
  }
  ASSERT_TRUE(granted);
  EXPECT_GE(*granted, wanted);  // Linux books twice what was asked, for its own overhead
  std::get<std::shared_ptr<SipTransport>>(bound)->close();
}

}  // namespace
}  // namespace corvane::sip::stack
