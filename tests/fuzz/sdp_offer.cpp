// The SDP offer reader and the codec choice. An offer with a choice is
// answered as the user agent answers, and the answer, read back as an
// offer, must carry what was chosen.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "telephony/sip/sdp.hpp"

using namespace corvane;
using namespace corvane::sip;

namespace {

// Prints the whole answer before aborting, so a failing run shows the exact text that did not
// survive the round trip, and `what` names the first property that differed.
void require(bool ok, const char* what, const std::string& answer) {
  if (ok) return;
  std::fprintf(stderr, "our answer does not read back (%s):\n%s\n", what, answer.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto offer = sdp_offer_parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!offer) return 0;
  static const std::array<std::array<Codec, 3>, 2> kPreferences = {
      {{Codec::g722, Codec::pcmu, Codec::pcma}, {Codec::pcma, Codec::pcmu, Codec::g722}}};
  for (const auto& preferences : kPreferences) {
    auto choice = sdp_codec_choose(*offer, preferences);
    if (!choice) continue;
    SdpAnswerParams params;
    params.direction = offer->direction;
    params.session_id = 1;
    params.session_version = 2;
    // An offer may carry port 0, which in SDP marks a stream as refused. The answer then uses
    // 4000, and the check below compares with `params.port`, not with the offer's port.
    params.port = offer->port ? offer->port : 4000;
    params.payload_type = choice->payload_type;
    params.codec = choice->codec;
    params.address = offer->address ? *offer->address : boost::asio::ip::make_address("127.0.0.1");
    params.telephone_event = offer->telephone_event;
    const std::string answer = sdp_answer_build(params);
    auto back = sdp_offer_parse(answer);
    // Has to come first: the checks after it dereference `back`.
    require(back.has_value(), "no offer", answer);
    require(back->port == params.port, "port", answer);
    require(back->address == params.address, "address", answer);
    require(back->direction == params.direction, "direction", answer);
    require(back->telephone_event == params.telephone_event, "keypad events", answer);
    const std::array<Codec, 1> chosen = {choice->codec};
    // With the chosen codec as the only preference, no other codec can stand in for it. An empty
    // result fails too, since `choice` holds a value here.
    require(sdp_codec_choose(*back, chosen) == choice, "codec", answer);
  }
  return 0;
}
