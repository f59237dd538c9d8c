// Cost of the call records that run most often: the per-frame audio and level
// event payloads, and a page of 200 calls as `call_list` answers it.
#include <benchmark/benchmark.h>

#include <vector>

#include "models/call/call_lists.hpp"
#include "models/call/live_events.hpp"
#include "records_call/sample_calls.hpp"

namespace {

using namespace corvane;

std::vector<std::int16_t> frame_20ms() {
  std::vector<std::int16_t> f(320);  // 20 ms at 16 kHz
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::int16_t>((i * 2654435761u) >> 16);
  return f;
}

void BM_CallAudioPayloadText(benchmark::State& state) {
  const auto frame = frame_20ms();
  for (auto _ : state) {
    std::string out = call_audio_payload_text("c0000042", 16000, frame);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallAudioPayloadText);

// The same payload built as a general value and then written: the path the
// straight-to-text writer avoids.
void BM_CallAudioPayloadViaValue(benchmark::State& state) {
  const auto frame = frame_20ms();
  for (auto _ : state) {
    std::string b64;
    append_pcm16_base64(b64, frame);
    std::string out = json::dump(call_audio_payload({"c0000042", 16000, std::move(b64)}));
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallAudioPayloadViaValue);

void BM_CallLevelPayloadText(benchmark::State& state) {
  float level = 0.1f;
  for (auto _ : state) {
    std::string out = call_level_payload_text("c0000042", level, 0.0f);
    benchmark::DoNotOptimize(out);
    level = level > 0.9f ? 0.1f : level + 0.013f;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallLevelPayloadText);

CallPage page_of(int n) {
  CallPage page{{}, 100000, 1, static_cast<std::uint32_t>(n)};
  for (int i = 0; i < n; ++i) page.items.push_back(testing::finished_call(i));
  return page;
}

void BM_CallPage200Text(benchmark::State& state) {
  const CallPage page = page_of(200);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = json::to_text(page);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CallPage200Text);

// Into a buffer kept between pages: the writer's own cost without the growth
// of a fresh 300 KB string.
void BM_CallPage200TextReusedBuffer(benchmark::State& state) {
  const CallPage page = page_of(200);
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::append_text(out, page);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_CallPage200TextReusedBuffer);

void BM_CallPage200Value(benchmark::State& state) {
  const CallPage page = page_of(200);
  for (auto _ : state) {
    json::Value v = json::to_value(page);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_CallPage200Value);

}  // namespace
