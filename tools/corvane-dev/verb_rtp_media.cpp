// corvane-dev rtp-media: one SIP call's media path against a far end given
// by hand: the media object runs as in a call, with the far end's address
// as its offer's address, optionally speaking a WAV file, and reports what
// the session would hear.
#include <signal.h>

#include <pthread.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "dev_verbs.hpp"
#include "audio/convert.hpp"
#include "audio/wav_file.hpp"
#include "engine/session/session.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "telephony/sip/media.hpp"

namespace corvane::dev {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// Runs the media side of one call without any signalling, so that RTP can be exchanged with a far
// end chosen on the command line. Arguments become media parameters, an optional WAV file is
// loaded, and a loopback socket is handed to the media object. That object posts what it receives
// to an inbox, which the main thread empties between short waits for a stop signal. Totals and the
// recording are written only after the runtime has been shut down and the inbox emptied a last
// time.
int usage() {
  std::fprintf(stderr,
               "usage: corvane-dev rtp-media --codec pcmu|pcma|g722 [--pt N] [--te N] [--dtmf rfc4733|info|both]\n"
               "                             --remote HOST:PORT [--play IN.wav] [--record OUT.wav] [--seconds S]\n"
               "Binds 127.0.0.1 on a free port and prints \"LISTEN <port>\" first. The remote is the offer's\n"
               "address (an IP literal; [v6]:port for IPv6). --pt defaults to the codec's static type;\n"
               "without --te no telephone-event is negotiated; --dtmf defaults to rfc4733 (info: RTP events\n"
               "are not taken). --play pushes the WAV once (resampled to 16 kHz when needed). Prints\n"
               "\"dtmf D\" per digit and \"played-out\" per notice; after S seconds (default 5) or SIGTERM,\n"
               "\"audio N\" (16 kHz samples received) and \"sent N\" (packets sent). --record writes the\n"
               "received audio as a 16 kHz WAV.\n");
  return 2;
}

// Accepts plain decimal digits only: a sign, a blank, an empty text or trailing characters fail,
// as does a number too large for the type. On false v may still hold a number above max, so
// callers must drop it.
bool parse_uint(const std::string& text, unsigned long& v, unsigned long max) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && v <= max;
}

std::optional<udp::endpoint> parse_host_port(const std::string& text) {
  std::string host, port;
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:5004" the closing pair is found at 4, which gives the host "::1" and the port
    // "5004". The brackets keep the address's own colons apart from the one before the port.
    const auto close = text.find("]:");
    if (close == std::string::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // make_address reads only address literals and looks no names up, so this one name is replaced
  // by hand; other host names are refused.
  if (host == "localhost") host = "127.0.0.1";
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(host, ec);
  unsigned long p = 0;
  if (ec || !parse_uint(port, p, 65535)) return std::nullopt;
  return udp::endpoint(ip, std::uint16_t(p));
}

struct Options {
  sip::SipMediaParams params;
  std::optional<std::string> play, record;
  double seconds = 5;
};

// Turns the arguments into parameters, or gives nothing at the first one that is wrong. Each
// option takes a value, so the loop moves two places per round and a trailing option without a
// value fails.
std::optional<Options> parse(const std::vector<std::string>& args) {
  Options o;
  std::optional<Codec> codec;
  std::optional<unsigned long> pt;
  std::string dtmf = "rfc4733";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) return std::nullopt;
    const std::string& v = args[++i];
    unsigned long n = 0;
    if (a == "--codec") {
      if (v == "pcmu") codec = Codec::pcmu;
      else if (v == "pcma") codec = Codec::pcma;
      else if (v == "g722") codec = Codec::g722;
      else return std::nullopt;
    } else if (a == "--pt") {
      // An RTP payload type has seven bits, hence the limit of 127.
      if (!parse_uint(v, n, 127)) return std::nullopt;
      pt = n;
    } else if (a == "--te") {
      if (!parse_uint(v, n, 127)) return std::nullopt;
      // The flag and the number are set together: without --te the flag is left as the parameters'
      // own default has it.
      o.params.telephone_event = true;
      o.params.telephone_event_pt = std::uint8_t(n);
    } else if (a == "--dtmf") {
      if (v != "rfc4733" && v != "info" && v != "both") return std::nullopt;
      dtmf = v;
    } else if (a == "--remote") {
      o.params.remote = parse_host_port(v);
      if (!o.params.remote) return std::nullopt;
    } else if (a == "--play") {
      o.play = v;
    } else if (a == "--record") {
      o.record = v;
    } else if (a == "--seconds") {
      char* end = nullptr;
      o.seconds = std::strtod(v.c_str(), &end);
      // Written as a negation so that NaN is refused along with zero and negative times. The end
      // pointer test turns down an empty text and trailing characters such as "5s".
      if (end == v.c_str() || *end != '\0' || !(o.seconds > 0)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (!codec || !o.params.remote) return std::nullopt;
  o.params.codec = *codec;
  // Worked out after the loop, so --pt and --codec may come in either order. Without --pt the
  // static types apply: 0 for pcmu, 8 for pcma and 9 for g722.
  o.params.audio_pt = pt ? std::uint8_t(*pt) : std::uint8_t(*codec == Codec::pcmu ? 0 : *codec == Codec::pcma ? 8 : 9);
  // Both "rfc4733" and "both" turn RTP digit events on; only "info" turns them off.
  o.params.rfc4733 = dtmf != "info";
  return o;
}

// Gives the samples at 16 kHz. On failure it has already printed the reason, so the caller only
// has to return its status.
std::optional<std::vector<std::int16_t>> read_speech(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "corvane-dev rtp-media: cannot read %s\n", path.c_str());
    return std::nullopt;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto wav = engine::audio::wav_read_pcm16(bytes);
  if (!wav) {
    std::fprintf(stderr, "corvane-dev rtp-media: %s: %s\n", path.c_str(), wav.error().message.c_str());
    return std::nullopt;
  }
  if (wav.value().sample_rate == 16000) return std::move(wav.value().samples);
  return engine::audio::resample_pcm16(wav.value().samples, wav.value().sample_rate, 16000);
}

int run(const std::vector<std::string>& args) {
  auto opts = parse(args);
  if (!opts) return usage();
  std::optional<std::vector<std::int16_t>> speech;
  if (opts->play) {
    // Loaded before the socket exists, so an unreadable file ends the run before a LISTEN line is
    // printed.
    speech = read_speech(*opts->play);
    if (!speech) return 1;
  }

  // SIGTERM and SIGINT are taken by sigtimedwait below: blocked before any
  // runtime thread starts, so every thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // These outlive the block below, because they are printed and saved after the runtime in it has
  // been destroyed.
  std::uint64_t audio_samples = 0, sent = 0;
  std::vector<std::int16_t> recorded;
  {
    runtime::Runtime rt(runtime::RuntimeOptions{.network_threads = 1, .call_loops = 1});
    udp::socket socket(rt.io());
    boost::system::error_code ec;
    socket.open(udp::v4(), ec);
    // Port 0 lets the system choose a free port; the real number is read back from the socket for
    // the LISTEN line.
    if (!ec) socket.bind(udp::endpoint(asio::ip::make_address("127.0.0.1"), 0), ec);
    if (ec) {
      std::fprintf(stderr, "corvane-dev rtp-media: bind: %s\n", ec.message().c_str());
      return 1;
    }
    std::printf("LISTEN %u\n", unsigned(socket.local_endpoint().port()));
    // Output into a pipe is held back in a buffer, and a program waiting for the port would not
    // see it without this flush.
    std::fflush(stdout);

    // The sending end goes into the inbox given to the media object; the receiving end stays here
    // and is read by drain alone.
    auto [tx, rx] = runtime::unbounded_channel<engine::MailboxItem>();
    auto inbox = std::make_shared<engine::SessionInbox>(std::move(tx));
    auto media = sip::sip_media_start(rt, std::move(socket), opts->params, inbox);
    if (speech) sip::sip_media_push(*media, *speech);

    // Takes everything waiting without blocking and returns once the channel has nothing to give.
    // Items other than transport messages are skipped. Audio is always counted, but its samples
    // are kept only when a recording was asked for, so a long run without one doesn't grow in
    // memory.
    auto drain = [&] {
      for (;;) {
        auto r = rx.try_recv();
        if (!r.item) return;
        const auto* m = std::get_if<engine::TransportMessage>(&*r.item);
        if (!m) continue;
        if (const auto* a = std::get_if<engine::transport::Audio>(m)) {
          audio_samples += a->samples.size();
          if (opts->record) recorded.insert(recorded.end(), a->samples.begin(), a->samples.end());
        } else if (const auto* d = std::get_if<engine::transport::Dtmf>(m)) {
          std::printf("dtmf %s\n", d->digits.c_str());
        } else if (std::holds_alternative<engine::transport::Mark>(*m)) {
          std::printf("played-out\n");
        }
      }
    };

    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(opts->seconds));
    for (;;) {
      drain();
      std::fflush(stdout);
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) break;
      // Waits 20 ms at most, so that digits and notices are printed soon after they arrive, and
      // less near the end: with 7 ms left it waits 7 ms.
      const auto left = std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20));
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timespec wait{time_t(ns / 1000000000), long(ns % 1000000000)};
      // A positive result is the number of the signal taken. A timeout gives -1 and the loop goes
      // round again.
      if (sigtimedwait(&stop_signals, nullptr, &wait) > 0) break;
    }
    // Both tasks end before the last messages are read, so that nothing
    // they had taken off the socket is left out.
    media->cancel.cancel();
    rt.shutdown();
    drain();
    // Read after the shutdown, when no task can still be adding to it.
    sent = media->sent.load();
    // Media and inbox are let go while the runtime still exists, since the socket given to the
    // media object was made on its I/O context.
    media.reset();
    inbox.reset();
  }
  std::printf("audio %llu\nsent %llu\n", static_cast<unsigned long long>(audio_samples),
              static_cast<unsigned long long>(sent));
  std::fflush(stdout);
  if (opts->record) {
    const std::string wav = engine::audio::wav_from_pcm16(recorded, 16000);
    std::ofstream out(*opts->record, std::ios::binary | std::ios::trunc);
    out.write(wav.data(), std::streamsize(wav.size()));
    // The stream's state also tells of a file that could not be opened, as writing to it then
    // fails too.
    if (!out) {
      std::fprintf(stderr, "corvane-dev rtp-media: cannot write %s\n", opts->record->c_str());
      return 1;
    }
  }
  return 0;
}

const DevVerb reg{"rtp-media", "rtp-media --codec C --remote HOST:PORT ...: one call's RTP media path by hand", run};

}  // namespace
}  // namespace corvane::dev
