// Speech synthesis: one second of 24 kHz audio in 20 ms events decoded from
// event-stream text into samples (Cartesia and Gemini forms), and the time
// to the first audio chunk of a synthesis against the fake provider beside
// one plain GET to the same fake.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "common/fake_provider.hpp"
#include "audio/pcm_decode.hpp"
#include "i18n/language.hpp"
#include "providers/cartesia/cartesia.hpp"
#include "providers/gemini_voice/gemini_voice.hpp"
#include "providers/http/send.hpp"
#include "providers/sse.hpp"
#include "providers/voice/deepgram.hpp"
#include "runtime/runtime.hpp"

namespace corvane::bench {
namespace {

// One pass over a body is 50 × 20 ms, the single second of audio that the decode figures are
// reported for.
constexpr int kEvents = 50;            // 20 ms each
// A multiple of three, so each piece encodes to exactly 1280 base64 characters with no padding.
constexpr std::size_t kEventBytes = 960;  // 480 samples at 24 kHz

// Packs three bytes into 24 bits and emits them as four 6-bit indexes. A short last group leaves
// its absent bytes zero and pads with '=': the single byte 0xFF gives indexes 63 and 48, hence
// "/w==".
std::string b64(std::string_view bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to an unsigned byte comes before the shift: a negative char would otherwise
    // sign-extend and set bits belonging to other positions.
    std::uint32_t n = std::uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= std::uint8_t(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= std::uint8_t(bytes[i + 2]);
    out += a[(n >> 18) & 63];
    out += a[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? a[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? a[n & 63] : '=';
  }
  return out;
}

std::string audio_piece() {
  std::string bytes(kEventBytes, '\0');
  // Multiplying by 7 and keeping the low byte runs through all 256 values before repeating, so the
  // base64 text is varied yet the same on each run.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
  return b64(bytes);
}

// The blank line after each data line is what ends an event in the stream format; without it the
// events would run together.
std::string cartesia_body() {
  std::string b;
  const std::string piece = audio_piece();
  for (int i = 0; i < kEvents; ++i)
    b += "data: {\"type\":\"chunk\",\"data\":\"" + piece + "\",\"done\":false,\"status_code\":206,\"step_time\":1.5,\"context_id\":\"c1\"}\n\n";
  b += "data: {\"type\":\"done\",\"done\":true,\"status_code\":200}\n\n";
  return b;
}

std::string gemini_body() {
  std::string b;
  const std::string piece = audio_piece();
  for (int i = 0; i < kEvents; ++i)
    b += "data: {\"event_type\":\"step.delta\",\"index\":0,\"delta\":{\"type\":\"audio\",\"data\":\"" + piece + "\",\"mime_type\":\"audio/l16\"}}\n\n";
  b += "data: [DONE]\n\n";
  return b;
}

// Decodes the body in network-sized pieces, reads each event and turns its
// audio into samples; reported per second of audio.
template <typename Read>
void decode_audio(benchmark::State& state, const std::string& body, Read read) {
  std::size_t samples = 0;
  for (auto _ : state) {
    // The decoder and the carry last for one pass, so nothing left at the end of a body leaks into
    // the next, while within a pass both persist across pieces and events.
    SseDecoder decoder;
    PcmByteCarry carry;
    // Pieces ignore event boundaries. A Cartesia chunk event is 1379 bytes, so the first 1400-byte
    // piece holds one whole event and 21 bytes of the next, which the decoder must keep until the
    // following push.
    for (std::size_t pos = 0; pos < body.size(); pos += 1400) {
      for (const auto& ev : decoder.push(std::string_view(body).substr(pos, 1400))) {
        speech::AudioEventOutcome out = read(ev);
        if (out.kind == speech::AudioEventOutcome::Kind::audio) {
          samples += pcm16le_decode_chunk(std::string_view(out.bytes), carry).size();
        }
      }
    }
    benchmark::DoNotOptimize(samples);
  }
  // The total grows over all iterations, so it is divided back to one pass: 50 events of 480
  // samples give 24000. A lower figure means that events were dropped and the time covers less
  // work.
  state.counters["samples"] = benchmark::Counter(double(samples) / double(state.iterations()));
}

void sse_audio_cartesia(benchmark::State& state) {
  const std::string body = cartesia_body();
  auto reader = cartesia_event_reader();
  decode_audio(state, body, [&](const SseEvent& ev) { return reader->on_event(ev); });
}
BENCHMARK(sse_audio_cartesia)->Unit(benchmark::kMicrosecond);

void sse_audio_gemini(benchmark::State& state) {
  const std::string body = gemini_body();
  decode_audio(state, body, [](const SseEvent& ev) { return gemini_audio_event_parse(ev); });
}
BENCHMARK(sse_audio_gemini)->Unit(benchmark::kMicrosecond);

// One fake answering Deepgram and Cartesia, a runtime and the shared client.
struct Fake {
  // Members are destroyed in reverse order, so the client and the runtime go before the fake they
  // talk to.
  testing::FakeProvider fake{{.providers = {"deepgram", "cartesia"}}};
  runtime::Runtime rt;
  HttpClient http;
  static Fake& get() {
    static Fake f;
    return f;
  }
};

template <typename T>
T run(runtime::Runtime& rt, Async<T> body) {
  return rt.spawn(std::move(body)).wait();
}

// Time to the first chunk; the rest of the stream is read outside the timing.
void first_audio(benchmark::State& state, const TextToSpeech& tts, SynthesisOptions options) {
  Fake& f = Fake::get();
  for (auto _ : state) {
    // Returns the stream still open, held by a shared pointer so that it outlives this coroutine.
    // Null covers a failed synthesis, a stream that ends at once and a first item that isn't
    // audio.
    auto first = run(f.rt, [](const TextToSpeech* t, SynthesisOptions o) -> Async<std::shared_ptr<AudioStream>> {
      auto op = t->synthesize("Bună ziua", std::move(o));
      auto stream = co_await std::move(op);
      if (!stream) co_return nullptr;
      auto s = std::make_shared<AudioStream>(std::move(stream).value());
      auto recv = s->recv();
      auto item = co_await std::move(recv);
      if (!item || !std::holds_alternative<AudioChunk>(*item)) co_return nullptr;
      co_return s;
    }(&tts, options));
    state.PauseTiming();
    if (!first) {
      state.SkipWithError("the synthesis gave no audio");
      break;
    }
    // Reads to the end before timing resumes, so the next synthesis doesn't overlap with the
    // remains of this one. Items are discarded unexamined; only the first chunk decides success.
    run(f.rt, [](std::shared_ptr<AudioStream> s) -> Async<int> {
      for (;;) {
        auto recv = s->recv();
        if (!co_await std::move(recv)) co_return 0;
      }
    }(first));
    state.ResumeTiming();
  }
}

void first_audio_deepgram(benchmark::State& state) {
  Fake& f = Fake::get();
  DeepgramClient client(ProviderEndpoint{f.fake.base(), "dg", f.http, 1.0f});
  first_audio(state, client, SynthesisOptions{"aura-2-thalia-en", std::nullopt, std::nullopt, 16000});
}
BENCHMARK(first_audio_deepgram)->Unit(benchmark::kMicrosecond);

void first_audio_cartesia(benchmark::State& state) {
  Fake& f = Fake::get();
  CartesiaClient client(ProviderEndpoint{f.fake.base(), "ck", f.http, 1.0f});
  first_audio(state, client, SynthesisOptions{"", "v1", std::nullopt, 16000});
}
BENCHMARK(first_audio_cartesia)->Unit(benchmark::kMicrosecond);

// One GET to the same fake, read whole: the floor the first-audio times
// stand on.
void fake_roundtrip(benchmark::State& state) {
  Fake& f = Fake::get();
  const std::string url = f.fake.base() + "/v1/models";
  for (auto _ : state) {
    // Goes through the same handover to the runtime as the first-audio runs, so that cost is part
    // of the floor too. The result is only a success flag, not the response body.
    auto body = run(f.rt, [](HttpClient c, std::string u) -> Async<bool> {
      HttpRequest req = HttpRequest::get(u);
      req.header("Authorization", "Token dg");
      auto send = http_send_json(c, std::move(req), "Deepgram");
      auto answer = co_await std::move(send);
      co_return answer.ok();
    }(f.http, url));
    if (!body) {
      state.SkipWithError("the fake did not answer");
      break;
    }
  }
}
BENCHMARK(fake_roundtrip)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane::bench
