// corvane-dev g722: G.722 (64 kbit/s) coding of a raw stream, as the SIP
// media path codes it: 16 kHz 16-bit little-endian samples in, one code
// byte per sample pair out, and back.
#include <cstdio>
#include <string>
#include <vector>

#include "dev_verbs.hpp"
#include "audio/convert.hpp"
#include "telephony/sip/g722.hpp"

namespace corvane::dev {
namespace {

int usage() {
  std::fprintf(stderr,
               "usage: corvane-dev g722 encode < IN.s16 > OUT.g722   (raw s16le at 16 kHz to code bytes)\n"
               "       corvane-dev g722 decode < IN.g722 > OUT.s16   (code bytes to raw s16le at 16 kHz)\n"
               "An odd last sample of encode input stays pending and is not coded.\n");
  return 2;
}

int run(const std::vector<std::string>& args) {
  if (args.size() != 1 || (args[0] != "encode" && args[0] != "decode")) return usage();
  const std::string in = read_stdin();
  std::string out;
  if (args[0] == "encode") {
    const std::vector<std::int16_t> samples = engine::audio::pcm16_from_le_bytes(in);
    sip::G722Encoder enc = sip::g722_encoder_new();
    const std::vector<std::uint8_t> bytes = sip::g722_encode(enc, samples);
    out.assign(bytes.begin(), bytes.end());
  } else {
    sip::G722Decoder dec = sip::g722_decoder_new();
    const std::vector<std::int16_t> samples =
        sip::g722_decode(dec, std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()));
    out = engine::audio::pcm16_to_le_bytes(samples);
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return 1;
  return std::fflush(stdout) == 0 ? 0 : 1;
}

const DevVerb reg{"g722", "g722 encode|decode < IN > OUT: G.722 of raw s16le samples at 16 kHz", run};

}  // namespace
}  // namespace corvane::dev
