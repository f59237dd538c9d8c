/*
 * Answers an incoming INVITE and turns the dialog into a registered call with running media. A
 * SipCallReservation first counts the call in `calls_starting`; sip_call_answer later moves that
 * count into `calls` under one lock. In between, the socket's bound port goes into the SDP, the
 * 200 is awaited, and the same socket is handed to the media. The helpers for direction,
 * parameters and codec lists keep no state, so a re-offer inside the dialog can build its answer
 * from them too.
 */
#include "telephony/sip/call/answer.hpp"

#include <algorithm>

#include "engine/session/session.hpp"
#include "runtime/runtime.hpp"
#include "telephony/sip/call/in_dialog.hpp"
#include "telephony/sip/sdp.hpp"
#include "telephony/sip/ua/shared.hpp"
#include "util/close_on_exec.hpp"

namespace corvane::sip {

namespace asio = boost::asio;
using asio::ip::udp;

// Dropping an earlier hold first keeps a reused object from counting twice. With `max_calls` 2,
// one call registered and one starting, 1 + 1 >= 2 refuses the third. The pointer is stored only
// on success, so `held_` true implies a valid `ua_`.
bool SipCallReservation::take(std::shared_ptr<SipUaShared> ua, std::uint32_t max_calls) {
  release();
  auto lock = ua->calls_mu.lock();
  if (!lock) return false;
  if (ua->calls.size() + ua->calls_starting >= max_calls) return false;
  ++ua->calls_starting;
  ua_ = std::move(ua);
  held_ = true;
  return true;
}

// Takes no lock itself, since the caller already holds `calls_mu`. With the insert beside it, the
// sum checked in take() stays level: one more in `calls`, one fewer starting. Clearing `held_`
// turns the destructor's release() into a no-op.
void SipCallReservation::spend_locked() {
  if (!held_) return;
  if (ua_->calls_starting > 0) --ua_->calls_starting;
  held_ = false;
}

// Gives the place back for a call that never reached `calls`. It locks `calls_mu`, so it must not
// run while the caller holds that lock; spend_locked() is for that case. A second call does
// nothing.
void SipCallReservation::release() {
  if (!held_) return;
  held_ = false;
  auto lock = ua_->calls_mu.lock();
  if (lock && ua_->calls_starting > 0) --ua_->calls_starting;
}

std::string_view sip_answer_direction(std::string_view offer_direction) {
  if (offer_direction == "sendonly") return "recvonly";
  if (offer_direction == "recvonly") return "sendonly";
  if (offer_direction == "inactive") return "inactive";
  return "sendrecv";
}

bool sip_direction_sends(std::string_view our_direction) {
  return our_direction == "sendrecv" || our_direction == "sendonly";
}

std::variant<udp::socket, std::string> sip_rtp_socket_open(SipUaShared& ua) {
  // Loopback stays in use when no local address is known or the lock can't be had.
  asio::ip::address ip = asio::ip::make_address_v4("127.0.0.1");
  {
    auto lock = ua.local_ip_mu.lock();
    if (lock && ua.local_ip) ip = *ua.local_ip;
  }
  udp::socket socket(ua.io());
  boost::system::error_code ec;
  socket.open(ip.is_v6() ? udp::v6() : udp::v4(), ec);
  if (!ec) util::close_on_exec(socket.native_handle());
  // Port 0 lets the system pick a free port; the caller reads it back with local_endpoint(). Each
  // step runs only if `ec` is still clear, so the text returned below belongs to the first step
  // that failed.
  if (!ec) socket.bind(udp::endpoint(ip, 0), ec);
  if (ec) return ec.message();
  return socket;
}

SdpAnswerParams sip_answer_params(const SipMediaParams& params, std::uint64_t session_id, std::uint64_t version,
                                  const asio::ip::address& address, std::uint16_t port, std::string_view direction) {
  SdpAnswerParams a;
  a.direction = std::string(direction);
  a.session_id = session_id;
  a.session_version = version;
  a.port = port;
  a.payload_type = params.audio_pt;
  a.codec = params.codec;
  a.address = address;
  // Left unset when telephone events were not agreed, so a stale payload type number is not passed
  // on.
  if (params.telephone_event) a.telephone_event = params.telephone_event_pt;
  return a;
}

std::string sip_answer_sdp(const SipMediaParams& params, std::uint64_t session_id, std::uint64_t version,
                           const asio::ip::address& address, std::uint16_t port, std::string_view direction,
                           const SdpOffer* offer, std::vector<SdpCodecChoice> more_codecs) {
  SdpAnswerParams a = sip_answer_params(params, session_id, version, address, port, direction);
  a.more_codecs = std::move(more_codecs);
  // Without an offer the mirrored lines keep their defaults, which is the case when the SDP is an
  // offer of ours.
  if (offer) {
    a.offer_lines = offer->media_lines;
    a.audio_line = offer->audio_line;
  }
  return sdp_answer_build(a);
}

// Keeps the account's order, skipping `first` and repeats. For codecs A, B, A, C with `first` B
// the result is A, C. The search is linear, which suits a short list.
std::vector<SdpCodecChoice> sip_offer_more_codecs(std::span<const Codec> codecs, Codec first) {
  std::vector<SdpCodecChoice> out;
  for (Codec c : codecs) {
    const SdpCodecChoice choice{c, sdp_codec_static_type(c)};
    if (c != first && std::find(out.begin(), out.end(), choice) == out.end()) out.push_back(choice);
  }
  return out;
}

// Suspends until accept() finishes, so the dialog may have changed by the time it resumes; its
// state is read again before anything is built. On null the reservation is not spent and remains
// with its owner to release.
asio::awaitable<std::shared_ptr<SipCallHandle>> sip_call_answer(std::shared_ptr<SipUaShared> ua,
                                                                stack::SipServerInviteDialogPtr dialog,
                                                                udp::socket socket, SipAnswer answer) {
  boost::system::error_code ec;
  const udp::endpoint local = socket.local_endpoint(ec);
  const std::uint16_t port = ec ? 0 : local.port();
  const asio::ip::address address = sip_media_address(*ua);
  // Version 1 matches the initial `sdp_version` of the handle, so the first re-offer, which adds
  // one, answers with version 2.
  SdpAnswerParams a = sip_answer_params(answer.params, answer.session_id, 1, address, port, answer.direction);
  a.more_codecs = answer.more_codecs;
  a.offer_lines = answer.offer_lines;
  a.audio_line = answer.audio_line;
  std::string sdp = sdp_answer_build(a);
  auto accepted = dialog->accept(std::move(sdp));
  co_await std::move(accepted);
  const auto state = dialog->state();
  // Going on needs a dialog that is still alive and has its 200 out, whether the ACK is pending or
  // already here.
  if (dialog->terminated() ||
      (state != stack::SipDialogStateKind::waiting_ack && state != stack::SipDialogStateKind::confirmed)) {
    // The `ec` overload keeps a failed close from throwing.
    socket.close(ec);
    co_return nullptr;
  }

  // A media move later trusts the address the dialog's requests come from.
  answer.params.signalling = dialog->remote_address().ip;
  auto call = std::make_shared<SipCallHandle>();
  call->key = answer.key;
  call->parent_sid = answer.parent_sid;
  call->ua = ua;
  call->label = ua->label();
  call->config = ua->account.config;
  call->kind = ua->account.kind;
  call->app = ua->env.app;
  call->io = &ua->io();
  call->rt = ua->env.rt;
  call->clock = &ua->clock();
  call->dialog = dialog;
  call->engine = answer.session;
  call->sdp_session_id = answer.session_id;
  // Written without `media_params_mu`, because no one else can reach the call before it enters
  // `calls`.
  call->media_params = answer.params;
  call->media_address = address;
  if (ua->env.rt) {
    call->media = sip_media_start(*ua->env.rt, std::move(socket), answer.params, answer.session);
  } else {
    // Without a runtime (tests of the signalling alone) the media object
    // exists but no RTP task runs.
    call->media = sip_media_new(ua->io(), ua->clock(), std::move(socket), answer.params, answer.session);
  }
  // Must be set before the call is published below: sip_ack_answer returns at once when the flag
  // is false, so an ACK handled earlier would lose its answer.
  call->awaiting_answer = answer.our_offer;
  {
    auto lock = ua->calls_mu.lock();
    if (lock) {
      ua->calls[call->key] = call;
      // Inserting and spending under one lock keeps the call from being counted twice, or not at
      // all, by a concurrent take().
      if (answer.reservation) answer.reservation->spend_locked();
    }
  }
  // The ACK with the answer to our offer may have come while the call was
  // not yet in `calls`.
  if (auto ack = dialog->ack()) sip_ack_answer(*call, *ack);
  co_return call;
}

}  // namespace corvane::sip
