#pragma once
// The SIP endpoint: one transport, the transactions over it (RFC 3261 §17)
// with their timers on the runtime clock, a request builder, and the channel
// of new server transactions, which one receiver may take.
//
// Client transactions retransmit over UDP (timer E: T1 doubling to T2) and
// end after 64*T1 without a final answer (timer F). Server transactions
// answer retransmitted requests with their last response; a CANCEL gets 200
// and its INVITE 487; a 2xx to an INVITE is resent until its ACK arrives.
// Malformed requests never reach a transaction: those that can be answered
// get 400 (505 for another SIP version).
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "runtime/cancel_token.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/notify.hpp"
#include "runtime/task.hpp"
#include "telephony/sip/stack/message.hpp"
#include "telephony/sip/stack/transport.hpp"

namespace corvane::sip::stack {

struct SipTimers {
  runtime::Duration t1 = std::chrono::milliseconds(500);
  runtime::Duration t2 = std::chrono::seconds(4);
  runtime::Duration t4 = std::chrono::seconds(5);
};

class SipEndpoint;

// Where a server said it saw us: the host (an IP address) and the port,
// when it gave one.
using SipSeenAs = std::pair<std::string, std::optional<std::uint16_t>>;

// One request we sent and the answers to it.
class ClientTransaction {
 public:
  // The next answer (provisional ones included); nullopt once the
  // transaction has ended: after the final answer, on timer F ("timeout"),
  // or on a transport error (its text).
  boost::asio::awaitable<std::optional<SipMessage>> next();
  const SipMessage& request() const { return request_; }
  std::optional<std::string> error() const;
  // Where the latest answer came from.
  std::optional<SipAddress> answered_from() const;
  // Where the latest answer said the server saw us (received/rport of its
  // top Via), if it said.
  std::optional<SipSeenAs> seen_as() const;

 private:
  friend class SipEndpoint;
  SipMessage request_;
  std::optional<SipAddress> answered_from_;
  std::optional<SipSeenAs> seen_as_;
  std::string branch_;
  runtime::Sender<SipMessage> tx_;
  runtime::Receiver<SipMessage> rx_;
  // Wakes the task driving the retransmissions once the final answer came.
  runtime::Sender<bool> ended_tx_;
  runtime::Receiver<bool> ended_rx_;
  mutable std::mutex mu_;
  std::optional<std::string> error_;
  std::atomic<bool> provisional_{false};
  std::atomic<bool> final_{false};
};
using ClientTxnPtr = std::shared_ptr<ClientTransaction>;

// One request we received, to be answered once with a final response.
class ServerTransaction {
 public:
  const SipMessage& request() const { return request_; }
  SipAddress source() const { return source_; }
  // Sends a response built from the request (Via, From, To with our tag,
  // Call-ID, CSeq). Several provisional answers may precede the final one;
  // after the final one further replies are dropped. A 2xx to an INVITE is
  // resent until its ACK (see SipEndpoint::ack_received).
  boost::asio::awaitable<void> reply(int status, std::vector<SipHeader> extra = {}, std::string body = {});
  // The same without waiting for the send: for the answers a loop gives
  // and does not look after (405, 481, 200 to OPTIONS, …).
  void reply_detached(int status);
  // The tag our responses put on To (made on first use).
  std::string local_tag();
  bool cancelled() const { return cancelled_.load(); }
  // Raised when a CANCEL ends this INVITE transaction (after its 487).
  runtime::Notify& cancel_signal() { return cancel_signal_; }
  bool answered() const;
  // Headers that every answer from 101 to 299 carries unless the reply
  // gives them itself: a dialog's Record-Route copies and its Contact.
  void set_answer_headers(std::vector<SipHeader> headers);

 private:
  friend class SipEndpoint;
  // Records the answer as sent and returns its wire form; none when a final
  // answer was already given. A 2xx to an INVITE starts its resending.
  std::optional<std::string> take_reply(SipEndpoint& ep, int status, const std::vector<SipHeader>& extra,
                                        const std::string& body);
  std::weak_ptr<SipEndpoint> endpoint_;
  SipMessage request_;
  SipAddress source_;
  std::string key_;
  mutable std::mutex mu_;
  std::optional<std::string> tag_;
  std::optional<std::string> last_response_;  // wire form, resent on retransmissions
  std::vector<SipHeader> answer_headers_;
  bool final_ = false;
  std::atomic<bool> cancelled_{false};
  runtime::Notify cancel_signal_;
};
using ServerTxnPtr = std::shared_ptr<ServerTransaction>;

struct SipEndpointOptions {
  std::string user_agent = "Corvane/1.0";
  SipTimers timers;
  // Outbound destination: where requests go unless told otherwise.
  std::optional<SipAddress> outbound;
};

class SipEndpoint : public std::enable_shared_from_this<SipEndpoint> {
 public:
  static std::shared_ptr<SipEndpoint> create(boost::asio::io_context& io, runtime::Clock& clock,
                                             runtime::CancelToken token, std::shared_ptr<SipTransport> transport,
                                             SipEndpointOptions options = {});
  ~SipEndpoint();

  // Reads the transport and dispatches until shut down, cancelled or the
  // transport fails; returns why it stopped.
  boost::asio::awaitable<std::string> serve();
  // Closes the transport and ends every transaction.
  void shutdown();

  // The receiver of new server transactions; nullopt after the first call.
  std::optional<runtime::Receiver<ServerTxnPtr>> take_incoming();

  SipProto proto() const { return transport_->proto(); }
  SipAddress local() const { return transport_->local(); }
  const std::optional<SipAddress>& outbound() const { return options_.outbound; }
  runtime::Clock& clock() { return clock_; }
  boost::asio::io_context& io() const { return io_; }
  const SipTimers& timers() const { return options_.timers; }
  const std::string& user_agent() const { return options_.user_agent; }

  // Runs `work` as a task of the endpoint: aborted when it shuts down.
  void spawn(boost::asio::awaitable<void> work) { spawn_detached(std::move(work)); }

  // "SIP/2.0/UDP host:port;rport;branch=…" (";alias" on TCP and TLS).
  std::string via(const std::string& branch) const;
  static std::string new_branch();
  static std::string new_tag();
  static std::string new_call_id();

  // A request with Via (new branch), Max-Forwards, From, To, Call-ID (new
  // when none is given), CSeq and User-Agent.
  SipMessage make_request(std::string method, std::string uri, std::string from, std::string to, std::uint32_t cseq,
                          std::optional<std::string> call_id = std::nullopt) const;

  // Sends the request in a new client transaction (to `to`, else the
  // outbound destination).
  ClientTxnPtr send_request(SipMessage request, std::optional<SipAddress> to = std::nullopt);
  // Sends a request outside any transaction (ACK for a 2xx).
  boost::asio::awaitable<std::optional<std::string>> send_stateless(const SipMessage& m, std::optional<SipAddress> to);

  // Server transactions remembered for their retransmissions.
  std::size_t server_transactions() const;

 private:
  friend class ServerTransaction;
  SipEndpoint(boost::asio::io_context& io, runtime::Clock& clock, runtime::CancelToken token,
              std::shared_ptr<SipTransport> transport, SipEndpointOptions options);
  void dispatch(SipInbound in);
  void on_response(SipMessage m, SipAddress source);
  void on_request(SipMessage m, SipAddress source);
  void answer_refused(const SipParseError& e, SipAddress source);
  // Keeps an answered server transaction for its retransmissions (timers
  // J, H and the accepted INVITE), then forgets it.
  void server_linger(const std::string& key, bool invite);
  void servers_sweep_locked(runtime::TimePoint now);
  boost::asio::awaitable<void> drive_client(ClientTxnPtr t, SipAddress to);
  boost::asio::awaitable<void> resend_2xx(std::string key, std::string wire, SipAddress to);
  void spawn_detached(boost::asio::awaitable<void> work);
  boost::asio::awaitable<void> send_wire(std::string wire, SipAddress to);
  // Sends at once when the transport can (a datagram), else in a task; the
  // outcome is not looked at.
  void send_detached(std::string wire, SipAddress to);
  std::string response_wire(const ServerTransaction& t, int status, const std::vector<SipHeader>& extra,
                            const std::string& body);

  boost::asio::io_context& io_;
  runtime::Clock& clock_;
  runtime::CancelToken token_;
  std::shared_ptr<SipTransport> transport_;
  SipEndpointOptions options_;

  mutable std::mutex mu_;
  bool stopped_ = false;
  std::unordered_map<std::string, ClientTxnPtr> clients_;  // by branch
  std::unordered_map<std::string, ServerTxnPtr> servers_;  // by branch + method
  // When each answered server transaction is forgotten, soonest first. Its
  // own lock: an answer may be given by a task started under `mu_`; taken
  // after `mu_` when both are held.
  std::mutex expiry_mu_;
  std::multimap<runtime::TimePoint, std::string> server_expiry_;
  std::map<std::string, bool> awaiting_ack_;     // Call-ID + CSeq number of a sent 2xx -> acked
  std::optional<runtime::Sender<ServerTxnPtr>> incoming_tx_;
  std::optional<runtime::Receiver<ServerTxnPtr>> incoming_rx_;
  std::vector<runtime::JoinHandle<void>> tasks_;
  runtime::JoinHandle<void> cancel_watch_;
};

// The status and reason of a response as a person reads it: "401 Unauthorized".
std::string sip_status_text(const SipMessage& response);

// `text` (a URI, a header, a whole message) with the value of every
// Contact token parameter replaced by "…": what log lines show of it.
std::string sip_tokens_masked(std::string_view text);

}  // namespace corvane::sip::stack
