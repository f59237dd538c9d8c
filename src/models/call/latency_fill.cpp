#include "models/call/latency_fill.hpp"

#include <algorithm>

namespace corvane {

std::optional<std::uint32_t> latency_mean(const std::vector<std::uint32_t>& samples) {
  if (samples.empty()) return std::nullopt;
  std::uint64_t sum = 0;
  for (std::uint32_t s : samples) sum += s;
  return static_cast<std::uint32_t>(sum / samples.size());
}

std::optional<CallLatency> call_latency_fill(const LatencyInputs& in) {
  std::vector<const RecordedSwitch*> recorded;
  for (const auto& chain : in.chains) {
    for (const auto& sw : chain) recorded.push_back(&sw);
  }
  std::stable_sort(recorded.begin(), recorded.end(),
                   [](const RecordedSwitch* a, const RecordedSwitch* b) { return a->at < b->at; });

  CallLatency out;
  out.switches.reserve(recorded.size());
  for (const RecordedSwitch* sw : recorded) {
    std::int64_t at_ms = 0;
    if (sw->at > in.call_start) {
      at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(sw->at - in.call_start).count();
    }
    out.switches.push_back(StageSwitch{sw->stage, sw->to, sw->cause, at_ms, std::nullopt});
  }

  for (std::size_t stage = 0; stage < in.samples.size(); ++stage) {
    auto last = std::find_if(out.switches.rbegin(), out.switches.rend(), [&](const StageSwitch& s) {
      return static_cast<std::size_t>(s.stage) == stage;
    });
    if (last != out.switches.rend()) last->ms = latency_mean(in.samples[stage].after_last_switch);
  }
  out.stt_ms = latency_mean(in.samples[static_cast<std::size_t>(PipelineStage::stt)].all);
  out.llm_ms = latency_mean(in.samples[static_cast<std::size_t>(PipelineStage::llm)].all);
  out.tts_ms = latency_mean(in.samples[static_cast<std::size_t>(PipelineStage::tts)].all);

  if (!out.stt_ms && !out.llm_ms && !out.tts_ms && out.switches.empty()) return std::nullopt;
  return out;
}

}  // namespace corvane
