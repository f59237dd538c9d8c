#include "telephony/sip/call/in_dialog.hpp"

#include "engine/session/session.hpp"
#include "base/log.hpp"
#include "telephony/sip/call/answer.hpp"
#include "telephony/sip/dtmf.hpp"
#include "telephony/sip/sdp.hpp"
#include "telephony/sip/ua/headers.hpp"
#include "util/text.hpp"

namespace corvane::sip {

namespace asio = boost::asio;

namespace {

std::string body_text(const stack::SipMessage& m) { return util::utf8_lossy(m.body); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// The status of the first "SIP/2.0 " line of a sipfrag body; 0 without one.
std::uint32_t sipfrag_status(std::string_view body) {
  std::size_t at = 0;
  while (at <= body.size()) {
    std::size_t nl = body.find('\n', at);
    std::string_view line = body.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("SIP/2.0 ")) {
      if (line.size() < 11) return 0;
      std::string_view code = line.substr(8, 3);
      if (code.starts_with('+')) code.remove_prefix(1);
      if (code.empty()) return 0;
      std::uint32_t v = 0;
      for (char c : code) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + std::uint32_t(c - '0');
      }
      return v;
    }
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return 0;
}

}  // namespace

std::optional<std::string> sip_reoffer_answer(SipCallHandle& call, const stack::SipMessage& request,
                                              std::optional<boost::asio::ip::address> from) {
  const std::string text = body_text(request);
  SipMediaParams params;
  {
    auto lock = call.media_params_mu.lock();
    if (!lock) return std::nullopt;
    params = call.media_params;
  }
  std::string_view direction = "sendrecv";
  std::vector<SdpCodecChoice> more_codecs;
  const auto offer = sdp_offer_parse(text);
  if (from) params.signalling = *from;
  if (offer) {
    if (offer->address && !offer->address->is_unspecified()) {
      params.remote = udp::endpoint(*offer->address, offer->port);
    }
    if (auto choice = sdp_codec_choose(*offer, call.config.codecs)) {
      params.codec = choice->codec;
      params.audio_pt = choice->payload_type;
    }
    params.telephone_event = offer->telephone_event.has_value();
    params.telephone_event_pt = offer->telephone_event.value_or(0);
    // An old-style hold (RFC 3264 section 8.4): with the connection address
    // 0.0.0.0 nothing may be sent to the far end, whatever the direction
    // line says, so the answer receives at most; an offer with an address
    // again resumes.
    std::string_view offered = offer->direction;
    if (offer->address && offer->address->is_unspecified()) {
      offered = offered == "sendrecv" || offered == "sendonly" ? "sendonly" : "inactive";
    }
    direction = sip_answer_direction(offered);
    params.send = sip_direction_sends(direction);
    if (call.media) sip_media_update_remote(*call.media, params);
    auto lock = call.media_params_mu.lock();
    if (lock) call.media_params = params;
  } else if (request.method == "INVITE" && request.body.empty()) {
    // A re-INVITE without an offer: the 200 carries ours, the ACK the answer.
    // It lists every codec of the account, the one in use first: the far
    // end may be moving the call to a party that lacks that one.
    call.awaiting_answer = true;
    more_codecs = sip_offer_more_codecs(call.config.codecs, params.codec);
  }
  const std::uint64_t version = call.sdp_version.fetch_add(1) + 1;
  std::uint16_t port = 0;
  if (call.media) {
    boost::system::error_code ec;
    auto local = call.media->socket.local_endpoint(ec);
    if (!ec) port = local.port();
  }
  return sip_answer_sdp(params, call.sdp_session_id, version, call.media_address, port, direction,
                        offer ? &*offer : nullptr, std::move(more_codecs));
}

void sip_ack_answer(SipCallHandle& call, const stack::SipMessage& ack) {
  if (!call.awaiting_answer.exchange(false)) return;
  const auto answer = sdp_offer_parse(body_text(ack));
  SipMediaParams params;
  {
    auto lock = call.media_params_mu.lock();
    if (!lock) return;
    params = call.media_params;
  }
  const auto choice = answer ? sdp_codec_choose(*answer, call.config.codecs) : std::nullopt;
  if (!choice) {
    // Kept as offered: our first codec, sent where the caller's packets come from.
    log::warn(kSipCallModule, "sip[{}]: ACK-ul nu aduce un răspuns SDP utilizabil; apelul rămâne pe {}", call.label,
              sdp_codec_name(params.codec));
    return;
  }
  if (answer->address && !answer->address->is_unspecified()) params.remote = udp::endpoint(*answer->address, answer->port);
  params.codec = choice->codec;
  params.audio_pt = choice->payload_type;
  params.telephone_event = answer->telephone_event.has_value();
  params.telephone_event_pt = answer->telephone_event.value_or(0);
  // The answer's direction is theirs: we send unless it says sendonly or inactive.
  params.send = sip_direction_sends(sip_answer_direction(answer->direction));
  if (call.media) sip_media_update_remote(*call.media, params);
  auto lock = call.media_params_mu.lock();
  if (lock) call.media_params = params;
}

void sip_refer_notify_handle(SipCallHandle& call, const stack::SipMessage& request) {
  const std::string event = lower(sip_header_value(request.headers, "Event").value_or(""));
  if (event.size() < 5 || !event.starts_with("refer")) return;
  const bool ended = lower(sip_header_value(request.headers, "Subscription-State").value_or("")).find("terminated") !=
                     std::string::npos;
  const std::uint32_t status = sipfrag_status(body_text(request));
  if (!ended && status < 200) return;
  log::info(kSipCallModule, "sip[{}]: transferul a primit {}", call.label, status);
  call.transfer_done.store(true);
  call.wake.notify_all();
}

void sip_info_dtmf(SipCallHandle& call, const stack::SipMessage& request) {
  if (call.config.dtmf_mode == DtmfMode::rfc4733) return;
  const std::string type = sip_header_value(request.headers, "Content-Type").value_or("");
  auto digit = sip_info_dtmf_parse(type, body_text(request));
  if (digit && call.engine) call.engine->post(engine::transport::Dtmf{std::string(1, *digit)});
}

}  // namespace corvane::sip
