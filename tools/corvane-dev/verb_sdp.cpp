// corvane-dev sdp PREFS PORT ADDRESS < offer
// Reads an SDP offer on standard input and prints the answer this side would
// give: PREFS is the codec preference list ("g722,pcmu"), PORT the local RTP
// port, ADDRESS the local IP address; session id and version 1, direction
// sendrecv, the offer's telephone-event kept. Prints "no audio offer" or
// "no common codec" (exit 1) when there is nothing to answer.
#include <cstdio>

#include "dev_verbs.hpp"
#include "json/record.hpp"
#include "telephony/sip/sdp.hpp"

namespace corvane::dev {
namespace {

int usage() {
  std::fprintf(stderr, "usage: corvane-dev sdp PREFS PORT ADDRESS < offer   (PREFS: pcmu,pcma,g722 in order)\n");
  return 2;
}

int run(const std::vector<std::string>& args) {
  if (args.size() != 3) return usage();
  std::vector<Codec> prefs;
  std::size_t start = 0;
  while (start <= args[0].size()) {
    const auto comma = args[0].find(',', start);
    const std::string name = args[0].substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    auto codec = json::enum_parse<Codec>(name);
    if (!codec) return usage();
    prefs.push_back(*codec);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  unsigned long port = 0;
  try {
    port = std::stoul(args[1]);
  } catch (const std::exception&) {
    return usage();
  }
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(args[2], ec);
  if (ec || port > 65535) return usage();
  auto offer = sip::sdp_offer_parse(read_stdin());
  if (!offer) {
    std::printf("no audio offer\n");
    return 1;
  }
  auto choice = sip::sdp_codec_choose(*offer, prefs);
  if (!choice) {
    std::printf("no common codec\n");
    return 1;
  }
  sip::SdpAnswerParams params;
  params.session_id = 1;
  params.session_version = 1;
  params.port = static_cast<std::uint16_t>(port);
  params.payload_type = choice->payload_type;
  params.codec = choice->codec;
  params.address = address;
  params.telephone_event = offer->telephone_event;
  std::fputs(sip::sdp_answer_build(params).c_str(), stdout);
  return 0;
}

const DevVerb reg{"sdp", "the SDP answer to an offer read on standard input", run};

}  // namespace
}  // namespace corvane::dev
