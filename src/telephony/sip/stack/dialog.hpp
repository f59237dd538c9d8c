#pragma once
// Dialogs (RFC 3261 §12) over an endpoint: server INVITE dialogs for the
// calls that reach us. A dialog reports its life on a dialog-state channel:
// calling when it is made, trying, early after 180, waiting for ACK after
// our 200 (resent by the endpoint until the ACK), confirmed at the ACK, the
// requests that arrive inside it (each with its transaction, to be answered
// by the receiver), and terminated with the reason it ended.
//
// A REFER we send is answered by the far end's NOTIFYs inside the dialog;
// they reach the channel as notify states like any other in-dialog request.
// Our own requests (BYE, REFER) follow the route set that the INVITE's
// Record-Route gave, to its first hop; a 401 or 407 to one of them is
// answered once with the account's credentials, in a new request with the
// next CSeq, when its realm is one our registration was challenged with
// (or the account's own realm) and the first hop is one of the account's
// servers; any other challenge is the final answer. Realms are public (a
// PBX's default one, a provider's domain): a caller that reached us without
// our server, naming our realm, would otherwise take a digest of the
// password away to guess offline.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime/channel.hpp"
#include "telephony/sip/stack/challenge.hpp"
#include "telephony/sip/stack/endpoint.hpp"
#include "telephony/sip/stack/uri.hpp"

namespace corvane::sip::stack {

// What our answers to an INVITE or UPDATE say we take: the methods, and
// the extensions (none: an INVITE that requires one gets 420).
inline constexpr std::string_view kSipAllow = "INVITE, ACK, CANCEL, BYE, OPTIONS, UPDATE, INFO, NOTIFY, REFER";
inline constexpr std::string_view kSipSupported = "";

struct SipDialogId {
  std::string call_id;
  std::string local_tag;
  std::string remote_tag;
  // "call-id;local-tag;remote-tag": the same dialog always gives the same text.
  std::string text() const;
  friend auto operator<=>(const SipDialogId&, const SipDialogId&) = default;
};

// Why a dialog ended.
enum class SipDialogEnd {
  timeout,          // no ACK for our 200, or a request of ours unanswered
  cancelled,        // the caller cancelled before we answered
  remote_bye,       // BYE from the caller
  local_bye,        // BYE from this side
  remote_busy,      // busy, caller side
  local_busy,       // busy, this side (486, 600)
  local_declined,   // declined by this side (603, 403)
  proxy_error,      // an error answer of a proxy (5xx to our request)
  proxy_auth,       // proxy authentication required (407)
  remote_other,     // any other end, caller side
  local_other,      // any other refusal from this side
};
// timeout, cancelled and remote_bye: ended by the far end.
bool sip_dialog_end_remote(SipDialogEnd end);
std::string_view sip_dialog_end_name(SipDialogEnd end);

enum class SipDialogStateKind {
  calling,
  trying,
  early,
  waiting_ack,
  confirmed,
  updated,  // re-INVITE or UPDATE
  publish,
  notify,
  refer,
  message,
  info,
  options,
  terminated,
};

struct SipDialogState {
  SipDialogStateKind kind = SipDialogStateKind::calling;
  SipDialogId id;
  // In-dialog requests: the request and its transaction, which the receiver
  // answers (the stack answers nothing itself).
  std::optional<SipMessage> request;
  ServerTxnPtr transaction;
  std::optional<SipDialogEnd> end;  // terminated
};
using SipDialogStateSender = runtime::Sender<SipDialogState>;
using SipDialogStateReceiver = runtime::Receiver<SipDialogState>;

class SipDialogLayer;

// Whether an address is one of the account's servers: where its registrar
// and outbound proxy were located, and where their answers came from.
using SipServerCheck = std::function<bool(const boost::asio::ip::address&)>;

// The dialog of an INVITE we received.
class SipServerInviteDialog : public std::enable_shared_from_this<SipServerInviteDialog> {
 public:
  const SipDialogId& id() const { return id_; }
  const SipMessage& invite() const { return invite_->request(); }
  ServerTxnPtr invite_transaction() const { return invite_; }
  SipAddress remote_address() const { return invite_->source(); }
  SipDialogStateKind state() const;
  bool terminated() const;

  // Reports calling, and later the caller's CANCEL as terminated(cancelled).
  // Returns at once.
  boost::asio::awaitable<void> handle_invite();
  // 180 Ringing. It and the 200 carry the INVITE's Record-Route list and
  // our Contact.
  boost::asio::awaitable<void> ringing();
  // 200 OK with the SDP answer; the endpoint resends it
  // until the ACK (confirmed), else the dialog ends with a BYE (timeout).
  boost::asio::awaitable<void> accept(std::string sdp);
  // A final refusal of the INVITE (486, 488, 404, 480, 503, …).
  boost::asio::awaitable<void> reject(int status, std::vector<SipHeader> extra = {});
  // The ACK of our 200, once it came (its body answers an offer of ours).
  std::optional<SipMessage> ack() const;
  // BYE from this side; the final status of the BYE, or the error text.
  boost::asio::awaitable<std::variant<int, std::string>> bye();
  // REFER to `target` (a SIP URI); the final status, or the error text.
  boost::asio::awaitable<std::variant<int, std::string>> refer(std::string target);
  // Handles one request inside the dialog.
  boost::asio::awaitable<void> handle(ServerTxnPtr transaction);

 private:
  friend class SipDialogLayer;
  SipServerInviteDialog() = default;
  void report(SipDialogStateKind kind, std::optional<SipMessage> request = {}, ServerTxnPtr txn = {});
  void terminate(SipDialogEnd end);
  SipMessage in_dialog_request(const std::string& method);
  // The address of the route set's first hop, when it names one.
  std::optional<SipAddress> next_hop() const;
  boost::asio::awaitable<std::variant<int, std::string>> send_in_dialog(SipMessage request);

  std::weak_ptr<SipDialogLayer> layer_;
  std::shared_ptr<SipEndpoint> endpoint_;
  ServerTxnPtr invite_;
  SipDialogId id_;
  std::string local_uri_;   // To of the INVITE, with our tag
  std::string remote_uri_;  // From of the INVITE
  std::string remote_target_;
  struct Route {
    std::string value;  // the Record-Route entry as it came
    SipUri uri;
  };
  std::vector<Route> route_set_;
  std::optional<SipUri> contact_;
  std::optional<SipCredentials> credentials_;
  std::shared_ptr<const SipTrustedRealms> realms_;
  SipServerCheck servers_;
  mutable std::mutex mu_;
  SipDialogStateKind state_ = SipDialogStateKind::calling;
  bool ended_ = false;
  std::uint32_t local_cseq_ = 0;
  std::optional<SipMessage> ack_;
  std::optional<SipDialogStateSender> states_;
};
using SipServerInviteDialogPtr = std::shared_ptr<SipServerInviteDialog>;

class SipDialogLayer : public std::enable_shared_from_this<SipDialogLayer> {
 public:
  static std::shared_ptr<SipDialogLayer> create(std::shared_ptr<SipEndpoint> endpoint);

  std::pair<SipDialogStateSender, SipDialogStateReceiver> state_channel() const;

  // The dialog a request belongs to (Call-ID, the To tag as ours, the From
  // tag as theirs), or none.
  SipServerInviteDialogPtr match(const SipMessage& request) const;
  SipServerInviteDialogPtr find(const SipDialogId& id) const;
  void remove(const SipDialogId& id);
  std::size_t size() const;

  // A dialog for a new INVITE (no To tag); sends 100 Trying. The error text
  // when the INVITE cannot start a dialog.
  std::variant<SipServerInviteDialogPtr, std::string> create_server_invite(ServerTxnPtr invite,
                                                                           SipDialogStateSender states,
                                                                           std::optional<SipUri> contact);

  const std::shared_ptr<SipEndpoint>& endpoint() const { return endpoint_; }
  // What answers the challenges to the requests of the dialogs made from now on.
  void set_credentials(SipCredentials credentials);
  // The realms besides the account's own whose challenges those dialogs
  // answer (none: only the account's own realm, when it sets one).
  void set_trusted_realms(std::shared_ptr<const SipTrustedRealms> realms);
  // The account's servers, the only first hops to which those dialogs send
  // credentials (none set: no challenge is answered).
  void set_trusted_servers(SipServerCheck servers);

 private:
  explicit SipDialogLayer(std::shared_ptr<SipEndpoint> endpoint) : endpoint_(std::move(endpoint)) {}
  std::shared_ptr<SipEndpoint> endpoint_;
  mutable std::mutex mu_;
  std::map<SipDialogId, SipServerInviteDialogPtr> dialogs_;
  std::optional<SipCredentials> credentials_;
  std::shared_ptr<const SipTrustedRealms> realms_;
  SipServerCheck servers_;
};

// The option tags of a request's Require headers that we do not support
// (all of them: we support none), in order. Not empty: answer 420 with
// them in Unsupported.
std::vector<std::string> sip_unsupported_required(const SipMessage& request);
// "100rel, timer": the Unsupported value of a 420.
std::string sip_option_list(const std::vector<std::string>& options);

// The tag parameter of a From or To value: none when absent; an error text
// when the value cannot be read as an address.
std::variant<std::optional<std::string>, std::string> sip_header_tag(std::string_view value);

}  // namespace corvane::sip::stack
