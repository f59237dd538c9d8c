/*
 * Runs server INVITE dialogs and keeps them in a map by Call-ID and tags. The layer checks an
 * INVITE, builds its dialog and copies the credentials and trust checks into it. The dialog then
 * reports its progress on its state channel, while later requests from the far end come in through
 * handle. Requests of our own are built by in_dialog_request and sent by send_in_dialog, which
 * answers at most one challenge. A mutex in each dialog guards its state, end flag, CSeq, stored
 * ACK and sender; terminate takes effect once, and nothing is reported after it.
 */
#include "telephony/sip/stack/dialog.hpp"

#include "base/log.hpp"
#include "base/log_text.hpp"
#include "runtime/clock.hpp"

namespace corvane::sip::stack {

namespace asio = boost::asio;

std::string SipDialogId::text() const { return call_id + ";" + local_tag + ";" + remote_tag; }

bool sip_dialog_end_remote(SipDialogEnd end) {
  return end == SipDialogEnd::timeout || end == SipDialogEnd::cancelled || end == SipDialogEnd::remote_bye;
}

std::string_view sip_dialog_end_name(SipDialogEnd end) {
  switch (end) {
    case SipDialogEnd::timeout: return "timeout";
    case SipDialogEnd::cancelled: return "cancelled";
    case SipDialogEnd::remote_bye: return "remote_bye";
    case SipDialogEnd::local_bye: return "local_bye";
    case SipDialogEnd::remote_busy: return "remote_busy";
    case SipDialogEnd::local_busy: return "local_busy";
    case SipDialogEnd::local_declined: return "local_declined";
    case SipDialogEnd::proxy_error: return "proxy_error";
    case SipDialogEnd::proxy_auth: return "proxy_auth";
    case SipDialogEnd::remote_other: return "remote_other";
    case SipDialogEnd::local_other: return "local_other";
  }
  return "local_other";
}

// The checks run in order: an opened '<' must be closed, the address must parse, and only then is
// the tag looked up. A tag that reads as empty counts as absent, so callers need not tell the two
// apart.
std::variant<std::optional<std::string>, std::string> sip_header_tag(std::string_view value) {
  std::size_t lt = value.find('<');
  if (lt != std::string_view::npos && value.find('>', lt) == std::string_view::npos) {
    return std::string("the address has no closing '>'");
  }
  auto uri = sip_uri_parse(sip_name_addr_uri(value));
  if (auto* err = std::get_if<std::string>(&uri)) return *err;
  auto tag = sip_header_param(value, "tag");
  if (tag && tag->empty()) return std::optional<std::string>();
  return tag;
}

std::vector<std::string> sip_unsupported_required(const SipMessage& request) {
  std::vector<std::string> out;
  for (std::string_view value : request.headers_named("Require")) {
    for (std::string& tag : sip_header_list_split(value)) {
      if (!tag.empty()) out.push_back(std::move(tag));
    }
  }
  return out;
}

std::string sip_option_list(const std::vector<std::string>& options) {
  std::string out;
  for (const auto& o : options) out += (out.empty() ? "" : ", ") + o;
  return out;
}

namespace {

// Folds an unreadable address and a missing tag into the same none, for lookups where either
// simply means no dialog.
std::optional<std::string> tag_of(std::string_view value) {
  auto t = sip_header_tag(value);
  if (auto* tag = std::get_if<std::optional<std::string>>(&t)) return *tag;
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- dialog

SipDialogStateKind SipServerInviteDialog::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

bool SipServerInviteDialog::terminated() const {
  std::lock_guard lock(mu_);
  return ended_;
}

// Sends while holding the lock, so the channel sees reports in the order of the state changes and
// terminate cannot get its report in ahead of one under way. Only the five progress kinds move
// state_: an INFO in a confirmed dialog is passed on, and the state stays confirmed.
void SipServerInviteDialog::report(SipDialogStateKind kind, std::optional<SipMessage> request, ServerTxnPtr txn) {
  std::lock_guard lock(mu_);
  if (ended_) return;
  const bool progress = kind == SipDialogStateKind::calling || kind == SipDialogStateKind::trying ||
                        kind == SipDialogStateKind::early || kind == SipDialogStateKind::waiting_ack ||
                        kind == SipDialogStateKind::confirmed;
  if (progress) state_ = kind;
  if (states_) states_->try_send(SipDialogState{kind, id_, std::move(request), std::move(txn), std::nullopt});
}

// The first call decides the reason and later ones do nothing, so a CANCEL, a BYE and a timeout
// may race here. The sender is taken out under the lock, but the last report goes out after it is
// released; ended_ already keeps report from sending anything more.
void SipServerInviteDialog::terminate(SipDialogEnd end) {
  std::optional<SipDialogStateSender> states;
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    ended_ = true;
    state_ = SipDialogStateKind::terminated;
    states.swap(states_);
  }
  // The dialog's sender goes with its last report.
  if (states) states->try_send(SipDialogState{SipDialogStateKind::terminated, id_, std::nullopt, nullptr, end});
}

asio::awaitable<void> SipServerInviteDialog::handle_invite() {
  // 100 Trying goes out before anyone hears of the call, so that it never
  // follows the call's own 180.
  const bool open = !invite_->answered();
  if (open) co_await invite_->reply(100);
  report(SipDialogStateKind::calling);
  if (open) report(SipDialogStateKind::trying);
  std::weak_ptr<SipServerInviteDialog> weak = weak_from_this();
  // The handler holds the dialog weakly because the dialog owns this transaction; a strong pointer
  // kept by its cancel signal would close a cycle.
  invite_->cancel_signal().on_notify([weak] {
    if (auto d = weak.lock()) d->terminate(SipDialogEnd::cancelled);
  });
  // Catches a CANCEL that came before the handler was registered. If the handler ran as well, the
  // second terminate has no effect.
  if (invite_->cancelled()) terminate(SipDialogEnd::cancelled);
}

asio::awaitable<void> SipServerInviteDialog::ringing() {
  if (terminated()) co_return;
  co_await invite_->reply(180);
  report(SipDialogStateKind::early);
}

asio::awaitable<void> SipServerInviteDialog::accept(std::string sdp) {
  if (terminated() || invite_->answered()) co_return;
  std::vector<SipHeader> extra;
  if (!sdp.empty()) extra.push_back({"Content-Type", "application/sdp"});
  // Reported before the 200 goes out: handle takes an ACK as the first one only in waiting_ack,
  // and the ACK may arrive while the reply is still being awaited.
  report(SipDialogStateKind::waiting_ack);
  co_await invite_->reply(200, std::move(extra), std::move(sdp));
  // Without an ACK within 64*T1 the dialog is given up with a BYE.
  std::weak_ptr<SipServerInviteDialog> weak = weak_from_this();
  // Counted from when the reply has completed; a T1 of 500 ms gives 32 s.
  const runtime::TimePoint deadline = endpoint_->clock().now() + 64 * endpoint_->timers().t1;
  // The values go in as parameters, not captures: the lambda object is gone after this statement,
  // while parameters live on in the coroutine's frame. The clock is passed by reference and must
  // outlive the wait. The weak pointer lets a dialog that nobody else holds go before the
  // deadline.
  endpoint_->spawn([](std::weak_ptr<SipServerInviteDialog> weak, runtime::Clock& clock,
                      runtime::TimePoint deadline) -> asio::awaitable<void> {
    co_await runtime::sleep_until(clock, deadline);
    auto d = weak.lock();
    if (!d || d->state() != SipDialogStateKind::waiting_ack) co_return;
    // The strong pointer d keeps the dialog alive until the BYE has its answer. The end is
    // reported first, so the receiver does not wait for that answer.
    SipMessage bye = d->in_dialog_request("BYE");
    d->terminate(SipDialogEnd::timeout);
    auto sent = d->send_in_dialog(std::move(bye));
    co_await std::move(sent);
  }(weak, endpoint_->clock(), deadline));
}

std::optional<SipMessage> SipServerInviteDialog::ack() const {
  std::lock_guard lock(mu_);
  return ack_;
}

asio::awaitable<void> SipServerInviteDialog::reject(int status, std::vector<SipHeader> extra) {
  if (terminated() || invite_->answered()) co_return;
  co_await invite_->reply(status, std::move(extra));
  // Any status not listed below, such as 488, stays local_other. If a CANCEL ended the dialog
  // while the reply was awaited, its reason stands.
  SipDialogEnd end = SipDialogEnd::local_other;
  if (status == 486 || status == 600) end = SipDialogEnd::local_busy;
  if (status == 603 || status == 403) end = SipDialogEnd::local_declined;
  terminate(end);
}

SipMessage SipServerInviteDialog::in_dialog_request(const std::string& method) {
  std::uint32_t cseq;
  {
    std::lock_guard lock(mu_);
    // Numbers start at 1 and are taken under the lock, since requests of ours may be built at the
    // same time and no two may share a CSeq.
    cseq = ++local_cseq_;
  }
  // RFC 3261 §12.2.1.1: a loose-routing first hop keeps the remote target
  // as the Request-URI; a strict router takes its place, and the remote
  // target goes last in the Route list.
  const bool strict = !route_set_.empty() && !route_set_.front().uri.has_param("lr");
  // With routes <sip:p1> and <sip:p2;lr> and the target sip:a@b, p1 is strict: the Request-URI
  // becomes sip:p1, and the Route list is <sip:p2;lr>, <sip:a@b>. Were p1 marked lr, the
  // Request-URI would stay sip:a@b and both routes would be listed as they came.
  SipUri first;
  std::string uri = remote_target_;
  if (strict) {
    first = route_set_.front().uri;
    // A Request-URI may not carry the header part of a URI. This clears a copy; the stored route
    // keeps its own.
    first.headers.clear();
    uri = first.text();
  }
  SipMessage m = endpoint_->make_request(method, uri, local_uri_, remote_uri_, cseq, id_.call_id);
  for (std::size_t i = strict ? 1 : 0; i < route_set_.size(); ++i) m.add_header("Route", route_set_[i].value);
  if (strict) m.add_header("Route", "<" + remote_target_ + ">");
  if (contact_) m.add_header("Contact", "<" + contact_->text() + ">");
  return m;
}

// Gives none for an empty route set and also for a first hop named by host, since nothing is
// resolved here. A hop without a port gets 5061 when it is secure, else 5060.
std::optional<SipAddress> SipServerInviteDialog::next_hop() const {
  if (route_set_.empty()) return std::nullopt;
  const SipUri& u = route_set_.front().uri;
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(u.host, ec);
  if (ec) return std::nullopt;
  const bool secure = u.scheme == "sips" || sip_iequals(u.param("transport").value_or(""), "tls");
  return SipAddress{ip, u.port.value_or(secure ? 5061 : 5060)};
}

namespace {

// The final answer of a transaction, or its error text.
asio::awaitable<std::variant<SipMessage, std::string>> final_answer(ClientTxnPtr t) {
  // Provisional answers are skipped: a 100 followed by a 200 gives the 200. When the transaction
  // ends without a final answer, its own error is returned, or "timeout" if it has none.
  for (;;) {
    auto answer = co_await t->next();
    if (!answer) co_return t->error().value_or("timeout");
    if (answer->status >= 200) co_return std::move(*answer);
  }
}

}  // namespace

// Gives the status of the last final answer, or an error text when a transaction ended without
// one. Every check that stops the retry hands back the first answer's status, so the caller sees
// the 401 or 407 itself.
asio::awaitable<std::variant<int, std::string>> SipServerInviteDialog::send_in_dialog(SipMessage request) {
  // Through the first hop of the route set; without one (or when it names a
  // host rather than an address), back where the INVITE came from, which
  // also reaches a caller behind NAT whose Contact is private.
  const SipAddress to = next_hop().value_or(remote_address());
  // The request is not moved away here, because a challenge sends the same one again below.
  auto got = co_await final_answer(endpoint_->send_request(request, to));
  auto* answer = std::get_if<SipMessage>(&got);
  if (!answer) co_return std::get<std::string>(got);
  std::optional<SipChallenge> challenge;
  if (credentials_) challenge = sip_challenge_of(*answer, *credentials_);
  if (!challenge) co_return answer->status;
  // The account's own realm was checked above; without one set, only a
  // realm that challenged our own registration gets the digest.
  const bool own_realm = credentials_->realm && !credentials_->realm->empty();
  // credentials_ is set whenever a challenge was found, and a realm set in it has already matched.
  // With no realm set and no list of realms, every challenge is refused.
  if (!own_realm && !(realms_ && realms_->contains(challenge->digest.realm))) {
    log::warn(log::kSipStackModule,
              "sip: {} refuzat cu {} pentru domeniul „{}”, care nu e al serverului nostru; nu răspundem cu parola",
              request.method, answer->status, log::outside_text(challenge->digest.realm, 64));
    co_return answer->status;
  }
  // And only on the way to one of the account's servers: whoever is the
  // first hop gets the digest. Over a stream that is the server we are
  // connected to, wherever the route points.
  const SipAddress hop = endpoint_->proto() == SipProto::udp ? to : endpoint_->outbound().value_or(to);
  if (!servers_ || !servers_(hop.ip)) {
    log::warn(log::kSipStackModule,
              "sip: {} refuzat cu {} pe drumul spre {}, care nu e serverul nostru; nu răspundem cu parola",
              request.method, answer->status, log::outside_text(hop.text()));
    co_return answer->status;
  }
  // The challenge lives only for this call, so the count sent is 00000001, and the next request
  // goes out without credentials again.
  auto header = sip_challenge_answer(*challenge, *credentials_, request.method, request.uri);
  if (!std::holds_alternative<SipHeader>(header)) co_return answer->status;
  std::uint32_t cseq;
  {
    std::lock_guard lock(mu_);
    cseq = ++local_cseq_;
  }
  // A new branch and the next CSeq make the retry a transaction of its own, while Call-ID and tags
  // stay: a BYE first sent with CSeq 1 goes again with 2 if no other request took a number in
  // between.
  request.set_header("Via", endpoint_->via(SipEndpoint::new_branch()));
  request.set_header("CSeq", std::to_string(cseq) + " " + request.method);
  request.headers.push_back(std::move(std::get<SipHeader>(header)));
  got = co_await final_answer(endpoint_->send_request(std::move(request), to));
  // A second 401 or 407 is returned like any other status; there is no third attempt.
  if (auto* again = std::get_if<SipMessage>(&got)) co_return again->status;
  co_return std::get<std::string>(got);
}

asio::awaitable<std::variant<int, std::string>> SipServerInviteDialog::bye() {
  if (terminated()) co_return std::string("the dialog has ended");
  SipMessage m = in_dialog_request("BYE");
  // Ended before the answer is awaited, so a further bye or refer is turned away meanwhile, and
  // the local_bye reason holds whatever the far end answers.
  terminate(SipDialogEnd::local_bye);
  co_return co_await send_in_dialog(std::move(m));
}

asio::awaitable<std::variant<int, std::string>> SipServerInviteDialog::refer(std::string target) {
  if (terminated()) co_return std::string("the dialog has ended");
  SipMessage m = in_dialog_request("REFER");
  m.add_header("Refer-To", "<" + target + ">");
  // Our tag is cut off, since Referred-By names a party and not a dialog: <sip:a@b>;tag=x becomes
  // <sip:a@b>.
  m.add_header("Referred-By", local_uri_.substr(0, local_uri_.find(";tag=")));
  co_return co_await send_in_dialog(std::move(m));
}

asio::awaitable<void> SipServerInviteDialog::handle(ServerTxnPtr t) {
  const std::string& method = t->request().method;
  // ACK comes before the check for an ended dialog because an ACK is never answered, not even with
  // a 481.
  if (method == "ACK") {
    // Reported with the request: an ACK may carry the answer to an offer
    // of ours (an INVITE or re-INVITE that came without one).
    const bool first = state() == SipDialogStateKind::waiting_ack;
    // When a resent 200 draws two ACKs, the first moves the state to confirmed and the second, if
    // it has no body, is dropped here. An ACK with a body is stored and reported each time.
    if (first || !t->request().body.empty()) {
      {
        std::lock_guard lock(mu_);
        ack_ = t->request();
      }
      report(SipDialogStateKind::confirmed, t->request());
    }
    co_return;
  }
  if (terminated()) {
    co_await t->reply(481);
    co_return;
  }
  if (method == "BYE") {
    // Answered before the end is reported, so the far end's BYE does not depend on what the
    // receiver does next.
    co_await t->reply(200);
    terminate(SipDialogEnd::remote_bye);
    co_return;
  }
  // A target refresh's 2xx names our target again (RFC 3261 §12.2.2, §14.2).
  if ((method == "INVITE" || method == "UPDATE") && contact_) {
    // Set before the report below, because the receiver of that report sends the answer through
    // this same transaction.
    t->set_answer_headers({{"Contact", "<" + contact_->text() + ">"},
                           {"Allow", std::string(kSipAllow)},
                           {"Supported", std::string(kSipSupported)}});
  }
  static const std::pair<std::string_view, SipDialogStateKind> kinds[] = {
      {"INVITE", SipDialogStateKind::updated}, {"UPDATE", SipDialogStateKind::updated},
      {"NOTIFY", SipDialogStateKind::notify},  {"INFO", SipDialogStateKind::info},
      {"REFER", SipDialogStateKind::refer},    {"MESSAGE", SipDialogStateKind::message},
      {"OPTIONS", SipDialogStateKind::options}, {"PUBLISH", SipDialogStateKind::publish},
  };
  for (const auto& [name, kind] : kinds) {
    if (method == name) {
      // The transaction is handed over unanswered and the receiver must reply to it. It is copied,
      // as method still refers into its request.
      report(kind, t->request(), t);
      co_return;
    }
  }
  co_await t->reply(method == "PRACK" ? 200 : 405);
}

// ---------------------------------------------------------------- layer

std::shared_ptr<SipDialogLayer> SipDialogLayer::create(std::shared_ptr<SipEndpoint> endpoint) {
  // The constructor is private, so make_shared cannot reach it. The layer must be held by a
  // shared_ptr, as create_server_invite takes a weak pointer to it.
  return std::shared_ptr<SipDialogLayer>(new SipDialogLayer(std::move(endpoint)));
}

void SipDialogLayer::set_credentials(SipCredentials credentials) {
  std::lock_guard lock(mu_);
  credentials_ = std::move(credentials);
}

void SipDialogLayer::set_trusted_realms(std::shared_ptr<const SipTrustedRealms> realms) {
  std::lock_guard lock(mu_);
  realms_ = std::move(realms);
}

void SipDialogLayer::set_trusted_servers(SipServerCheck servers) {
  std::lock_guard lock(mu_);
  servers_ = std::move(servers);
}

std::pair<SipDialogStateSender, SipDialogStateReceiver> SipDialogLayer::state_channel() const {
  return runtime::unbounded_channel<SipDialogState>();
}

// A missing header or tag becomes an empty string. Dialogs are stored only with a non-empty remote
// tag, so a request without a From tag finds none.
SipServerInviteDialogPtr SipDialogLayer::match(const SipMessage& request) const {
  SipDialogId id;
  id.call_id = std::string(request.header("Call-ID").value_or(""));
  id.local_tag = tag_of(request.header("To").value_or("")).value_or("");
  id.remote_tag = tag_of(request.header("From").value_or("")).value_or("");
  return find(id);
}

SipServerInviteDialogPtr SipDialogLayer::find(const SipDialogId& id) const {
  std::lock_guard lock(mu_);
  auto it = dialogs_.find(id);
  return it == dialogs_.end() ? nullptr : it->second;
}

// Drops only the layer's hold; it neither ends the dialog nor reports anything. terminate does not
// call this, so an ended dialog stays findable and answers later requests with 481 until it is
// removed.
void SipDialogLayer::remove(const SipDialogId& id) {
  std::lock_guard lock(mu_);
  dialogs_.erase(id);
}

std::size_t SipDialogLayer::size() const {
  std::lock_guard lock(mu_);
  return dialogs_.size();
}

// All checks come before the transaction is touched, so a refused INVITE still has no answer
// headers set and the caller can reject it its own way. A To tag marks a re-INVITE, which is for
// match to find.
std::variant<SipServerInviteDialogPtr, std::string> SipDialogLayer::create_server_invite(
    ServerTxnPtr invite, SipDialogStateSender states, std::optional<SipUri> contact) {
  const SipMessage& req = invite->request();
  if (req.method != "INVITE") return std::string("not an INVITE");
  std::string_view to = req.header("To").value_or("");
  std::string_view from = req.header("From").value_or("");
  auto to_tag = sip_header_tag(to);
  if (auto* err = std::get_if<std::string>(&to_tag)) return "To: " + *err;
  if (std::get<std::optional<std::string>>(to_tag)) return std::string("the INVITE belongs to a dialog");
  auto from_tag = sip_header_tag(from);
  if (auto* err = std::get_if<std::string>(&from_tag)) return "From: " + *err;
  const auto& remote_tag = std::get<std::optional<std::string>>(from_tag);
  if (!remote_tag || remote_tag->empty()) return std::string("the From header has no tag");
  std::string target(sip_name_addr_uri(req.header("Contact").value_or("")));
  if (target.empty()) return std::string("the INVITE has no Contact");
  if (auto parsed = sip_uri_parse(target); std::holds_alternative<std::string>(parsed)) {
    return "Contact: " + std::get<std::string>(parsed);
  }

  auto d = std::shared_ptr<SipServerInviteDialog>(new SipServerInviteDialog());
  d->layer_ = weak_from_this();
  d->endpoint_ = endpoint_;
  d->invite_ = invite;
  d->id_ = SipDialogId{std::string(req.header("Call-ID").value_or("")), invite->local_tag(), *remote_tag};
  // This becomes the From of our own requests, and the INVITE's From their To: the roles swap when
  // we send.
  d->local_uri_ = std::string(to) + ";tag=" + d->id_.local_tag;
  d->remote_uri_ = std::string(from);
  d->remote_target_ = target;
  // The route set is the Record-Route list in order (RFC 3261 §12.1.1);
  // every answer that makes the dialog carries the list back as it came.
  std::vector<SipHeader> answer_headers;
  for (std::string_view rr : req.headers_named("Record-Route")) {
    answer_headers.push_back({"Record-Route", std::string(rr)});
    // One header may list several hops: "<sip:p1;lr>, <sip:p2;lr>" is echoed as a single header
    // but gives two routes. An entry that does not parse is still echoed, yet left out of the
    // route set.
    for (std::string& entry : sip_header_list_split(rr)) {
      auto uri = sip_uri_parse(sip_name_addr_uri(entry));
      if (auto* u = std::get_if<SipUri>(&uri)) d->route_set_.push_back({std::move(entry), std::move(*u)});
    }
  }
  if (!contact) {
    SipUri own;
    own.scheme = "sip";
    own.host = endpoint_->local().ip.to_string();
    own.port = endpoint_->local().port;
    // UDP gets no transport parameter, being the default for a sip URI; a stream must be named, or
    // the far end would send its requests over UDP.
    if (endpoint_->proto() == SipProto::tcp) own.params.emplace_back("transport", "tcp");
    if (endpoint_->proto() == SipProto::tls) own.params.emplace_back("transport", "tls");
    contact = std::move(own);
  }
  d->contact_ = std::move(contact);
  answer_headers.push_back({"Contact", "<" + d->contact_->text() + ">"});
  answer_headers.push_back({"Allow", std::string(kSipAllow)});
  answer_headers.push_back({"Supported", std::string(kSipSupported)});
  invite->set_answer_headers(std::move(answer_headers));
  d->states_.emplace(std::move(states));
  // The dialog was filled in without a lock because nobody else could reach it before it enters
  // the map. The credentials and checks are copied as they stand now, so later set_ calls leave
  // this dialog unchanged.
  std::lock_guard lock(mu_);
  d->credentials_ = credentials_;
  d->realms_ = realms_;
  d->servers_ = servers_;
  dialogs_[d->id_] = d;
  return d;
}

}  // namespace corvane::sip::stack
