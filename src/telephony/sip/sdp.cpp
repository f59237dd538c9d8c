/*
 * Turns the text of an SDP offer into a structured description, picks a codec from it and writes
 * the matching SDP answer. Parsing is one pass over the lines that records every media line but
 * reads details from the session part and the first audio section alone, then joins payload types
 * with their rtpmap entries. The codec choice works on that joined list, and its payload type is
 * what the answer should carry. The position of the audio line ties both ends together: the answer
 * repeats the offer's media lines in order and puts the real audio section at that index. The
 * functions keep no state between calls.
 */
#include "telephony/sip/sdp.hpp"

#include <charconv>


namespace corvane::sip {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Returns a view into the caller's text, so the result lives no longer than that buffer. Text of
// nothing but whitespace comes back empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The tokens are views into `s`. Runs of whitespace count as one separator, so no token is empty;
// blank input gives an empty list.
std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// An unsigned decimal of type T; an optional leading "+" is accepted.
template <class T>
std::optional<T> read_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text has to be the number: "12a" stops early and fails, and "300" read as an 8-bit
  // value fails as out of range instead of wrapping.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return out;
}

// Takes what follows "c=", for example "IN IP4 <address>/127": the third token, cut at the slash
// that starts a TTL or address count. The address type token isn't compared with the address. A
// host name gives none, since nothing is resolved here.
std::optional<boost::asio::ip::address> connection_address(std::string_view rest) {
  const auto tokens = split_ws(rest);
  if (tokens.size() < 3) return std::nullopt;
  std::string_view text = tokens[2];
  text = text.substr(0, text.find('/'));
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

bool is_direction(std::string_view s) {
  return s == "sendrecv" || s == "sendonly" || s == "recvonly" || s == "inactive";
}

}  // namespace

std::string_view sdp_codec_name(Codec codec) {
  switch (codec) {
    case Codec::pcma: return "PCMA";
    case Codec::g722: return "G722";
    case Codec::pcmu: break;
  }
  return "PCMU";
}

std::uint8_t sdp_codec_static_type(Codec codec) {
  switch (codec) {
    case Codec::pcma: return 8;
    case Codec::g722: return 9;
    case Codec::pcmu: break;
  }
  return 0;
}

std::optional<SdpOffer> sdp_offer_parse(std::string_view body) {
  struct Rtpmap {
    std::uint8_t payload_type;
    std::string name;
    std::uint32_t clock_rate;
  };
  SdpOffer offer;
  std::vector<std::uint8_t> formats;
  std::vector<Rtpmap> rtpmaps;
  std::optional<boost::asio::ip::address> session_address;
  std::optional<boost::asio::ip::address> media_address;
  bool audio_seen = false;
  bool in_audio = false;
  // Session level lasts until the first media line, whatever its kind: the
  // lines of a video section before the audio one are that section's own.
  bool in_session = true;

  std::size_t pos = 0;
  // `<=` lets a last line without a newline through; `pos` then becomes size + 1, which ends the
  // loop. An empty body makes one pass with an empty line.
  while (pos <= body.size()) {
    const auto nl = body.find('\n', pos);
    std::string_view line = body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? body.size() + 1 : nl + 1;
    line = trim(line);
    if (line.size() < 2) continue;

    if (line.starts_with("m=")) {
      in_session = false;
      {
        const auto tokens = split_ws(line.substr(2));
        SdpMediaLine m;
        if (!tokens.empty()) m.media = std::string(tokens[0]);
        if (tokens.size() > 1) m.port = read_unsigned<std::uint16_t>(tokens[1].substr(0, tokens[1].find('/'))).value_or(0);
        if (tokens.size() > 2) m.proto = std::string(tokens[2]);
        if (tokens.size() > 3) m.format = std::string(tokens[3]);
        // Every media line is recorded, even one with missing fields or an unreadable port (kept
        // as 0), because the answer has to decline or accept each at the same index.
        offer.media_lines.push_back(std::move(m));
      }
      if (audio_seen) {
        in_audio = false;
        continue;
      }
      if (!line.starts_with("m=audio ")) continue;
      const auto tokens = split_ws(line.substr(2));
      if (tokens.size() < 3) return std::nullopt;
      // A port count is cut off: "4000/2" gives 4000. Unlike in the recorded media line, an
      // unreadable port here fails the whole offer, while port 0 is accepted and left to the
      // caller.
      const auto port = read_unsigned<std::uint16_t>(tokens[1].substr(0, tokens[1].find('/')));
      if (!port) return std::nullopt;
      offer.port = *port;
      offer.proto = std::string(tokens[2]);
      // The line was pushed just above, so its index is the size minus one: with video first and
      // audio second it is 1.
      offer.audio_line = offer.media_lines.size() - 1;
      for (std::size_t i = 3; i < tokens.size(); ++i) {
        if (auto pt = read_unsigned<std::uint8_t>(tokens[i])) formats.push_back(*pt);
      }
      audio_seen = true;
      in_audio = true;
      continue;
    }
    // Skips the lines of sections other than the first audio one, so a video section's address or
    // direction can't replace the call's.
    if (!in_session && !in_audio) continue;
    if (line.starts_with("c=")) {
      (in_audio ? media_address : session_address) = connection_address(line.substr(2));
      continue;
    }
    if (line.starts_with("a=rtpmap:")) {
      const std::string_view rest = line.substr(9);
      const auto space = rest.find(' ');
      if (space == std::string_view::npos) continue;
      const auto pt = read_unsigned<std::uint8_t>(trim(rest.substr(0, space)));
      if (!pt) continue;
      const std::string_view encoding = trim(rest.substr(space + 1));
      const auto slash = encoding.find('/');
      std::uint32_t rate = 8000;
      if (slash != std::string_view::npos) {
        std::string_view r = encoding.substr(slash + 1);
        r = r.substr(0, r.find('/'));
        rate = read_unsigned<std::uint32_t>(r).value_or(8000);
      }
      // Names are stored in upper case so that later comparisons are plain equality: "pcmu/8000"
      // matches "PCMU". For "opus/48000/2" the rate is 48000; a missing or unreadable rate counts
      // as 8000.
      rtpmaps.push_back({*pt, upper_ascii(encoding.substr(0, slash)), rate});
      continue;
    }
    // The last direction read wins. Session lines come before the audio section, so a direction
    // given there overrides the session's.
    if (line.starts_with("a=") && is_direction(line.substr(2))) offer.direction = std::string(line.substr(2));
  }
  if (!audio_seen) return std::nullopt;

  // Joined after the loop, as the rtpmap lines follow the media line that lists their types. The
  // offer's format order is kept, and the first rtpmap for a type wins.
  for (std::uint8_t pt : formats) {
    SdpCodec codec{{}, pt, 8000};
    bool mapped = false;
    for (const auto& map : rtpmaps) {
      if (map.payload_type == pt) {
        codec.name = map.name;
        codec.clock_rate = map.clock_rate;
        mapped = true;
        break;
      }
    }
    // Static payload types may come without an rtpmap. Other unmapped types keep an empty name.
    if (!mapped) {
      if (pt == 0) codec.name = "PCMU";
      if (pt == 8) codec.name = "PCMA";
      if (pt == 9) codec.name = "G722";
    }
    // Takes the first keypad event type at 8000 Hz; one listed at 48000 is passed over. It also
    // stays in `codecs`, where its name matches no audio codec.
    if (!offer.telephone_event && codec.name == "TELEPHONE-EVENT" && codec.clock_rate == 8000) {
      offer.telephone_event = pt;
    }
    offer.codecs.push_back(std::move(codec));
  }
  offer.address = media_address ? media_address : session_address;
  return offer;
}

// The order of `preferences` decides, not the offer's: with G722 before PCMA, an offer of "8 9"
// gives G722. The payload type returned is the offer's own, so PCMA mapped to 97 gives 97. G722
// passes the 8000 test because its RTP clock is 8000 by definition, though it samples at 16000.
std::optional<SdpCodecChoice> sdp_codec_choose(const SdpOffer& offer, std::span<const Codec> preferences) {
  for (Codec wanted : preferences) {
    const std::string_view name = sdp_codec_name(wanted);
    const std::uint8_t static_type = sdp_codec_static_type(wanted);
    for (const auto& c : offer.codecs) {
      if (c.clock_rate != 8000) continue;
      if (c.name == name || (c.name.empty() && c.payload_type == static_type)) {
        return SdpCodecChoice{wanted, c.payload_type};
      }
    }
  }
  return std::nullopt;
}

std::string sdp_answer_build(const SdpAnswerParams& p) {
  const std::string type = p.address.is_v6() ? "IP6" : "IP4";
  const std::string address = p.address.to_string();
  std::string out;
  out.reserve(256);
  const auto line = [&out](std::string_view text) {
    out.append(text);
    out.append("\r\n");
  };
  line("v=0");
  line("o=Corvane " + std::to_string(p.session_id) + " " + std::to_string(p.session_version) + " IN " + type + " " +
       address);
  line("s=Corvane");
  line("c=IN " + type + " " + address);
  line("t=0 0");
  const auto audio = [&] {
    // The chosen codec goes first, which marks it as preferred. `more_codecs` is appended as
    // given, so a type repeated there would be listed twice.
    std::vector<SdpCodecChoice> formats{{p.codec, p.payload_type}};
    formats.insert(formats.end(), p.more_codecs.begin(), p.more_codecs.end());
    std::string media = "m=audio " + std::to_string(p.port) + " RTP/AVP";
    for (const auto& f : formats) media += " " + std::to_string(f.payload_type);
    if (p.telephone_event) media += " " + std::to_string(*p.telephone_event);
    line(media);
    for (const auto& f : formats) {
      line("a=rtpmap:" + std::to_string(f.payload_type) + " " + std::string(sdp_codec_name(f.codec)) + "/8000");
    }
    if (p.telephone_event) {
      const std::string te = std::to_string(*p.telephone_event);
      line("a=rtpmap:" + te + " telephone-event/8000");
      line("a=fmtp:" + te + " 0-16");
    }
    line("a=ptime:20");
    line("a=" + p.direction);
  };
  // Without recorded media lines the answer is a single audio section. Otherwise `audio_line` must
  // be an index into `offer_lines`, or no audio section is written.
  if (p.offer_lines.empty()) {
    audio();
    return out;
  }
  for (std::size_t i = 0; i < p.offer_lines.size(); ++i) {
    if (i == p.audio_line) {
      audio();
      continue;
    }
    // A stream we don't take: declined, with the offer's own protocol and a
    // format it listed.
    const SdpMediaLine& m = p.offer_lines[i];
    // Port 0 is how SDP refuses a stream; leaving the line out would shift the ones after it
    // against the offer. The fallbacks keep the line well formed when the offer's had fields
    // missing.
    std::string declined = "m=" + (m.media.empty() ? std::string("application") : m.media) + " 0 " +
                           (m.proto.empty() ? std::string("RTP/AVP") : m.proto) + " " +
                           (m.format.empty() ? std::string("0") : m.format);
    line(declined);
  }
  return out;
}

}  // namespace corvane::sip
