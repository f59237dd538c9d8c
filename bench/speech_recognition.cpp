// Speech recognition: pushing 20 ms frames into a live stream (at the
// stream's own rate and at 48 kHz, which is resampled), the resampling of
// such a frame alone, finishing a streamed utterance, transcribing a 3 s
// clip per utterance with each provider against an instantly answering
// fake, and one plain websocket exchange of the same bytes with the same
// fake: the floor the utterance times stand on.
//
// Another provider joins with one function calling `utterance(state,
// client)` and its module in `kFakeModules`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "common/fake_provider.hpp"
#include "audio/convert.hpp"
#include "i18n/language.hpp"
#include "json/value.hpp"
#include "providers/gladia/gladia.hpp"
#include "providers/soniox/soniox.hpp"
#include "providers/speech/live.hpp"
#include "providers/voice/deepgram.hpp"
#include "providers/ws/client.hpp"
#include "runtime/runtime.hpp"

namespace corvane::bench {
namespace {

// The fake's provider modules (tests/peers/providers).
const std::vector<std::string> kFakeModules = {"soniox", "gladia", "deepgram"};

// One fake answering every provider, a runtime and the shared client.
struct Fake {
  testing::FakeProvider fake{{.providers = kFakeModules}};
  runtime::Runtime rt;
  HttpClient http;
  static Fake& get() {
    static Fake f;
    return f;
  }
  ProviderEndpoint endpoint(std::string key = "bench-key") const { return ProviderEndpoint{fake.base(), key, http, 1.0f}; }
};

template <typename T>
T run(runtime::Runtime& rt, Async<T> body) {
  return rt.spawn(std::move(body)).wait();
}

// A tone of `ms` milliseconds at `rate`.
std::vector<std::int16_t> tone(std::uint32_t rate, std::uint32_t ms) {
  std::vector<std::int16_t> out(std::size_t(rate) * ms / 1000);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / rate));
  return out;
}

// --- live stream -------------------------------------------------------------

// A Soniox live stream on the fake, once its connection is up: the stream
// takes its connection before it sends the start message and the silence
// frame, so the fake recording that frame on a connection newer than every
// one it had before means pushes reach the socket from the first one.
std::shared_ptr<SttLiveStream> connected_stream(Fake& f, std::uint32_t rate) {
  std::int64_t newest = 0;
  for (const auto& l : f.fake.log())
    if (l.contains("conn") && l["conn"].is_number_integer()) newest = std::max(newest, l["conn"].get<std::int64_t>());
  auto stream = soniox_open_stream(f.endpoint(), f.rt.io(), TranscribeOptions{}, rate);
  auto started = f.fake.wait_for([&](const nlohmann::json& l) {
    return l.contains("ws") && l["ws"] == "binary" && l["conn"].is_number_integer() &&
           l["conn"].get<std::int64_t>() > newest;
  });
  if (!started) return nullptr;
  return stream;
}

void live_push(benchmark::State& state, std::uint32_t rate) {
  Fake& f = Fake::get();
  auto stream = connected_stream(f, rate);
  if (!stream) {
    state.SkipWithError("the stream did not connect");
    return;
  }
  const std::vector<std::int16_t> frame = tone(rate, 20);
  for (auto _ : state) stream->push_audio(frame);
  stream->cancel_utterance();
}
// Five minutes of a caller's 20 ms frames: what one call pushes, and a
// bound on what the fake has to read and record.
constexpr int kPushFrames = 15000;

void live_push_16k(benchmark::State& state) { live_push(state, 16000); }
BENCHMARK(live_push_16k)->Unit(benchmark::kMicrosecond)->Iterations(kPushFrames);

void live_push_48k(benchmark::State& state) { live_push(state, 48000); }
BENCHMARK(live_push_48k)->Unit(benchmark::kMicrosecond)->Iterations(kPushFrames);

// The conversion a 48 kHz push does, alone.
void resample_48k(benchmark::State& state) {
  const std::vector<std::int16_t> frame = tone(48000, 20);
  for (auto _ : state) {
    auto out = engine::audio::resample_pcm16(frame, 48000, 16000);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(resample_48k)->Unit(benchmark::kMicrosecond);

// From the finish of a streamed second of audio to its text.
void live_finish(benchmark::State& state) {
  Fake& f = Fake::get();
  auto stream = connected_stream(f, 16000);
  if (!stream) {
    state.SkipWithError("the stream did not connect");
    return;
  }
  const std::vector<std::int16_t> frame = tone(16000, 20);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 50; ++i) stream->push_audio(frame);
    state.ResumeTiming();
    auto text = run(f.rt, [](std::shared_ptr<SttLiveStream> s) -> Async<Result<Transcript>> {
      auto op = s->finish_utterance();
      co_return co_await std::move(op);
    }(stream));
    if (!text) {
      state.SkipWithError(text.error().message.c_str());
      break;
    }
  }
}
BENCHMARK(live_finish)->Unit(benchmark::kMicrosecond);

// --- per utterance -------------------------------------------------------------

constexpr std::uint32_t kClipRate = 16000;
constexpr std::uint32_t kClipMs = 3000;

// One 3 s clip transcribed, to its text.
void utterance(benchmark::State& state, const SpeechToText& client, TranscribeOptions options = {}) {
  Fake& f = Fake::get();
  const AudioClip clip{tone(kClipRate, kClipMs), kClipRate};
  for (auto _ : state) {
    auto text = run(f.rt, [](const SpeechToText* c, AudioClip a, TranscribeOptions o) -> Async<Result<Transcript>> {
      auto op = c->transcribe(std::move(a), std::move(o));
      co_return co_await std::move(op);
    }(&client, clip, options));
    if (!text || text->text.empty()) {
      state.SkipWithError(text ? "no text" : text.error().message.c_str());
      break;
    }
  }
}

void utterance_soniox(benchmark::State& state) {
  Fake& f = Fake::get();
  SonioxClient client(f.endpoint(), &f.rt.io());
  utterance(state, client);
}
BENCHMARK(utterance_soniox)->Unit(benchmark::kMicrosecond);

void utterance_flux(benchmark::State& state) {
  Fake& f = Fake::get();
  DeepgramClient client(f.endpoint());
  TranscribeOptions options;
  options.model = "flux-general-en";
  utterance(state, client, options);
}
BENCHMARK(utterance_flux)->Unit(benchmark::kMicrosecond);

void utterance_gladia(benchmark::State& state) {
  Fake& f = Fake::get();
  GladiaClient client(f.endpoint());
  utterance(state, client);
}
BENCHMARK(utterance_gladia)->Unit(benchmark::kMicrosecond);

void utterance_deepgram(benchmark::State& state) {
  Fake& f = Fake::get();
  DeepgramClient client(f.endpoint());
  TranscribeOptions options;
  options.model = "nova-3";
  options.language = "ro-RO";
  utterance(state, client, options);
}
BENCHMARK(utterance_deepgram)->Unit(benchmark::kMicrosecond);

// The same bytes over one websocket of the same fake without any client
// logic: connect, a start message, the audio in 100 ms frames, the end of
// the audio, and every answer up to the server's close.
void fake_roundtrip(benchmark::State& state) {
  Fake& f = Fake::get();
  const std::string audio = engine::audio::pcm16_to_le_bytes(tone(kClipRate, kClipMs));
  const std::string url = soniox_ws_url(f.fake.base());
  for (auto _ : state) {
    bool ok = run(f.rt, [](HttpClient http, std::string u, const std::string* bytes) -> Async<bool> {
      auto opts = speech::provider_ws_options(http, u, {HttpHeader{"Authorization", "Bearer bench-key"}});
      if (!opts) co_return false;
      auto connect = ws_connect(u, std::move(opts).value());
      WsConnectResult c = co_await std::move(connect);
      if (!c) co_return false;
      WsConnection conn = std::move(c.value());
      auto start = conn.writer.send_text(R"({"sample_rate":16000})");
      auto started = co_await std::move(start);
      if (!started) co_return false;
      for (std::size_t pos = 0; pos < bytes->size(); pos += 3200) {
        auto send = conn.writer.send_binary(bytes->substr(pos, 3200));
        auto sent = co_await std::move(send);
        if (!sent) co_return false;
      }
      auto end = conn.writer.send_text(std::string());
      auto ended = co_await std::move(end);
      if (!ended) co_return false;
      for (;;) {
        auto next = conn.reader.next();
        auto r = co_await std::move(next);
        if (!r) co_return false;
        if (r->status != WsReader::Read::Status::message || r->message.kind == WsMessage::Kind::close) co_return true;
      }
    }(f.http, url, &audio));
    if (!ok) {
      state.SkipWithError("the websocket exchange failed");
      break;
    }
  }
}
BENCHMARK(fake_roundtrip)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane::bench
