// SDP offers as phones and carriers write them, the codec choice by the
// connection's preferences, and the answer as written.
#include <gtest/gtest.h>

#include "telephony/sip/sdp.hpp"

namespace corvane::sip {
namespace {

// The ending goes after each line, the last one included. Passing "\n" as the ending builds an
// offer with bare line feeds instead of CRLF.
std::string lines(std::initializer_list<std::string_view> ls, std::string_view end = "\r\n") {
  std::string out;
  for (auto l : ls) {
    out.append(l);
    out.append(end);
  }
  return out;
}
std::string lines(const std::vector<std::string>& ls) {
  std::string out;
  for (const auto& l : ls) out += l + "\r\n";
  return out;
}

// The codecs come out in the order of the m= line, not of the rtpmap lines. Payloads 0 and 8 have
// no rtpmap and take their static names; the others take the mapped name in upper case. "+97"
// reads as 97 and, with no clock rate given, gets 8000. The line with a space before 96 and the
// one with "bad" are ignored, so 96 stays OPUS at 48000, its "/2" dropped.
TEST(SdpOffer, FormatsTakeRtpmapNamesOrTheStaticOnes) {
  auto o = sdp_offer_parse(lines({"v=0", "o=- 1 1 IN IP4 192.0.2.1", "s=-", "c=IN IP4 192.0.2.1", "t=0 0",
                                  "m=audio 4000 RTP/AVP 0 8 101 9 96 97 98", "a=rtpmap:101 telephone-event/8000",
                                  "a=rtpmap:9 g722/8000", "a=rtpmap:96 opus/48000/2", "a=rtpmap:+97 x-odd", "a=rtpmap: 96 PCMA/8000",
                                  "a=rtpmap:98 telephone-event/16000", "a=rtpmap:bad PCMU/8000", "a=ptime:20"}));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->proto, "RTP/AVP");
  EXPECT_EQ(o->port, 4000);
  const std::vector<SdpCodec> want = {{"PCMU", 0, 8000},  {"PCMA", 8, 8000},  {"TELEPHONE-EVENT", 101, 8000},
                                      {"G722", 9, 8000},  {"OPUS", 96, 48000}, {"X-ODD", 97, 8000},
                                      {"TELEPHONE-EVENT", 98, 16000}};
  EXPECT_EQ(o->codecs, want);
  // Payload 98 is a telephone-event too, but at 16000; the one reported is 101, at 8000.
  EXPECT_EQ(o->telephone_event, 101);
  EXPECT_EQ(o->direction, "sendrecv");
  ASSERT_TRUE(o->address);
  EXPECT_EQ(o->address->to_string(), "192.0.2.1");
  // Opus is offered but is not among the preferences, so the choice falls on PCMA with the payload
  // number the offer gave it, 8.
  const Codec opus_never[] = {Codec::pcma};
  EXPECT_EQ(sdp_codec_choose(*o, opus_never), (SdpCodecChoice{Codec::pcma, 8}));
}

TEST(SdpOffer, TelephoneEventAt16kDoesNotCount) {
  // The offer ends its lines with a bare line feed and must still be read.
  auto o = sdp_offer_parse(lines({"m=audio 4000 RTP/AVP 0 100", "a=rtpmap:100 telephone-event/16000"}, "\n"));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->telephone_event, std::nullopt);
}

TEST(SdpOffer, SectionsLevelsAndDirection) {
  // A video section before the audio one is its own: its direction is not the audio's.
  auto o = sdp_offer_parse(lines({"c=IN IP4 192.0.2.1", "m=video 5000 RTP/AVP 31", "a=sendonly",
                                  "m=audio 4000 RTP/SAVP 0", "c=IN IP6 2001:db8::7/127", "m=audio 6000 RTP/AVP 8",
                                  "a=recvonly", "c=IN IP4 198.51.100.1"}));
  ASSERT_TRUE(o);
  // The sendonly belongs to the video section and the recvonly to the second audio one; the first
  // audio section states no direction and gets the default.
  EXPECT_EQ(o->direction, "sendrecv");
  EXPECT_EQ(o->proto, "RTP/SAVP");
  EXPECT_EQ(o->codecs.size(), 1u);  // the second audio line is not read
  ASSERT_TRUE(o->address);
  // The "/127" suffix is cut off before the address is read, and the audio section's IPv6 line
  // wins over the session's IPv4 one.
  EXPECT_EQ(o->address->to_string(), "2001:db8::7");
  // A host name instead of an address leaves its level without one.
  auto named = sdp_offer_parse(lines({"c=IN IP4 192.0.2.1", "m=audio 4000 RTP/AVP 0", "c=IN IP4 pbx.example"}));
  ASSERT_TRUE(named);
  // The audio section's c= line holds a name, so the session's address is used, just as if that
  // line were absent.
  EXPECT_EQ(named->address->to_string(), "192.0.2.1");
  // The port "4000/2" reads as 4000. Of the formats, "x" is no number and 300 does not fit RTP's
  // seven-bit payload type, so only 0 is left.
  auto none = sdp_offer_parse(lines({"c=IN IP4 pbx.example", "m=audio 4000/2 RTP/AVP 0 x 300"}));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->address, std::nullopt);
  EXPECT_EQ(none->codecs.size(), 1u);
  EXPECT_EQ(none->port, 4000);
}

// The audio stream's address: its own c= line, else the session's, which is
// only what comes before the first m= line, whatever that section's kind.
TEST(SdpOffer, ConnectionAddressOfTheAudioStream) {
  // An address of nullopt means the offer is still parsed, but its audio stream has no address.
  struct Case {
    std::vector<std::string> lines;
    std::optional<std::string> address;
  } cases[] = {
      {{"c=IN IP4 192.0.2.1", "m=audio 4000 RTP/AVP 0"}, "192.0.2.1"},
      {{"c=IN IP4 192.0.2.1", "m=audio 4000 RTP/AVP 0", "c=IN IP4 198.51.100.2"}, "198.51.100.2"},
      {{"m=video 5000 RTP/AVP 31", "c=IN IP4 203.0.113.9", "m=audio 4000 RTP/AVP 0"}, std::nullopt},
      {{"c=IN IP4 192.0.2.1", "m=video 5000 RTP/AVP 31", "c=IN IP4 203.0.113.9", "m=audio 4000 RTP/AVP 0"},
       "192.0.2.1"},
      {{"c=IN IP4 192.0.2.1", "m=video 5000 RTP/AVP 31", "c=IN IP4 203.0.113.9", "m=audio 4000 RTP/AVP 0",
        "c=IN IP4 198.51.100.2"},
       "198.51.100.2"},
      {{"c=IN IP4 192.0.2.1", "m=audio 4000 RTP/AVP 0", "m=video 5000 RTP/AVP 31", "c=IN IP4 203.0.113.9"},
       "192.0.2.1"},
  };
  for (const Case& c : cases) {
    auto o = sdp_offer_parse(lines(c.lines));
    ASSERT_TRUE(o);
    std::optional<std::string> got;
    if (o->address) got = o->address->to_string();
    EXPECT_EQ(got, c.address) << lines(c.lines);
  }
  // Nor do a video section's formats name the audio's.
  auto o = sdp_offer_parse(lines({"m=video 5000 RTP/AVP 96", "a=rtpmap:96 H264/90000", "m=audio 4000 RTP/AVP 96",
                                  "a=rtpmap:96 PCMU/8000"}));
  ASSERT_TRUE(o);
  // Both sections use payload 96, under different names; only the mapping that follows the audio
  // line may count.
  ASSERT_EQ(o->codecs.size(), 1u);
  EXPECT_EQ(o->codecs[0], (SdpCodec{"PCMU", 96, 8000}));
}

// In turn: no audio line at all, a port that is not a number, an m= line that ends after its port,
// and empty input. Each gives no offer rather than a partly filled one.
TEST(SdpOffer, NothingWithoutAReadableAudioLine) {
  EXPECT_EQ(sdp_offer_parse(lines({"v=0", "m=video 5000 RTP/AVP 31"})), std::nullopt);
  EXPECT_EQ(sdp_offer_parse(lines({"m=audio port RTP/AVP 0"})), std::nullopt);
  EXPECT_EQ(sdp_offer_parse(lines({"m=audio 4000"})), std::nullopt);
  EXPECT_EQ(sdp_offer_parse(""), std::nullopt);
}

TEST(SdpChoose, PreferenceOrderThenOfferOrder) {
  auto o = sdp_offer_parse("m=audio 4000 RTP/AVP 0 9\r\n");
  ASSERT_TRUE(o);
  const Codec g722_first[] = {Codec::g722, Codec::pcmu};
  // G722 comes second in the offer but first in the preferences, and the preferences decide.
  EXPECT_EQ(sdp_codec_choose(*o, g722_first), (SdpCodecChoice{Codec::g722, 9}));
  const Codec pcma[] = {Codec::pcma};
  EXPECT_EQ(sdp_codec_choose(*o, pcma), std::nullopt);
  auto twice = sdp_offer_parse("m=audio 4000 RTP/AVP 112 111\r\na=rtpmap:111 PCMU/8000\r\na=rtpmap:112 pcmu/8000\r\n");
  const Codec pcmu[] = {Codec::pcmu};
  // Two payloads both name PCMU. The m= line lists 112 before 111, so 112 is taken although its
  // rtpmap comes second; its lower-case name matches as well.
  EXPECT_EQ(sdp_codec_choose(*twice, pcmu), (SdpCodecChoice{Codec::pcmu, 112}));
  auto unnamed = sdp_offer_parse("m=audio 4000 RTP/AVP 8\r\na=rtpmap:8 /8000\r\n");
  // An rtpmap with an empty name does not hide the static one: payload 8 is still chosen as PCMA.
  EXPECT_EQ(sdp_codec_choose(*unnamed, pcma), (SdpCodecChoice{Codec::pcma, 8}));
}

TEST(SdpAnswer, WrittenLineByLine) {
  SdpAnswerParams p;
  p.session_id = 7;
  p.session_version = 8;
  p.port = 40000;
  p.payload_type = 0;
  p.codec = Codec::pcmu;
  p.address = boost::asio::ip::make_address("192.0.2.10");
  p.telephone_event = 101;
  EXPECT_EQ(sdp_answer_build(p), lines({"v=0", "o=Corvane 7 8 IN IP4 192.0.2.10", "s=Corvane", "c=IN IP4 192.0.2.10",
                                        "t=0 0", "m=audio 40000 RTP/AVP 0 101", "a=rtpmap:0 PCMU/8000",
                                        "a=rtpmap:101 telephone-event/8000", "a=fmtp:101 0-16", "a=ptime:20",
                                        "a=sendrecv"}));
  // Without a telephone-event, 101 must leave the m= line together with its rtpmap and fmtp lines.
  // The IPv6 address turns IP4 into IP6 in both the o= and the c= line. G722 is written with a
  // clock rate of 8000, as RTP defines it, although it samples at 16 kHz.
  p.telephone_event.reset();
  p.codec = Codec::g722;
  p.payload_type = 9;
  p.direction = "recvonly";
  p.address = boost::asio::ip::make_address("2001:db8::1");
  EXPECT_EQ(sdp_answer_build(p), lines({"v=0", "o=Corvane 7 8 IN IP6 2001:db8::1", "s=Corvane", "c=IN IP6 2001:db8::1",
                                        "t=0 0", "m=audio 40000 RTP/AVP 9", "a=rtpmap:9 G722/8000", "a=ptime:20",
                                        "a=recvonly"}));
}

// A phone's offer of audio and real-time text (RFC 4103): the answer keeps
// one media line per offered one, in order, the text declined with port 0.
TEST(SdpAnswer, MirrorsEveryOfferedStreamAndDeclinesTheOthers) {
  const auto offer = sdp_offer_parse(lines({"v=0", "o=- 1 1 IN IP4 192.0.2.5", "s=pjmedia", "c=IN IP4 192.0.2.5",
                                            "t=0 0", "m=text 4002 RTP/AVP 98 100", "a=rtpmap:98 t140/1000",
                                            "a=rtpmap:100 red/1000", "m=audio 4000 RTP/AVP 0 101",
                                            "a=rtpmap:101 telephone-event/8000", "m=video 0 RTP/AVP 96"}));
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->port, 4000);
  ASSERT_EQ(offer->media_lines.size(), 3u);
  // The index counts from 0 over all the media lines, so the audio line, second after the text
  // one, is 1.
  EXPECT_EQ(offer->audio_line, 1u);
  // Of the offered formats "98 100" only the first is kept: a declined line still needs one format
  // to be valid SDP.
  EXPECT_EQ(offer->media_lines[0], (SdpMediaLine{"text", 4002, "RTP/AVP", "98"}));
  EXPECT_EQ(offer->media_lines[2], (SdpMediaLine{"video", 0, "RTP/AVP", "96"}));

  SdpAnswerParams p;
  p.session_id = 7;
  p.session_version = 8;
  p.port = 40000;
  p.address = boost::asio::ip::make_address("192.0.2.10");
  p.telephone_event = 101;
  // These two go together: the index says which of the offered lines gets the real answer, and the
  // others are written with port 0.
  p.offer_lines = offer->media_lines;
  p.audio_line = offer->audio_line;
  // The audio attributes must follow their own m= line directly, before the video line, since in
  // SDP an attribute belongs to the media line above it. The codec and payload were not set here,
  // so PCMU with 0 comes from the defaults.
  EXPECT_EQ(sdp_answer_build(p), lines({"v=0", "o=Corvane 7 8 IN IP4 192.0.2.10", "s=Corvane", "c=IN IP4 192.0.2.10",
                                        "t=0 0", "m=text 0 RTP/AVP 98", "m=audio 40000 RTP/AVP 0 101",
                                        "a=rtpmap:0 PCMU/8000", "a=rtpmap:101 telephone-event/8000",
                                        "a=fmtp:101 0-16", "a=ptime:20", "a=sendrecv", "m=video 0 RTP/AVP 96"}));
}

// Our own offer (an INVITE that brought none) lists every codec we take.
TEST(SdpAnswer, AnOfferOfOursListsEveryCodec) {
  SdpAnswerParams p;
  p.port = 40000;
  p.address = boost::asio::ip::make_address("192.0.2.10");
  p.codec = Codec::g722;
  p.payload_type = 9;
  // The main codec is written first and these follow in the order given, with the telephone-event
  // last: 9, then 0 and 8, then 101. No offered lines are set, as there is no offer to mirror.
  p.more_codecs = {{Codec::pcmu, 0}, {Codec::pcma, 8}};
  p.telephone_event = 101;
  const std::string body = sdp_answer_build(p);
  // Only this unbroken run of lines is compared, so the order of the formats and of their rtpmap
  // lines is checked without fixing the rest of the body.
  EXPECT_NE(body.find(lines({"m=audio 40000 RTP/AVP 9 0 8 101", "a=rtpmap:9 G722/8000", "a=rtpmap:0 PCMU/8000",
                             "a=rtpmap:8 PCMA/8000", "a=rtpmap:101 telephone-event/8000"})),
            std::string::npos)
      << body;
}

}  // namespace
}  // namespace corvane::sip
