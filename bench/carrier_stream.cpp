// The carrier's call entry: one 20 ms media message from Twilio to the
// session's Audio (target: at most 10 µs), 200 ms of agent audio to media
// messages (target: at most 50 µs), a signature check (target: at most
// 5 µs), and a signed voice webhook through the real local server to its
// Connect answer, the session started and left waiting for its stream
// (target: p95 at most 5 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "commands/engine_host.hpp"
#include "common/http_exchange.hpp"
#include "common/local_server_world.hpp"
#include "db/agents.hpp"
#include "db/numbers.hpp"
#include "json/record.hpp"
#include "audio/convert.hpp"
#include "engine/session_start.hpp"
#include "base/log.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/routes/media_stream.hpp"
#include "telephony/signature.hpp"
#include "util/base64.hpp"
#include "app/contexts/engine_context.hpp"

namespace {

using namespace corvane;
using namespace corvane::telephony;

// One transport and the receiving end of its channel, with no socket behind them. The end signal
// and the stopped flag have default initialisers, which run before the constructor body, so both
// exist when the transport is given them.
struct Stream {
  Stream() {
    auto [t, r] = runtime::unbounded_channel<StreamOut>();
    tx = t;
    rx = std::move(r);
    transport = std::make_shared<TwilioStreamTransport>("MZ" + std::string(32, '1'), "CA" + std::string(32, '2'), tx,
                                                        CarrierAccess{}, end_signal, stopped);
  }
  StreamOutSender tx;
  runtime::Receiver<StreamOut> rx;
  std::shared_ptr<StreamEndSignal> end_signal = std::make_shared<StreamEndSignal>();
  std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<TwilioStreamTransport> transport;
};

// A sine of n samples with amplitude 9000, well inside the 16-bit range; fractions are cut off. At
// 440 Hz and 8000 samples a second, sample 0 is 0 and sample 1 is 9000 * sin(0.3456), stored as
// 3048.
std::vector<std::int16_t> tone(std::size_t n, double hz, double rate) {
  std::vector<std::int16_t> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = std::int16_t(9000 * std::sin(2 * M_PI * hz * double(i) / rate));
  return s;
}

void BM_StreamMediaIn(benchmark::State& state) {
  Stream s;
  // One resampler serves all the messages, as it would over the length of a call.
  auto incoming = engine::audio::resampler_new(8000, 16000);
  std::size_t samples = 0;
  // The callback stands where the session would be and only counts samples. std::get throws if the
  // message holds anything but Audio, so another kind of message cannot pass unnoticed.
  StreamContext ctx{*s.transport, incoming, *s.end_signal, [&](engine::TransportMessage m) {
                      samples += std::get<engine::transport::Audio>(m).samples.size();
                    }};
  std::string bytes;
  // 160 samples at 8 kHz are 20 ms. Mu-law takes one byte a sample, so the payload is 160 bytes,
  // or 216 characters in base64.
  for (auto v : tone(160, 440, 8000)) bytes.push_back(char(engine::audio::mulaw_encode(v)));
  // Twilio's media message as it sends it.
  const std::string message =
      R"({"event":"media","sequenceNumber":"12","media":{"track":"inbound","chunk":"11","timestamp":"220","payload":")" +
      util::base64_encode(bytes) + R"("},"streamSid":"MZ11111111111111111111111111111111"})";
  for (auto _ : state) benchmark::DoNotOptimize(twilio_stream_message(ctx, message));
  // Shows that audio really came through: 20 ms at the 16 kHz output rate is 320 samples, so the
  // average should lie near that.
  state.counters["samples_per_msg"] = double(samples) / double(state.iterations());
}
BENCHMARK(BM_StreamMediaIn);

void BM_StreamSendAudio(benchmark::State& state) {
  Stream s;
  const auto audio = tone(3200, 440, 16000);  // 200 ms at 16 kHz
  for (auto _ : state) {
    s.transport->send_audio(audio);
    state.PauseTiming();
    // The channel is unbounded, so messages left in it would pile up from pass to pass. They are
    // drained with the clock stopped, until try_recv has no item to give.
    while (s.rx.try_recv().has_item()) {
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StreamSendAudio);

void BM_SignatureCheck(benchmark::State& state) {
  const FormParams params = {{"AccountSid", "AC" + std::string(32, '0')}, {"ApiVersion", "2010-04-01"},
                             {"CallSid", "CA" + std::string(32, 'c')},    {"CallStatus", "ringing"},
                             {"Called", "+40311111111"},                  {"Caller", "+40722000111"},
                             {"Direction", "inbound"},                    {"From", "+40722000111"},
                             {"To", "+40311111111"}};
  const std::string url = "https://pub.example/twilio/voice";
  // Computed once, outside the loop, from the same token, URL and parameters as the check gets, so
  // the loop times the check of a matching signature.
  const std::string sig = twilio_signature_compute("0123456789abcdef0123456789abcdef", url, params);
  for (auto _ : state) {
    benchmark::DoNotOptimize(twilio_signature_check("0123456789abcdef0123456789abcdef", url, params, sig));
  }
}
BENCHMARK(BM_SignatureCheck);

// Prepares all that a call needs to be answered (token, public URL, agent, provider keys, number),
// then posts one signed webhook per pass and gathers the times for the percentiles.
void BM_WebhookAnswer(benchmark::State& state) {
  // At level error, routine log lines stay out of the measured time.
  log::init(log::LogConfig{log::Level::error, {}, true, {}});
  testing::LocalServerWorld world;
  const std::uint16_t port = world.start();
  engine_install(world.app, world.rt);
  (void)secret_set(world.state->vault, twilio::kAuthTokenSecret, "0123456789abcdef0123456789abcdef");
  Settings settings = app_state_settings(*world.state);
  // Must be the base of the URL signed in the loop, because the signature covers the public
  // address and not the local port the request is sent to.
  settings.public_url = "https://pub.example";
  (void)app_state_save_settings(*world.state, settings);
  // The agent of the voice_basic call scenario (its providers are never
  // reached: no stream ever comes).
  auto agent = json::read_text<AgentInput>(R"({"name":"Ana","language":"ro-RO",
    "first_message":"Bună ziua, sunt Ana.",
    "stt":{"kind":"cloud","provider":"deepgram","model":"nova-3","voice":null},
    "llm":{"kind":"local","provider":"local_openai","model":"m1","voice":null},
    "tts":{"kind":"cloud","provider":"elevenlabs","model":"eleven_flash_v2_5","voice":"ro-1"}})");
  if (!agent) {
    state.SkipWithError(agent.error().text().c_str());
    return;
  }
  // Keys for the agent's two cloud providers; its language model is local and gets none here.
  for (const char* id : {"deepgram", "elevenlabs"}) {
    (void)secret_set(world.state->vault, std::string("provider:") + id, "key");
  }
  (void)db::db_agent_insert_locked(*world.state->db, "a1", *agent);
  {
    auto g = world.state->db->lock();
    auto n = db::numbers_import_twilio(g->conn(), "PN" + std::string(32, '1'), "+40311111111", "");
    numbers::NumberPatch patch;
    // Ties the number to agent a1, inserted above. The webhook's To is this same number, and that
    // is how the call finds its agent.
    patch.agent_id = json::Patch<std::string>{json::Patch<std::string>::State::set, "a1"};
    (void)db::numbers_update(g->conn(), n->id, patch);
  }
  std::vector<double> us;
  std::uint64_t i = 0;
  for (auto _ : state) {
    // Each pass needs a CallSid of its own to count as a new call. Two letters, 24 zeros and 8 hex
    // digits make 34 characters; i = 255 ends in 000000ff.
    const std::string sid = "CA" + std::string(24, '0') + fmt::format("{:08x}", i++);
    const FormParams params = {{"CallSid", sid}, {"From", "+40722000111"}, {"To", "+40311111111"}};
    // Body and signature come from the same params. A field changed in only one of them would make
    // the signature fail.
    const std::string body = twilio::twilio_form_body(params);
    const std::string signature = twilio_signature_compute("0123456789abcdef0123456789abcdef",
                                                           "https://pub.example/twilio/voice", params);
    const std::string request = testing::http_request(
        "POST", "/twilio/voice", port,
        "Content-Type: application/x-www-form-urlencoded\r\nX-Twilio-Signature: " + signature + "\r\n", body);
    // Only the exchange lies between the two clock readings, so the percentiles leave out building
    // and signing the request, while the benchmark's own time includes them.
    const auto t0 = std::chrono::steady_clock::now();
    auto answer = testing::http_exchange(port, request);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (answer.body.find("<Connect>") == std::string::npos) {
      state.SkipWithError(("not a Connect answer: " + answer.body).c_str());
      // Leaves the loop without returning, so the sessions already started are still stopped
      // below.
      break;
    }
  }
  // The percentile lookups index into the vector and need at least one time in it.
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_ms"] = us[us.size() / 2] / 1000;
  // With 300 sorted times, p50 is the one at index 150 and p95 the one at index 285. They are in
  // microseconds, hence the division by 1000.
  state.counters["p95_ms"] = us[std::min(us.size() - 1, us.size() * 95 / 100)] / 1000;
  // The sessions are still waiting for streams that never come, so they are stopped before world
  // and its state go out of scope.
  engine::engine_sessions_stop(engine_context(*world.state), std::chrono::seconds(10));
}
// A fixed count gives the percentiles enough samples and bounds the number of sessions left
// waiting.
BENCHMARK(BM_WebhookAnswer)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
