/*
 * Implements the SIP transaction layer over one transport. Outgoing requests become
 * ClientTransactions, resent by drive_client until on_response finds them by Via branch and queues
 * the answers. Incoming requests are matched by branch and method in on_request: a retransmission
 * gets the stored answer again, while a new one is queued for the owner, who answers through
 * ServerTransaction. serve feeds received messages to dispatch, and when receiving ends, or the
 * token is cancelled, shutdown stops it all. The endpoint's mu_ guards the shared maps and task
 * list, and each transaction has a mutex of its own.
 */
#include "telephony/sip/stack/endpoint.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include <boost/asio/use_awaitable.hpp>

#include "base/log_text.hpp"
#include "base/log.hpp"
#include "telephony/sip/stack/uri.hpp"
#include "util/ids.hpp"

namespace corvane::sip::stack {

namespace asio = boost::asio;

namespace {

std::string top_via(const SipMessage& m) {
  auto v = m.header("Via");
  if (!v) return {};
  // The first entry of a comma list.
  std::string_view s = *v;
  // A comma inside angle brackets does not end the entry. The result is an unchanged prefix of the
  // header value, which response_wire relies on to append the rest.
  int angle = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') ++angle;
    if (s[i] == '>' && angle) --angle;
    if (s[i] == ',' && !angle) return std::string(s.substr(0, i));
  }
  return std::string(s);
}

// The top Via entry of a request as its answer carries it: an rport
// without a value (any case or spacing) gets the source port, and
// `received` the source address unless the entry has one already.
std::string via_with_source(std::string_view top, const SipAddress& source) {
  std::string out;
  // Room for the port and address that may be added below.
  out.reserve(top.size() + 48);
  std::size_t semi = top.find(';');
  // For "SIP/2.0/UDP h;rport;branch=b" from source port 40000, the result is "SIP/2.0/UDP
  // h;rport=40000;branch=b;received=" followed by the source address. Without a semicolon the
  // whole entry is copied and only received is added.
  out += top.substr(0, semi);
  bool rport_seen = false;
  while (semi != std::string_view::npos) {
    const std::size_t next = top.find(';', semi + 1);
    const std::string_view param =
        top.substr(semi + 1, next == std::string_view::npos ? std::string_view::npos : next - semi - 1);
    std::string_view trimmed = param;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
    std::string_view key = trimmed.substr(0, trimmed.find('='));
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    // Both "rport" and "rport=" give an empty value here and are filled in; "rport=5" is copied
    // unchanged.
    std::string_view value = key.size() < trimmed.size() ? trimmed.substr(trimmed.find('=') + 1) : std::string_view();
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    out += ';';
    if (!rport_seen && sip_iequals(key, "rport")) {
      rport_seen = true;
      if (value.empty()) {
        out += "rport=";
        out += std::to_string(source.port);
      } else {
        out += param;
      }
    } else {
      // The untrimmed text is copied, so the sender gets its other parameters back with their own
      // spacing.
      out += param;
    }
    semi = next;
  }
  if (!sip_header_param(top, "received")) {
    out += ";received=";
    out += source.ip.to_string();
  }
  return out;
}

std::string branch_of(const SipMessage& m) { return sip_header_param(top_via(m), "branch").value_or(""); }

std::pair<std::string, std::string> cseq_of(const SipMessage& m) {
  // "7 INVITE" gives ("7", "INVITE"). The number stays text, since it is used only as part of a
  // lookup key. Without a blank the method is empty, and a missing header gives two empty strings.
  std::string_view c = m.header("CSeq").value_or("");
  std::size_t sp = c.find_first_of(" \t");
  if (sp == std::string_view::npos) return {std::string(c), ""};
  std::string_view method = c.substr(sp);
  while (!method.empty() && (method.front() == ' ' || method.front() == '\t')) method.remove_prefix(1);
  return {std::string(c.substr(0, sp)), std::string(method)};
}

// Where the top Via of an answer says the server saw us: `received` when it
// reads as an IP address (anything else is ignored, never copied into our
// Contact), else the host our Via named; the port of `rport`.
std::optional<SipSeenAs> seen_in(std::string_view via) {
  auto received = sip_header_param(via, "received");
  auto rport = sip_header_param(via, "rport");
  std::optional<std::uint16_t> port;
  if (rport && !rport->empty()) {
    // Anything outside 1 to 65535 is ignored, so the narrowing cast loses nothing.
    if (auto p = sip_parse_u32(*rport); p && *p > 0 && *p < 65536) port = std::uint16_t(*p);
  }
  std::optional<std::string> host;
  if (received) {
    std::string_view r = *received;
    // An IPv6 address may arrive in brackets, which make_address does not accept.
    if (r.starts_with('[') && r.ends_with(']')) r = r.substr(1, r.size() - 2);
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address(r, ec);
    if (!ec) host = ip.to_string();
  }
  if (!host && !port) return std::nullopt;
  if (!host) {
    // Only the port was given: the host is the one our Via named.
    std::string_view sent_by = via.substr(via.find(' ') == std::string_view::npos ? 0 : via.find(' ') + 1);
    sent_by = sent_by.substr(0, sent_by.find(';'));
    if (sent_by.starts_with("[")) {
      host = std::string(sent_by.substr(1, sent_by.find(']') - 1));
    } else {
      host = std::string(sent_by.substr(0, sent_by.rfind(':')));
    }
  }
  return SipSeenAs{std::move(*host), port};
}

// Debug traces never show credentials, nor our Contact's token.
std::string masked(std::string wire) {
  // The leading newline ties the match to the start of a line, so the same words inside another
  // header's value are left alone. The header name stays visible and its value becomes " ***".
  for (std::string_view name : {"\nAuthorization:", "\nProxy-Authorization:"}) {
    std::size_t at = 0;
    while ((at = wire.find(name, at)) != std::string::npos) {
      std::size_t start = at + name.size();
      std::size_t end = wire.find('\r', start);
      if (end == std::string::npos) end = wire.find('\n', start);
      if (end == std::string::npos) end = wire.size();
      wire.replace(start, end - start, " ***");
      // The search goes on behind the name just handled, so the loop always moves forward.
      at = start;
    }
  }
  return sip_tokens_masked(wire);
}

bool tracing() { return log::enabled(log::Level::debug, log::kSipStackModule); }

// The message below its heading, each line indented and escaped: a peer's
// bytes can start no line of the log nor steer the terminal showing it.
void trace(std::string_view direction, const SipAddress& peer, const std::string& wire) {
  // Tested first, so that masking and escaping cost nothing while debug logging is off.
  if (!tracing()) return;
  log::debug(log::kSipStackModule, "sip: {} {}\n{}", direction, peer.text(), log::outside_lines(masked(wire), "    "));
}

// `n` letters and digits for tags, branches and Call-IDs, unpredictable to
// anyone who would forge an answer. The bytes come from OpenSSL's generator
// through a small pool per thread, so that a message costs no system call;
// the system generator stands in should OpenSSL ever fail.
// Never inlined into a coroutine: Clang may keep the address of the pool of
// the thread a task ran on before a suspension.
[[gnu::noinline]] std::string random_token(std::size_t n) {
  static constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  thread_local std::array<unsigned char, 256> pool;
  // Starting at the full size marks the pool as spent, so the first call on each thread fills it.
  thread_local std::size_t used = pool.size();
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    if (used == pool.size()) {
      if (RAND_bytes(pool.data(), int(pool.size())) != 1) {
        while (out.size() < n) out += base62_encode();
        out.resize(n);
        return out;
      }
      used = 0;
    }
    // Bytes from 248 to 255 are skipped, so n characters may use more than n bytes. Folding them
    // in would favour the first eight digits, which would come up 5 times in 256 instead of 4. A
    // byte of 100 gives index 38, the letter c.
    const unsigned char b = pool[used++];
    if (b < 248) out += kDigits[b % 62];  // 248 = 4 * 62: every digit equally likely
  }
  return out;
}

}  // namespace

std::string sip_tokens_masked(std::string_view text) {
  // Matches the parameter with its semicolon and equals sign, in any letter case. For a parameter
  // named p, ";p=abc;x=1" becomes ";p=…;x=1", and every occurrence in the text is replaced.
  const std::string key = ";" + std::string(kSipContactTokenParam) + "=";
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = 0; at + key.size() <= text.size(); ++at) {
    if (!sip_iequals(text.substr(at, key.size()), key)) continue;
    const std::size_t start = at + key.size();
    // The value ends at the first character that closes a parameter, a URI or a line; without one
    // it runs to the end of the text.
    std::size_t end = text.find_first_of(";>?&,\" \t\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    out.append(text.substr(copied, start - copied));
    // Nothing of it: with the token anyone can start calls from anywhere.
    out += "…";
    copied = end;
    // The loop's own increment then lands on end, the first character not yet examined.
    at = end - 1;
  }
  out.append(text.substr(copied));
  return out;
}

std::string sip_status_text(const SipMessage& response) {
  // The peer's own wording wins; the standard phrase stands in when the reason is empty.
  std::string reason = response.reason.empty() ? std::string(sip_reason_phrase(response.status)) : response.reason;
  return std::to_string(response.status) + " " + reason;
}

// ---------------------------------------------------------------- client

asio::awaitable<std::optional<SipMessage>> ClientTransaction::next() { co_return co_await rx_.recv(); }

std::optional<std::string> ClientTransaction::error() const {
  // Copied out under the lock, because on_response, drive_client and shutdown may write these
  // fields while the owner reads them.
  std::lock_guard lock(mu_);
  return error_;
}

std::optional<SipAddress> ClientTransaction::answered_from() const {
  std::lock_guard lock(mu_);
  return answered_from_;
}

std::optional<SipSeenAs> ClientTransaction::seen_as() const {
  std::lock_guard lock(mu_);
  return seen_as_;
}

// ---------------------------------------------------------------- server

std::string ServerTransaction::local_tag() {
  std::lock_guard lock(mu_);
  // Made on first use and then kept, so that all answers of this transaction carry the same To
  // tag, as a dialog requires.
  if (!tag_) tag_ = SipEndpoint::new_tag();
  return *tag_;
}

bool ServerTransaction::answered() const {
  std::lock_guard lock(mu_);
  return final_;
}

void ServerTransaction::set_answer_headers(std::vector<SipHeader> headers) {
  std::lock_guard lock(mu_);
  answer_headers_ = std::move(headers);
}

// Builds an answer and records it, without sending it. It returns nothing once a final answer
// exists, which settles the race between the owner's reply and the 487 of a CANCEL: whichever
// takes the lock first is sent and the other is dropped.
std::optional<std::string> ServerTransaction::take_reply(SipEndpoint& ep, int status,
                                                         const std::vector<SipHeader>& extra,
                                                         const std::string& body) {
  std::vector<SipHeader> own;
  // The stored headers go into answers from 101 to 299 only, and a header of the same name in
  // extra replaces the stored one.
  if (status > 100 && status < 300) {
    std::lock_guard lock(mu_);
    for (const auto& h : answer_headers_) {
      const bool given = std::any_of(extra.begin(), extra.end(), [&](const SipHeader& e) { return sip_iequals(e.name, h.name); });
      if (!given) own.push_back(h);
    }
  }
  // Built before the lock below is taken, because response_wire may call local_tag, which locks
  // mu_ itself.
  std::string wire;
  if (own.empty()) {
    wire = ep.response_wire(*this, status, extra, body);
  } else {
    own.insert(own.end(), extra.begin(), extra.end());
    wire = ep.response_wire(*this, status, own, body);
  }
  {
    std::lock_guard lock(mu_);
    if (final_) return std::nullopt;
    if (status >= 200) final_ = true;
    // Kept for on_request, which sends it again when the request is retransmitted.
    last_response_ = wire;
  }
  // A transaction without a key, such as that of a CANCEL, is not in servers_ and has nothing to
  // expire.
  if (status >= 200 && !key_.empty()) ep.server_linger(key_, request_.method == "INVITE");
  const bool invite_2xx = request_.method == "INVITE" && status >= 200 && status < 300;
  // Over UDP a 2xx to an INVITE can be lost, and it is resent until its ACK arrives.
  if (invite_2xx && ep.proto() == SipProto::udp) {
    auto [number, method] = cseq_of(request_);
    std::string key = std::string(request_.header("Call-ID").value_or("")) + " " + number;
    {
      std::lock_guard lock(ep.mu_);
      // Entered before the caller sends the answer, since on_request marks only an entry that
      // exists already. The key is Call-ID and CSeq number, because the ACK of a 2xx comes with a
      // branch of its own.
      ep.awaiting_ack_[key] = false;
    }
    ep.spawn_detached(ep.resend_2xx(key, wire, source_));
  }
  return wire;
}

asio::awaitable<void> ServerTransaction::reply(int status, std::vector<SipHeader> extra, std::string body) {
  // The link to the endpoint is weak, so a transaction kept by its owner does not hold the
  // endpoint alive, and a reply after its end does nothing.
  auto ep = endpoint_.lock();
  if (!ep) co_return;
  auto wire = take_reply(*ep, status, extra, body);
  if (!wire) co_return;
  co_await ep->send_wire(std::move(*wire), source_);
}

void ServerTransaction::reply_detached(int status) {
  auto ep = endpoint_.lock();
  if (!ep) return;
  auto wire = take_reply(*ep, status, {}, {});
  if (wire) ep->send_detached(std::move(*wire), source_);
}

// ---------------------------------------------------------------- endpoint

std::shared_ptr<SipEndpoint> SipEndpoint::create(asio::io_context& io, runtime::Clock& clock,
                                                 runtime::CancelToken token, std::shared_ptr<SipTransport> transport,
                                                 SipEndpointOptions options) {
  auto ep = std::shared_ptr<SipEndpoint>(
      new SipEndpoint(io, clock, std::move(token), std::move(transport), std::move(options)));
  auto [tx, rx] = runtime::unbounded_channel<ServerTxnPtr>();
  ep->incoming_tx_.emplace(std::move(tx));
  ep->incoming_rx_.emplace(std::move(rx));
  // Cancelling the token shuts the endpoint down.
  std::weak_ptr<SipEndpoint> weak = ep;
  // A weak pointer, because the endpoint owns this token and a strong one in the callback could
  // keep it alive for good.
  ep->token_.on_cancel([weak] {
    if (auto e = weak.lock()) e->shutdown();
  });
  return ep;
}

SipEndpoint::SipEndpoint(asio::io_context& io, runtime::Clock& clock, runtime::CancelToken token,
                         std::shared_ptr<SipTransport> transport, SipEndpointOptions options)
    : io_(io), clock_(clock), token_(std::move(token)), transport_(std::move(transport)), options_(std::move(options)) {}

SipEndpoint::~SipEndpoint() { transport_->close(); }

// Hands out the stream of new transactions once; later calls get nothing.
std::optional<runtime::Receiver<ServerTxnPtr>> SipEndpoint::take_incoming() {
  std::lock_guard lock(mu_);
  if (!incoming_rx_) return std::nullopt;
  auto rx = std::move(incoming_rx_);
  // A moved-from optional still counts as filled, so it is emptied by hand; otherwise a second
  // caller would get a hollow receiver.
  incoming_rx_.reset();
  return rx;
}

// The prefix is the magic cookie RFC 3261 requires of branches. The 16 random characters carry
// about 95 bits, which keeps branches distinct as keys of clients_.
std::string SipEndpoint::new_branch() { return "z9hG4bK" + random_token(16); }
std::string SipEndpoint::new_tag() { return random_token(16); }
std::string SipEndpoint::new_call_id() { return random_token(24); }

std::string SipEndpoint::via(const std::string& branch) const {
  SipAddress l = local();
  // rport goes out without a value and asks the server to fill in the port it saw, which seen_in
  // reads from the answer.
  std::string v = "SIP/2.0/" + std::string(sip_proto_name(proto())) + " " + l.text() + ";rport;branch=" + branch;
  if (proto() != SipProto::udp) v += ";alias";  // RFC 5923: reuse this connection for requests to us
  return v;
}

// Builds a request with a fresh branch and the common headers. The From value is used as given, so
// the caller has to put its tag there. Without a call_id a new one is made.
SipMessage SipEndpoint::make_request(std::string method, std::string uri, std::string from, std::string to,
                                     std::uint32_t cseq, std::optional<std::string> call_id) const {
  SipMessage m;
  m.request = true;
  m.uri = std::move(uri);
  m.add_header("Via", via(new_branch()));
  m.add_header("Max-Forwards", "70");
  m.add_header("From", std::move(from));
  m.add_header("To", std::move(to));
  m.add_header("Call-ID", call_id.value_or(new_call_id()));
  m.add_header("CSeq", std::to_string(cseq) + " " + method);
  m.add_header("User-Agent", options_.user_agent);
  // Moved last, because the CSeq header above still reads it.
  m.method = std::move(method);
  return m;
}

// Starts work that nobody awaits. The handles are kept so that shutdown can abort what still runs,
// and finished ones are dropped on each call so that the list does not grow for ever. After
// shutdown the work is discarded without starting.
void SipEndpoint::spawn_detached(asio::awaitable<void> work) {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  std::erase_if(tasks_, [](const runtime::JoinHandle<void>& h) { return h.is_finished(); });
  tasks_.push_back(runtime::spawn(io_, std::move(work)));
}

asio::awaitable<void> SipEndpoint::send_wire(std::string wire, SipAddress to) {
  trace("trimis către", to, wire);
  co_await transport_->send(std::move(wire), to);
}

void SipEndpoint::send_detached(std::string wire, SipAddress to) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
  }
  trace("trimis către", to, wire);
  // The direct path spares a task for each message; a coroutine is started only when send_now does
  // not take the message.
  if (transport_->send_now(wire, to)) return;
  // The lambda has parameters instead of captures: parameters are moved into the coroutine's
  // frame, while captures would die with the temporary lambda.
  spawn_detached([](std::shared_ptr<SipTransport> transport, std::string wire, SipAddress to) -> asio::awaitable<void> {
    co_await transport->send(std::move(wire), to);
  }(transport_, std::move(wire), to));
}

// Sends once, with no resending and no matching of answers. The result is the error text, if there
// is one.
asio::awaitable<std::optional<std::string>> SipEndpoint::send_stateless(const SipMessage& m,
                                                                        std::optional<SipAddress> to) {
  auto dest = to ? to : options_.outbound;
  if (!dest) co_return std::string("no destination");
  std::string wire = sip_serialize(m);
  trace("trimis către", *dest, wire);
  co_return co_await transport_->send(std::move(wire), *dest);
}

// Returns at once; answers come through next() and failures through error(). The request needs a
// branch of its own, since that is the key by which answers find it.
ClientTxnPtr SipEndpoint::send_request(SipMessage request, std::optional<SipAddress> to) {
  auto t = std::make_shared<ClientTransaction>();
  t->branch_ = branch_of(request);
  t->request_ = std::move(request);
  auto [tx, rx] = runtime::unbounded_channel<SipMessage>();
  t->tx_ = std::move(tx);
  t->rx_ = std::move(rx);
  // A wake-up of one slot for drive_client, separate from the answers, which belong to the owner.
  auto [ended_tx, ended_rx] = runtime::bounded_channel<bool>(1);
  t->ended_tx_ = std::move(ended_tx);
  t->ended_rx_ = std::move(ended_rx);
  auto dest = to ? to : options_.outbound;
  bool stopped;
  {
    std::lock_guard lock(mu_);
    stopped = stopped_;
    // Registered under the same lock as the stopped_ test, so that shutdown either finds the
    // transaction in clients_ and ends it, or has already run and the error below is reported.
    if (!stopped && dest) clients_[t->branch_] = t;
  }
  if (stopped || !dest) {
    std::lock_guard lock(t->mu_);
    t->error_ = stopped ? "the SIP stack has stopped" : "no destination";
    t->final_ = true;
    t->tx_.close();
    return t;
  }
  spawn_detached(drive_client(t, *dest));
  return t;
}

asio::awaitable<void> SipEndpoint::drive_client(ClientTxnPtr t, SipAddress to) {
  auto self = shared_from_this();
  const std::string wire = sip_serialize(t->request_);
  auto end = [&](std::optional<std::string> error) {
    {
      std::lock_guard lock(t->mu_);
      // on_response, shutdown and this function compete to finish the transaction; the exchange
      // lets the first one decide, so a time-out cannot overwrite an answer.
      if (!t->final_.exchange(true)) {
        t->error_ = std::move(error);
        t->tx_.close();
      }
    }
    // Taken after the transaction's lock has been released, so the two are not nested here.
    std::lock_guard lock(mu_);
    clients_.erase(t->branch_);
  };
  trace("trimis către", to, wire);
  if (auto err = co_await transport_->send(wire, to)) {
    end(*err);
    co_return;
  }
  const auto& timers = options_.timers;
  // With T1 at 500 ms this is 32 s.
  const runtime::TimePoint deadline = clock_.now() + 64 * timers.t1;  // timer F
  const bool udp = proto() == SipProto::udp;
  runtime::Duration interval = timers.t1;  // timer E, over UDP only
  for (;;) {
    // The final answer ends the wait at once, so that an answered
    // transaction holds neither a task nor a timer.
    const runtime::TimePoint next = udp ? std::min(clock_.now() + interval, deadline) : deadline;
    auto waited = t->ended_rx_.recv_until(clock_, next);
    co_await std::move(waited);
    // final_ decides, not the result of the wait: on_response sets it before it sends the wake-up.
    if (t->final_) {
      end(std::nullopt);
      co_return;
    }
    if (clock_.now() >= deadline) {
      end(std::string("timeout"));
      co_return;
    }
    // Reached over UDP only, since for other transports the wait above lasts until the deadline.
    trace("retrimis către", to, wire);
    co_await transport_->send(wire, to);
    // With T1 at 500 ms and T2 at 4 s the waits are 0.5, 1, 2, 4 and 4 s and so on. Once a
    // provisional answer has come, the wait goes straight to T2.
    interval = t->provisional_ ? timers.t2 : std::min(interval * 2, timers.t2);
  }
}

asio::awaitable<void> SipEndpoint::resend_2xx(std::string key, std::string wire, SipAddress to) {
  auto self = shared_from_this();
  const auto& timers = options_.timers;
  const runtime::TimePoint deadline = clock_.now() + 64 * timers.t1;
  runtime::Duration interval = timers.t1;
  for (;;) {
    // Waits before the first resend, because the reply itself has just sent the first copy.
    co_await runtime::sleep_until(clock_, std::min(clock_.now() + interval, deadline));
    {
      std::lock_guard lock(mu_);
      auto it = awaiting_ack_.find(key);
      // Ends when the ACK has set the entry to true, when the entry is gone, or when 64 times T1
      // have passed. Erasing it in all three cases keeps the map from growing.
      if (it == awaiting_ack_.end() || it->second || clock_.now() >= deadline) {
        awaiting_ack_.erase(key);
        co_return;
      }
    }
    trace("retrimis către", to, wire);
    co_await transport_->send(wire, to);
    interval = std::min(interval * 2, timers.t2);
  }
}

asio::awaitable<std::string> SipEndpoint::serve() {
  // Keeps the endpoint alive while the callback below holds a bare this.
  auto self = shared_from_this();
  std::string why = co_await transport_->receive([this](SipInbound in) { dispatch(std::move(in)); });
  shutdown();
  co_return why;
}

// Stops the endpoint once; later calls return at the stopped_ test, which matters because both the
// token and the end of serve lead here. Unanswered client transactions end with an error, so their
// owners stop waiting.
void SipEndpoint::shutdown() {
  std::vector<runtime::JoinHandle<void>> tasks;
  decltype(clients_) clients;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    // The lists are swapped out under the lock and worked through after its release, so mu_ is not
    // held while the transport is closed and tasks are aborted.
    tasks.swap(tasks_);
    clients.swap(clients_);
    incoming_tx_.reset();  // ends the stream of new transactions
  }
  transport_->close();
  for (auto& [branch, t] : clients) {
    std::lock_guard lock(t->mu_);
    if (!t->final_.exchange(true)) {
      t->error_ = "the SIP stack has stopped";
      t->tx_.close();
    }
  }
  for (auto& h : tasks) h.abort();
}

void SipEndpoint::dispatch(SipInbound in) {
  if (auto* e = std::get_if<SipParseError>(&in.item)) {
    log::debug(log::kSipStackModule, "sip: mesaj refuzat de la {}: {}", in.source.text(), log::outside_text(e->text));
    // A parse error without a reply status is only logged.
    if (e->reply) answer_refused(*e, in.source);
    return;
  }
  SipMessage& m = std::get<SipMessage>(in.item);
  // Tested here as well as in trace, since the message would otherwise be serialised for each
  // arrival even with tracing off.
  if (tracing()) trace("primit de la", in.source, sip_serialize(m));
  if (m.request) {
    on_request(std::move(m), in.source);
  } else {
    on_response(std::move(m), in.source);
  }
}

void SipEndpoint::on_response(SipMessage m, SipAddress source) {
  const std::string via = top_via(m);
  ClientTxnPtr t;
  {
    std::lock_guard lock(mu_);
    auto it = clients_.find(branch_of(m));
    if (it == clients_.end()) return;  // a late or stray answer
    t = it->second;
  }
  auto [number, method] = cseq_of(m);
  // A matching branch is not enough: the CSeq method must be that of the request, or the answer is
  // dropped.
  if (method != t->request_.method) return;
  auto seen = seen_in(via);
  std::lock_guard lock(t->mu_);
  if (t->final_) return;  // a retransmitted final answer
  t->answered_from_ = source;
  t->seen_as_ = std::move(seen);
  if (m.status < 200) {
    // Tells drive_client to slow its resending to T2.
    t->provisional_ = true;
    t->tx_.try_send(std::move(m));
    return;
  }
  t->final_ = true;
  // Queued before the close, so that the owner still receives the final answer and then the end of
  // the stream.
  t->tx_.try_send(std::move(m));
  t->tx_.close();
  // Wakes drive_client, which removes the transaction from clients_. Copies of the answer that
  // arrive before then stop at the final_ test above.
  t->ended_tx_.try_send(true);
}

// Sorts requests into three cases. An ACK either closes a refused INVITE and ends here, or goes on
// to the owner. A CANCEL is answered on the spot. Any other request is matched against servers_ as
// new or retransmitted.
void SipEndpoint::on_request(SipMessage m, SipAddress source) {
  const std::string branch = branch_of(m);
  auto [number, cseq_method] = cseq_of(m);
  std::vector<std::pair<std::string, SipAddress>> resend;
  auto ep = shared_from_this();

  if (m.method == "ACK") {
    std::lock_guard lock(mu_);
    // The ACK of a refusal has the INVITE's branch, so it is looked up under that method. The ACK
    // of a 2xx has a new one and falls through to the Call-ID key.
    auto it = servers_.find(branch + " INVITE");
    if (it != servers_.end()) {
      std::lock_guard tl(it->second->mu_);
      // The ACK of a refusal belongs to its INVITE transaction.
      if (it->second->final_ && it->second->last_response_ &&
          !it->second->last_response_->starts_with("SIP/2.0 2")) {
        return;
      }
    }
    std::string key = std::string(m.header("Call-ID").value_or("")) + " " + number;
    auto ack = awaiting_ack_.find(key);
    // Stops resend_2xx at its next wake-up. The ACK still goes on below, because the owner may
    // need its body.
    if (ack != awaiting_ack_.end()) ack->second = true;
  }

  if (m.method == "CANCEL") {
    ServerTxnPtr invite;
    {
      std::lock_guard lock(mu_);
      auto it = servers_.find(branch + " INVITE");
      if (it != servers_.end()) invite = it->second;
    }
    // A transaction only for building the answer. It is not stored in servers_, so a retransmitted
    // CANCEL is simply answered afresh.
    auto cancel = std::make_shared<ServerTransaction>();
    cancel->endpoint_ = ep;
    cancel->request_ = std::move(m);
    cancel->source_ = source;
    // 481 says that no such INVITE is known.
    if (!invite) {
      cancel->reply_detached(481);
      return;
    }
    cancel->reply_detached(200);
    // An INVITE that already has its final answer is left as it is; the CANCEL still gets its 200.
    if (!invite->answered()) {
      // Set before the 487 goes out and before the signal, so that whoever the signal wakes finds
      // the flag already true.
      invite->cancelled_ = true;
      spawn_detached([](ServerTxnPtr inv) -> asio::awaitable<void> {
        co_await inv->reply(487);
        inv->cancel_signal_.notify_all();
      }(invite));
    }
    return;
  }

  ServerTxnPtr t;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    const std::string key = branch + " " + m.method;
    // Expired transactions are removed when a request arrives rather than by a timer. Sweeping
    // before the lookup keeps an expired entry from answering for a new request.
    servers_sweep_locked(clock_.now());
    auto it = servers_.find(key);
    if (it != servers_.end() && m.method != "ACK") {
      // A retransmission: the last answer again, if there was one.
      std::lock_guard tl(it->second->mu_);
      // Only collected here, because send_detached takes mu_ itself. With no answer recorded yet
      // the retransmission is dropped, as the owner is still working on the first copy.
      if (it->second->last_response_) resend.emplace_back(*it->second->last_response_, source);
    } else {
      t = std::make_shared<ServerTransaction>();
      t->endpoint_ = ep;
      t->request_ = std::move(m);
      t->source_ = source;
      t->key_ = key;
      // The method is read from request_, since m has been moved from. An ACK is not stored: it
      // has no answer to repeat, and each copy reaches the owner.
      if (t->request_.method != "ACK") servers_[key] = t;
    }
  }
  for (auto& [wire, to] : resend) send_detached(std::move(wire), to);
  if (!t) return;
  std::lock_guard lock(mu_);
  // Tested under the lock again, since shutdown may have removed the sender in the meantime.
  if (incoming_tx_) incoming_tx_->try_send(t);
}

void SipEndpoint::server_linger(const std::string& key, bool invite) {
  // A non-INVITE transaction absorbs retransmissions for timer J (64·T1 over
  // UDP, none over a stream). An INVITE's lasts 64·T1 on every transport:
  // timer H waiting for the ACK of a refusal, or the accepted state after a
  // 2xx, whose retransmitted INVITEs must not start a second call.
  const bool datagram = proto() == SipProto::udp;
  // With T1 at 500 ms, an INVITE on any transport and other requests over UDP stay for 32 s. Over
  // a stream the others expire at once and go at the next sweep.
  const runtime::Duration linger = invite || datagram ? 64 * options_.timers.t1 : runtime::Duration::zero();
  std::lock_guard lock(expiry_mu_);
  server_expiry_.emplace(clock_.now() + linger, key);
}

// The caller must hold mu_, which guards servers_. expiry_mu_ is taken inside it, while
// server_linger takes expiry_mu_ alone, so the order cannot turn round.
void SipEndpoint::servers_sweep_locked(runtime::TimePoint now) {
  std::lock_guard lock(expiry_mu_);
  while (!server_expiry_.empty() && server_expiry_.begin()->first <= now) {
    servers_.erase(server_expiry_.begin()->second);
    server_expiry_.erase(server_expiry_.begin());
  }
}

std::size_t SipEndpoint::server_transactions() const {
  std::lock_guard lock(mu_);
  // Includes expired transactions that no request has swept out yet.
  return servers_.size();
}

void SipEndpoint::answer_refused(const SipParseError& e, SipAddress source) {
  // Built on the stack and never registered, so a repeated bad message is parsed and answered
  // anew, with a new tag where one is added.
  ServerTransaction t;
  t.request_ = e.request;
  t.source_ = source;
  send_detached(response_wire(t, e.reply, {}, {}), source);
}

// Writes an answer from the request's own Via, From, To, Call-ID and CSeq, which the sender needs
// to match it. The caller must not hold the transaction's mutex, because local_tag locks it.
std::string SipEndpoint::response_wire(const ServerTransaction& t, int status, const std::vector<SipHeader>& extra,
                                       const std::string& body) {
  const SipMessage& req = t.request_;
  std::string_view reason = sip_reason_phrase(status);
  if (reason.empty()) reason = "Unknown";
  // Written straight into the wire form (as sip_serialize would write it).
  std::string out;
  out.reserve(384 + body.size());
  auto put = [&out](std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  };
  out += "SIP/2.0 ";
  out += std::to_string(status);
  out += ' ';
  out += reason;
  out += "\r\n";
  bool first = true;
  for (const auto& h : req.headers) {
    if (!sip_iequals(h.name, "Via")) continue;
    // The Via headers keep their number and order, since the answer travels back along them. Only
    // the first is changed.
    if (!first) {
      put("Via", h.value);
      continue;
    }
    first = false;
    // RFC 3581: tell the sender where its request came from.
    const std::string top = top_via(req);
    out += "Via: ";
    out += via_with_source(top, t.source_);
    // What follows the top entry in a comma list is appended unchanged.
    out += std::string_view(h.value).substr(top.size());
    out += "\r\n";
  }
  put("From", req.header("From").value_or(""));
  const std::string_view to = req.header("To").value_or("");
  out += "To: ";
  out += to;
  // A request within a dialog already has a To tag, which is kept. A 100 gets none.
  if (status > 100 && !sip_header_param(to, "tag")) {
    out += ";tag=";
    // The cast is needed because the first use stores the tag in the transaction.
    out += const_cast<ServerTransaction&>(t).local_tag();
  }
  out += "\r\n";
  put("Call-ID", req.header("Call-ID").value_or(""));
  put("CSeq", req.header("CSeq").value_or(""));
  put("Server", options_.user_agent);
  for (const auto& h : extra) {
    // Left out because the length is counted from the body below, and a second value could
    // contradict it.
    if (!sip_iequals(h.name, "Content-Length")) put(h.name, h.value);
  }
  out += "Content-Length: ";
  out += std::to_string(body.size());
  out += "\r\n\r\n";
  out += body;
  return out;
}

}  // namespace corvane::sip::stack
