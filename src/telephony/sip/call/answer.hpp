#pragma once
// Answering an INVITE with 200 OK and our SDP answer, then starting the
// call's media and registering it in the user agent's `calls`: once for an
// agent's call, once for a call only answered to be handed to the owner.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "telephony/sip/call/handle.hpp"
#include "telephony/sip/media.hpp"
#include "telephony/sip/sdp.hpp"
#include "telephony/sip/stack/dialog.hpp"

namespace corvane::engine {
class SessionInbox;
}

namespace corvane::sip {

struct SipUaShared;

// sendonly → recvonly, recvonly → sendonly, inactive → inactive, anything
// else → sendrecv.
std::string_view sip_answer_direction(std::string_view offer_direction);
// Whether our side of the session may send, by our own direction
// (sendrecv, sendonly): not while recvonly or inactive.
bool sip_direction_sends(std::string_view our_direction);

// The RTP socket of a call: UDP on the user agent's local IP (127.0.0.1
// without one), port chosen by the system. The system's error text on failure.
std::variant<boost::asio::ip::udp::socket, std::string> sip_rtp_socket_open(SipUaShared& ua);

// One of the connection's `max_calls` held from the limit check until the
// call is in `calls` (or refused): the check and the reservation are one
// step under the `calls` lock, so concurrent INVITEs never exceed the limit.
class SipCallReservation {
 public:
  SipCallReservation() = default;
  SipCallReservation(const SipCallReservation&) = delete;
  SipCallReservation& operator=(const SipCallReservation&) = delete;
  ~SipCallReservation() { release(); }
  // False, and nothing held, when `calls` and the calls starting fill the limit.
  bool take(std::shared_ptr<SipUaShared> ua, std::uint32_t max_calls);
  // The call went into `calls`: call with the `calls` lock held.
  void spend_locked();
  void release();

 private:
  std::shared_ptr<SipUaShared> ua_;
  bool held_ = false;
};

struct SipAnswer {
  std::string key;
  std::string direction = "sendrecv";
  // The offer's media lines, mirrored by the answer (empty: audio only).
  std::vector<SdpMediaLine> offer_lines;
  std::size_t audio_line = 0;
  // An INVITE without an offer: the 200 carries our offer, listing these
  // formats after the parameters' own, and the answer comes in the ACK.
  bool our_offer = false;
  std::vector<SdpCodecChoice> more_codecs;
  std::uint64_t session_id = 0;
  SipMediaParams params;
  std::optional<std::string> parent_sid;
  std::shared_ptr<engine::SessionInbox> session;  // where the far end's audio and digits go
  SipCallReservation* reservation = nullptr;      // spent when the call enters `calls`
};

// What an SDP answer of a call is written from.
SdpAnswerParams sip_answer_params(const SipMediaParams& params, std::uint64_t session_id, std::uint64_t version,
                                  const boost::asio::ip::address& address, std::uint16_t port,
                                  std::string_view direction);
// The SDP answer of a call: `version` on the origin line, the socket's port
// (0 when unreadable), the media address. `offer`, when given, is the offer
// answered: its media lines are mirrored. `more_codecs` makes it an offer of
// ours, listing them after the parameters' codec.
std::string sip_answer_sdp(const SipMediaParams& params, std::uint64_t session_id, std::uint64_t version,
                           const boost::asio::ip::address& address, std::uint16_t port, std::string_view direction,
                           const SdpOffer* offer = nullptr, std::vector<SdpCodecChoice> more_codecs = {});
// What an offer of ours lists after `first` (the codec it names first): the
// account's other codecs in their order, each at its static payload type,
// so that the far end may answer with any codec of the account.
std::vector<SdpCodecChoice> sip_offer_more_codecs(std::span<const Codec> codecs, Codec first);

// Sends 200 OK with the SDP answer; once it is out, starts the media and
// inserts the call into `calls`. None when the dialog ended before the
// answer could go (nothing inserted; the socket is closed).
boost::asio::awaitable<std::shared_ptr<SipCallHandle>> sip_call_answer(std::shared_ptr<SipUaShared> ua,
                                                                       stack::SipServerInviteDialogPtr dialog,
                                                                       boost::asio::ip::udp::socket socket,
                                                                       SipAnswer answer);

}  // namespace corvane::sip
