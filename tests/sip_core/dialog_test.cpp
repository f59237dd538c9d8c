// Server INVITE dialogs on a fake transport and the manual clock: the states
// a call goes through (calling, trying, early, waiting for ACK, confirmed),
// the 200 resent until its ACK, a BYE either way, CANCEL, refusals with
// their end reasons, REFER answered by NOTIFYs that become dialog states,
// and a 200 never acknowledged.
#include <gtest/gtest.h>

#include "fake_transport.hpp"
#include "runtime/runtime.hpp"
#include "telephony/sip/stack/dialog.hpp"

namespace corvane::sip::stack {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using sip_testing::FakeTransport;

// Builds the INVITE that opens a call. The branch is "z9hG4bK" plus the Call-ID, so a new `call`
// gives a new transaction as well as a new dialog, and a CANCEL for "call-1" must use branch
// z9hG4bKcall-1. `headers` is pasted in as it stands, so non-empty text must end in CRLF.
// Content-Length 5 counts "v=0" and its CRLF; change the two together.
std::string invite(const std::string& call = "call-1", const std::string& headers = "") {
  return "INVITE sip:100@127.0.0.1:5099 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bK" + call +
         ";rport\r\n" + headers + "From: \"Ana\" <sip:200@127.0.0.1>;tag=a\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: " + call +
         "\r\nCSeq: 1 INVITE\r\nContact: <sip:200@127.0.0.1:5080>\r\nContent-Type: application/sdp\r\n"
         "Content-Length: 5\r\n\r\nv=0\r\n";
}

// Builds a bodiless request from the caller within an existing dialog: From keeps the INVITE's tag
// "a" and To carries the tag this side chose. An ACK repeats the INVITE's CSeq, 1, and later
// requests count on from 2. Give each request its own branch, since a repeated one reads as a
// retransmission.
std::string in_dialog(const std::string& method, const std::string& our_tag, int cseq, const std::string& branch,
                      const std::string& call = "call-1") {
  return method + " sip:100@127.0.0.1:5099 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=" + branch +
         "\r\nFrom: <sip:200@127.0.0.1>;tag=a\r\nTo: <sip:100@127.0.0.1>;tag=" + our_tag + "\r\nCall-ID: " + call +
         "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\nContent-Length: 0\r\n\r\n";
}

class Dialogs : public ::testing::Test {
 protected:
  // The runtime runs its timers on clock_, so they move when a test advances it and not with real
  // time.
  Dialogs() : rt_({.clock = &clock_}) {}
  void SetUp() override {
    transport_ = std::make_shared<FakeTransport>(clock_);
    SipEndpointOptions o;
    o.outbound = SipAddress{asio::ip::make_address("127.0.0.1"), 5080};
    ep_ = SipEndpoint::create(rt_.io(), clock_, runtime::CancelToken(), transport_, o);
    // The endpoint is passed as an argument, not captured: the coroutine frame then owns its own
    // pointer, while captures would die with the temporary lambda.
    serve_ = rt_.spawn([](std::shared_ptr<SipEndpoint> ep) -> asio::awaitable<void> { co_await ep->serve(); }(ep_));
    // The incoming queue can be taken once per endpoint, so the fixture keeps it and tests read it
    // through next_txn().
    incoming_.emplace(*ep_->take_incoming());
    layer_ = SipDialogLayer::create(ep_);
    auto [tx, rx] = layer_->state_channel();
    states_tx_.emplace(std::move(tx));
    states_rx_.emplace(std::move(rx));
    // Send times are reported relative to this moment, which makes the first sends come out as 0
    // ms.
    start_ = clock_.now();
  }
  void TearDown() override {
    ep_->shutdown();
    serve_.abort();
  }
  // Waits up to 5 s of real time for the endpoint to hand over a request. The system clock is used
  // on purpose: on the manual clock this limit would never pass unless a test moved it, and would
  // count among the pending timers. Gives null when nothing came.
  ServerTxnPtr next_txn() {
    return rt_.block_on([](runtime::Receiver<ServerTxnPtr>& rx) -> asio::awaitable<ServerTxnPtr> {
      auto got = co_await rx.recv_until(runtime::system_clock(), runtime::system_clock().now() + 5s);
      co_return got.has_item() ? *got.item : nullptr;
    }(*incoming_));
  }
  std::optional<SipDialogState> next_state() {
    return rt_.block_on([](SipDialogStateReceiver& rx) -> asio::awaitable<std::optional<SipDialogState>> {
      auto got = co_await rx.recv_until(runtime::system_clock(), runtime::system_clock().now() + 5s);
      co_return got.has_item() ? std::move(got.item) : std::nullopt;
    }(*states_rx_));
  }
  // Takes up to `n` states off the queue in order and leaves the newest in last_, where tests read
  // its id and end reason. It stops at the first wait that yields nothing, so a missing state
  // shows up as a shorter list. States left unread are returned by the next call.
  std::vector<SipDialogStateKind> states(std::size_t n) {
    std::vector<SipDialogStateKind> out;
    for (std::size_t i = 0; i < n; ++i) {
      auto s = next_state();
      if (!s) break;
      out.push_back(s->kind);
      last_ = std::move(*s);
    }
    return out;
  }
  // Brings a call to the point where a test can answer or refuse it: injects the INVITE, takes its
  // transaction, creates the dialog and runs handle_invite(), which sends the 100. The next queued
  // request must be this INVITE, so route or take earlier ones first.
  SipServerInviteDialogPtr start_call(const std::string& call = "call-1", const std::string& headers = "") {
    transport_->inject(invite(call, headers));
    auto t = next_txn();
    auto made = layer_->create_server_invite(t, *states_tx_, std::nullopt);
    auto d = std::get<SipServerInviteDialogPtr>(made);
    rt_.block_on(d->handle_invite());
    return d;
  }
  // Hands the next incoming request to its dialog, as the request loop does.
  void route_next() {
    auto t = next_txn();
    // A failed ASSERT here leaves this helper but not the calling test, which goes on to its next
    // line.
    ASSERT_TRUE(t);
    auto d = layer_->match(t->request());
    ASSERT_TRUE(d);
    rt_.block_on(d->handle(t));
  }
  // Times, in whole milliseconds since start_, of the sent messages that begin with `first`. A
  // prefix such as "SIP/2.0 200" counts answers to any method, so a 200 to a BYE is included too.
  std::vector<long> sends_of(std::string_view first) {
    std::vector<long> out;
    for (auto& [at, wire] : transport_->sent()) {
      if (wire.starts_with(first)) out.push_back(long((at - start_) / 1ms));
    }
    return out;
  }
  std::string last_sent(std::string_view first) {
    std::string out;
    for (auto& [at, wire] : transport_->sent()) {
      if (wire.starts_with(first)) out = wire;
    }
    return out;
  }
  // Where the last message starting with `first` went.
  std::string last_sent_to(std::string_view first) {
    // Relies on sent() and sent_to() being parallel lists: entry i of both describes the same
    // message.
    std::string out;
    auto sent = transport_->sent();
    auto to = transport_->sent_to();
    for (std::size_t i = 0; i < sent.size(); ++i) {
      if (sent[i].second.starts_with(first)) out = to[i].text();
    }
    return out;
  }
  // The values of the headers named `name` of a sent message, in order.
  static std::vector<std::string> headers_of(const std::string& wire, std::string_view name) {
    std::vector<std::string> out;
    // std::get throws if the text did not parse as a message, which fails the test instead of
    // returning an empty list that could pass for "no such header".
    auto m = std::get<SipMessage>(sip_parse_datagram(wire));
    for (auto v : m.headers_named(name)) out.emplace_back(v);
    return out;
  }

  // Declared before rt_, which holds its address: members are built in this order and destroyed in
  // reverse, so the clock outlives the runtime.
  runtime::ManualClock clock_;
  runtime::Runtime rt_;
  std::shared_ptr<FakeTransport> transport_;
  std::shared_ptr<SipEndpoint> ep_;
  runtime::JoinHandle<void> serve_;
  std::optional<runtime::Receiver<ServerTxnPtr>> incoming_;
  std::shared_ptr<SipDialogLayer> layer_;
  std::optional<SipDialogStateSender> states_tx_;
  std::optional<SipDialogStateReceiver> states_rx_;
  SipDialogState last_;
  runtime::TimePoint start_;
};

TEST_F(Dialogs, AnsweredCallIsConfirmedByAckAndEndedByTheCallersBye) {
  auto d = start_call();
  rt_.block_on(d->ringing());
  rt_.block_on(d->accept("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n"));
  EXPECT_EQ(states(4), (std::vector<SipDialogStateKind>{SipDialogStateKind::calling, SipDialogStateKind::trying,
                                                        SipDialogStateKind::early, SipDialogStateKind::waiting_ack}));
  // The dialog id reads Call-ID, then this side's tag, then the caller's tag, joined by
  // semicolons.
  EXPECT_EQ(last_.id.text(), "call-1;" + d->id().local_tag + ";a");
  // Unacknowledged, the 200 goes out again at 500 ms and 1.5 s.
  for (int i = 0; i < 2; ++i) {
    // Both timers must be armed before the clock moves; an earlier advance would shift the resend
    // times. The steps of 500 and 1000 ms add up to resends at 500 and 1500.
    clock_.wait_pending(2);
    clock_.advance(i == 0 ? 500ms : 1000ms);
  }
  // Five sends so far: the 100, the 180 and three copies of the 200.
  ASSERT_TRUE(transport_->settle(5));
  EXPECT_EQ(sends_of("SIP/2.0 200"), (std::vector<long>{0, 500, 1500}));
  const std::string ok = last_sent("SIP/2.0 200");
  EXPECT_NE(ok.find("Contact: <sip:127.0.0.1:5099>"), std::string::npos) << ok;
  EXPECT_NE(ok.find("Content-Type: application/sdp"), std::string::npos);

  transport_->inject(in_dialog("ACK", d->id().local_tag, 1, "z9hG4bKack"));
  route_next();
  EXPECT_EQ(states(1), (std::vector<SipDialogStateKind>{SipDialogStateKind::confirmed}));
  // Long enough for further resends had the ACK not stopped them, so the count must stay at three.
  clock_.advance(10s);
  EXPECT_EQ(sends_of("SIP/2.0 200").size(), 3u);

  transport_->inject(in_dialog("BYE", d->id().local_tag, 2, "z9hG4bKbye"));
  route_next();
  EXPECT_EQ(states(1), (std::vector<SipDialogStateKind>{SipDialogStateKind::terminated}));
  EXPECT_EQ(last_.end, SipDialogEnd::remote_bye);
  EXPECT_TRUE(sip_dialog_end_remote(*last_.end));
  EXPECT_NE(last_sent("SIP/2.0 200").find("CSeq: 2 BYE"), std::string::npos);
  // A request to the ended dialog gets 481.
  transport_->inject(in_dialog("INFO", d->id().local_tag, 3, "z9hG4bKinfo"));
  route_next();
  // Seven sends: the five before the ACK, the 200 to the BYE and the 481 to the INFO.
  ASSERT_TRUE(transport_->settle(7));
  EXPECT_EQ(sends_of("SIP/2.0 481").size(), 1u);
}

TEST_F(Dialogs, CancelBeforeTheAnswerEndsTheDialogAsCancelled) {
  auto d = start_call();
  // Same branch as the INVITE, which is how the CANCEL finds its transaction. It isn't passed
  // through route_next(): the endpoint deals with it, and the dialog reports the end by itself.
  transport_->inject("CANCEL sip:100@127.0.0.1:5099 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKcall-1\r\n"
                     "From: <sip:200@127.0.0.1>;tag=a\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: call-1\r\n"
                     "CSeq: 1 CANCEL\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(states(3), (std::vector<SipDialogStateKind>{SipDialogStateKind::calling, SipDialogStateKind::trying,
                                                        SipDialogStateKind::terminated}));
  EXPECT_EQ(last_.end, SipDialogEnd::cancelled);
  // Three sends: the 100, the 200 to the CANCEL and the 487 to the INVITE.
  ASSERT_TRUE(transport_->settle(3));
  EXPECT_EQ(sends_of("SIP/2.0 487").size(), 1u);
  // Answering a cancelled call sends nothing more.
  rt_.block_on(d->accept("v=0\r\n"));
  for (auto& [at, wire] : transport_->sent()) {
    // The CSeq is checked too because the CANCEL itself was rightly answered with a 200.
    EXPECT_FALSE(wire.starts_with("SIP/2.0 200") && wire.find("CSeq: 1 INVITE") != std::string::npos) << wire;
  }
}

TEST_F(Dialogs, RefusalsEndWithThisSidesReasons) {
  const std::pair<int, SipDialogEnd> cases[] = {
      {486, SipDialogEnd::local_busy}, {603, SipDialogEnd::local_declined}, {488, SipDialogEnd::local_other}};
  int n = 0;
  for (const auto& [status, end] : cases) {
    // A fresh Call-ID per case (refused-1, refused-2, refused-3) also changes the branch, so the
    // endpoint doesn't take the next INVITE for a retransmission.
    auto d = start_call("refused-" + std::to_string(++n));
    rt_.block_on(d->reject(status));
    auto got = states(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got.back(), SipDialogStateKind::terminated);
    EXPECT_EQ(last_.end, end) << status;
    EXPECT_FALSE(sip_dialog_end_remote(end));
    layer_->remove(d->id());
  }
}

TEST_F(Dialogs, ByeAndReferFromThisSideAndTheNotifiesThatFollow) {
  auto d = start_call();
  rt_.block_on(d->accept("v=0\r\n"));
  transport_->inject(in_dialog("ACK", d->id().local_tag, 1, "z9hG4bKack"));
  route_next();
  // Drains calling, trying, waiting_ack and confirmed (no early, as the call never rang), so the
  // next state read is the NOTIFY's.
  states(4);

  // REFER inside the dialog; its NOTIFY arrives as a dialog state with the
  // transaction to answer.
  transport_->set_peer([&](const std::string& wire) {
    if (!wire.starts_with("REFER ")) return;
    auto m = std::get<SipMessage>(sip_parse_datagram(wire));
    transport_->inject("SIP/2.0 202 Accepted\r\nVia: " + std::string(*m.header("Via")) + "\r\nFrom: " +
                       std::string(*m.header("From")) + "\r\nTo: " + std::string(*m.header("To")) +
                       "\r\nCall-ID: call-1\r\nCSeq: " + std::string(*m.header("CSeq")) + "\r\nContent-Length: 0\r\n\r\n");
  });
  auto status = rt_.block_on(d->refer("sip:owner@127.0.0.1"));
  EXPECT_EQ(std::get<int>(status), 202);
  const std::string refer = last_sent("REFER ");
  // The Request-URI is the Contact of the INVITE. From and To swap places against the INVITE, as
  // this side now sends the request.
  EXPECT_TRUE(refer.starts_with("REFER sip:200@127.0.0.1:5080 SIP/2.0")) << refer;
  EXPECT_NE(refer.find("Refer-To: <sip:owner@127.0.0.1>"), std::string::npos);
  EXPECT_NE(refer.find("From: <sip:100@127.0.0.1>;tag=" + d->id().local_tag), std::string::npos);
  EXPECT_NE(refer.find("To: \"Ana\" <sip:200@127.0.0.1>;tag=a"), std::string::npos);

  // CSeq 2 belongs to the caller's own count, separate from this side's, where the REFER was 1 and
  // the BYE below is 2.
  transport_->inject(in_dialog("NOTIFY", d->id().local_tag, 2, "z9hG4bKnotify"));
  route_next();
  auto notify = next_state();
  ASSERT_TRUE(notify);
  EXPECT_EQ(notify->kind, SipDialogStateKind::notify);
  ASSERT_TRUE(notify->request && notify->transaction);
  EXPECT_EQ(notify->request->method, "NOTIFY");
  rt_.block_on(notify->transaction->reply(200));

  // BYE from this side ends the dialog at once; its CSeq follows the REFER's.
  transport_->set_peer({});
  // Spawned, not awaited: with no peer the BYE gets no answer, yet the dialog must report its end
  // without one.
  auto bye = rt_.spawn(d->bye());
  EXPECT_EQ(states(1), (std::vector<SipDialogStateKind>{SipDialogStateKind::terminated}));
  EXPECT_EQ(last_.end, SipDialogEnd::local_bye);
  ASSERT_TRUE(transport_->settle(5));
  EXPECT_NE(last_sent("BYE ").find("CSeq: 2 BYE"), std::string::npos);
  bye.abort();
}

TEST_F(Dialogs, UnacknowledgedAnswerEndsWithByeAsTimeout) {
  auto d = start_call();
  rt_.block_on(d->accept("v=0\r\n"));
  states(3);
  // Moves in steps of 1 s and asks the dialog for its state, so each resend can arm its next timer
  // on the way and the test does not depend on the exact time limit.
  testing::wait_until(
      [&] {
        if (d->state() == SipDialogStateKind::terminated) return true;
        clock_.wait_pending(1, 200ms);
        clock_.advance(1s);
        return false;
      },
      20s, std::chrono::microseconds(0));
  EXPECT_EQ(states(1), (std::vector<SipDialogStateKind>{SipDialogStateKind::terminated}));
  EXPECT_EQ(last_.end, SipDialogEnd::timeout);
  ASSERT_TRUE(transport_->settle(1));
  EXPECT_FALSE(last_sent("BYE ").empty());
}

// RFC 3261 §12.1.1: the answers that make the dialog carry the Record-Route
// list as it came (the 100 does not: it has no To tag), and the dialog's
// own requests follow it as a route set: a loose router keeps the remote
// target as the Request-URI and is the first hop; a strict one becomes the
// Request-URI with the remote target last in the Route list.
TEST_F(Dialogs, RecordRouteMakesTheRouteSetOfOurRequests) {
  const std::string rr = "Record-Route: <sip:192.0.2.50:5070;lr;ftag=a>, <sip:proxy.example;lr>\r\n"
                         "Record-Route: <sip:192.0.2.52;transport=tcp;lr>\r\n";
  auto d = start_call("call-rr", rr);
  rt_.block_on(d->ringing());
  rt_.block_on(d->accept("v=0\r\n"));
  // The answers repeat both header lines unsplit, whereas the Route headers of the BYE below list
  // the three entries one by one.
  const std::vector<std::string> listed = {"<sip:192.0.2.50:5070;lr;ftag=a>, <sip:proxy.example;lr>",
                                           "<sip:192.0.2.52;transport=tcp;lr>"};
  for (std::string_view first : {"SIP/2.0 180", "SIP/2.0 200"}) {
    const std::string answer = last_sent(first);
    EXPECT_EQ(headers_of(answer, "Record-Route"), listed) << answer;
    EXPECT_EQ(headers_of(answer, "Contact"), (std::vector<std::string>{"<sip:127.0.0.1:5099>"})) << answer;
    EXPECT_NE(answer.find("To: <sip:100@127.0.0.1>;tag=" + d->id().local_tag), std::string::npos) << answer;
  }
  EXPECT_TRUE(headers_of(last_sent("SIP/2.0 100"), "Record-Route").empty());
  transport_->inject(in_dialog("ACK", d->id().local_tag, 1, "z9hG4bKack", "call-rr"));
  route_next();

  auto bye = rt_.spawn(d->bye());
  ASSERT_TRUE(transport_->settle(4));
  const std::string sent = last_sent("BYE ");
  EXPECT_TRUE(sent.starts_with("BYE sip:200@127.0.0.1:5080 SIP/2.0\r\n")) << sent;
  EXPECT_EQ(headers_of(sent, "Route"),
            (std::vector<std::string>{"<sip:192.0.2.50:5070;lr;ftag=a>", "<sip:proxy.example;lr>",
                                      "<sip:192.0.2.52;transport=tcp;lr>"}));
  EXPECT_EQ(last_sent_to("BYE "), "192.0.2.50:5070");
  bye.abort();

  // The first entry has no lr parameter, which marks a strict router.
  auto strict = start_call("call-strict", "Record-Route: <sip:192.0.2.60:5080;ftag=a>, <sip:192.0.2.61;lr>\r\n");
  rt_.block_on(strict->accept("v=0\r\n"));
  auto bye2 = rt_.spawn(strict->bye());
  // The count runs over the whole test: four sends from the first call, then 100, 200 and BYE. The
  // third call brings it to ten.
  ASSERT_TRUE(transport_->settle(7));
  const std::string strict_bye = last_sent("BYE ");
  EXPECT_TRUE(strict_bye.starts_with("BYE sip:192.0.2.60:5080;ftag=a SIP/2.0\r\n")) << strict_bye;
  EXPECT_EQ(headers_of(strict_bye, "Route"),
            (std::vector<std::string>{"<sip:192.0.2.61;lr>", "<sip:200@127.0.0.1:5080>"}));
  EXPECT_EQ(last_sent_to("BYE "), "192.0.2.60:5080");
  bye2.abort();

  // Without a route set the BYE goes back where the INVITE came from.
  auto direct = start_call("call-direct");
  rt_.block_on(direct->accept("v=0\r\n"));
  EXPECT_TRUE(headers_of(last_sent("SIP/2.0 200"), "Record-Route").empty());
  auto bye3 = rt_.spawn(direct->bye());
  ASSERT_TRUE(transport_->settle(10));
  EXPECT_TRUE(headers_of(last_sent("BYE "), "Route").empty());
  EXPECT_EQ(last_sent_to("BYE "), "127.0.0.1:5080");
  bye3.abort();
}

// A re-INVITE or UPDATE refreshes the target: its 2xx names ours again
// (RFC 3261 §12.2.2, §14.2), though the receiver gives only the SDP.
TEST_F(Dialogs, TargetRefreshAnswersCarryOurContact) {
  auto d = start_call();
  rt_.block_on(d->accept("v=0\r\n"));
  transport_->inject(in_dialog("ACK", d->id().local_tag, 1, "z9hG4bKack"));
  route_next();
  states(4);
  int cseq = 2;
  // Sent with CSeq 2, 3 and 4. INFO is the counter-case: it doesn't refresh the target, so its 200
  // carries no Contact.
  for (std::string method : {"INVITE", "UPDATE", "INFO"}) {
    transport_->inject(in_dialog(method, d->id().local_tag, cseq, "z9hG4bKrefresh" + std::to_string(cseq)));
    route_next();
    auto s = next_state();
    ASSERT_TRUE(s && s->transaction) << method;
    rt_.block_on(s->transaction->reply(200, {{"Content-Type", "application/sdp"}}, "v=0\r\n"));
    const std::string ok = last_sent("SIP/2.0 200");
    // Makes sure this is the answer to the current request and not the 200 of the previous round,
    // whose Contact would mislead the checks below.
    ASSERT_NE(ok.find("CSeq: " + std::to_string(cseq) + " " + method), std::string::npos) << ok;
    const auto contact = headers_of(ok, "Contact");
    if (method == "INFO") {
      EXPECT_TRUE(contact.empty()) << ok;
    } else {
      EXPECT_EQ(contact, (std::vector<std::string>{"<sip:127.0.0.1:5099>"})) << method << "\n" << ok;
    }
    ++cseq;
  }
}

// The result holds either an optional tag or an error text. A header without a tag is valid and
// gives nullopt; an unclosed angle bracket or a scheme like http gives the error.
TEST(DialogTags, ToTagReading) {
  EXPECT_EQ(std::get<std::optional<std::string>>(sip_header_tag("<sip:a@b>;tag=x1")), "x1");
  EXPECT_EQ(std::get<std::optional<std::string>>(sip_header_tag("sip:a@b")), std::nullopt);
  EXPECT_TRUE(std::holds_alternative<std::string>(sip_header_tag("<sip:a@b;tag=x")));
  EXPECT_TRUE(std::holds_alternative<std::string>(sip_header_tag("<http://x>;tag=1")));
}

}  // namespace
}  // namespace corvane::sip::stack
