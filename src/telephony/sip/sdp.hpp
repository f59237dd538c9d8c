#pragma once
// SDP offer and answer of the SIP user agent (RFC 4566 bodies, RFC 3264
// offer/answer): reading what an offer's first audio section needs,
// choosing a codec by the connection's preference list, and writing the
// answer. Pure text work: no I/O, no state, no logging. The reader is
// lenient: it reads only what the audio path needs, skips unreadable lines
// one by one, and reports no offer only when there is no usable audio line.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "models/enums.hpp"

namespace corvane::sip {

// One format of the offer's audio line.
struct SdpCodec {
  std::string name;  // encoding name upper-cased (ASCII); empty when unknown
  std::uint8_t payload_type = 0;
  std::uint32_t clock_rate = 8000;
  friend bool operator==(const SdpCodec&, const SdpCodec&) = default;
};

// One media line of an offer, as an answer must mirror it (RFC 3264 §6).
struct SdpMediaLine {
  std::string media;   // "audio", "video", "text"…
  std::uint16_t port = 0;
  std::string proto;
  std::string format;  // the first format token
  friend bool operator==(const SdpMediaLine&, const SdpMediaLine&) = default;
};

struct SdpOffer {
  std::string proto;            // the audio line's protocol as written ("RTP/AVP", "RTP/SAVP"…)
  std::vector<SdpCodec> codecs; // in the audio line's order
  std::string direction = "sendrecv";
  std::optional<std::uint8_t> telephone_event;  // first TELEPHONE-EVENT at 8000 Hz
  std::uint16_t port = 0;
  std::optional<boost::asio::ip::address> address;  // media level, else session level
  std::vector<SdpMediaLine> media_lines;  // every media line, in order
  std::size_t audio_line = 0;             // the one read above
};

struct SdpCodecChoice {
  Codec codec = Codec::pcmu;
  std::uint8_t payload_type = 0;  // as the offer numbers it
  friend bool operator==(const SdpCodecChoice&, const SdpCodecChoice&) = default;
};

struct SdpAnswerParams {
  std::string direction = "sendrecv";
  std::uint64_t session_id = 0;
  std::uint64_t session_version = 0;
  std::uint16_t port = 0;
  std::uint8_t payload_type = 0;
  Codec codec = Codec::pcmu;
  boost::asio::ip::address address;
  std::optional<std::uint8_t> telephone_event;
  // Further formats after the first, for an offer of our own.
  std::vector<SdpCodecChoice> more_codecs;
  // The offer's media lines: the answer has one for each, in order, the
  // audio one ours and every other declined with port 0. Empty: audio only.
  std::vector<SdpMediaLine> offer_lines;
  std::size_t audio_line = 0;
};

// "PCMU", "PCMA", "G722".
std::string_view sdp_codec_name(Codec codec);
// 0, 8, 9.
std::uint8_t sdp_codec_static_type(Codec codec);

// None without an audio media line, or when the first one has no readable
// port or no protocol.
std::optional<SdpOffer> sdp_offer_parse(std::string_view body);

// The first preference that the offer carries at 8000 Hz (by name, or by
// its static payload type when the offer left the format unnamed); between
// payload types of one codec the offer's order decides. None without one.
std::optional<SdpCodecChoice> sdp_codec_choose(const SdpOffer& offer, std::span<const Codec> preferences);

// The answer body (or, with `more_codecs`, an offer), CRLF line ends,
// "IP6" for an IPv6 address.
std::string sdp_answer_build(const SdpAnswerParams& params);

}  // namespace corvane::sip
