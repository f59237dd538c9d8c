// corvane-dev g711: G.711 coding of a raw stream, as the SIP media path
// codes it: 16-bit little-endian samples in, one law byte per sample out,
// and back.
#include <cstdio>
#include <string>
#include <vector>

#include "dev_verbs.hpp"
#include "audio/convert.hpp"
#include "telephony/sip/g711.hpp"

namespace corvane::dev {
namespace {

// Reads all of standard input into memory, converts it in one direction under the chosen law, then
// writes the whole result. Wrong arguments return 2 before any input is read.
int usage() {
  std::fprintf(stderr,
               "usage: corvane-dev g711 ulaw|alaw encode < IN.s16 > OUT   (raw s16le samples to law bytes)\n"
               "       corvane-dev g711 ulaw|alaw decode < IN > OUT.s16   (law bytes to raw s16le samples)\n"
               "A trailing odd byte of encode input is ignored.\n");
  return 2;
}

int run(const std::vector<std::string>& args) {
  if (args.size() != 2 || (args[0] != "ulaw" && args[0] != "alaw") ||
      (args[1] != "encode" && args[1] != "decode"))
    return usage();
  // The check above has left alaw as the only other value.
  const sip::G711Law law = args[0] == "ulaw" ? sip::G711Law::ulaw : sip::G711Law::alaw;
  const std::string in = read_stdin();
  std::string out;
  if (args[1] == "encode") {
    const std::vector<std::int16_t> samples = engine::audio::pcm16_from_le_bytes(in);
    // Sized beforehand, one byte per sample: 5 input bytes give 2 samples and so 2 law bytes.
    std::vector<std::uint8_t> bytes(samples.size());
    sip::g711_encode(samples, law, bytes);
    out.assign(bytes.begin(), bytes.end());
  } else {
    // Each law byte becomes one sample, so 160 bytes in give 320 bytes out.
    std::vector<std::int16_t> samples(in.size());
    sip::g711_decode(std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()), law, samples);
    out = engine::audio::pcm16_to_le_bytes(samples);
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return 1;
  // fwrite may only have filled the buffer; flushing here lets a full disk still show in the exit
  // status.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

const DevVerb reg{"g711", "g711 ulaw|alaw encode|decode < IN > OUT: G.711 of raw s16le samples", run};

}  // namespace
}  // namespace corvane::dev
