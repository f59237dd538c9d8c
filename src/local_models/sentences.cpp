/*
 * Cuts a reply into sentences, trims the silence around generated audio and runs the loop that
 * turns sentences into a stream of audio pieces. The loop fetches the engine once, then generates,
 * times and sends one sentence after another, so playback can begin before the whole reply is
 * done. It stops at the first error or as soon as the receiver has gone.
 */
#include "local_models/sentences.hpp"

#include <algorithm>
#include <cstdlib>

#include "util/sentence_splitter.hpp"
#include "util/text.hpp"

namespace corvane::local_models {

std::vector<std::string> speech_sentences(std::string_view text) {
  std::vector<std::string> out = engine::sentence_split(text);
  if (out.empty()) {
    std::string_view trimmed = util::trim(text);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

std::vector<std::int16_t> pcm_trim_silence(std::span<const std::int16_t> samples, std::uint32_t sample_rate) {
  auto loud = [](std::int16_t s) { return std::abs(int(s)) > 300; };
  std::size_t first = 0;
  while (first < samples.size() && !loud(samples[first])) ++first;
  if (first == samples.size()) return {};
  // At least one loud sample exists by now, so the backward scan stops at it and needs no bounds
  // check.
  std::size_t last = samples.size() - 1;
  while (!loud(samples[last])) --last;
  std::size_t lead = sample_rate / 50;
  // At 24000 Hz the lead is 480 samples and the tail 3600. With loud samples from 1000 to 30000
  // out of 40000, indexes 520 to 33600 are kept.
  std::size_t tail = std::size_t(sample_rate) * 150 / 1000;
  std::size_t from = first > lead ? first - lead : 0;
  std::size_t to = std::min(samples.size() - 1, last + tail);
  // `to` is the last index kept, while the end of a range is exclusive, hence the + 1.
  return {samples.begin() + std::ptrdiff_t(from), samples.begin() + std::ptrdiff_t(to) + 1};
}

}  // namespace corvane::local_models

#include <chrono>

#include "local_models/runtime.hpp"

namespace corvane::local_models {

void sentence_synthesis_run(const std::vector<std::string>& sentences, runtime::Sender<SynthChunk>& tx,
                            LocalModelsRuntime& rt, std::string_view model_id, const SentenceEngineGet& engine_get,
                            const SentenceGenerate& generate) {
  using Clock = std::chrono::steady_clock;
  auto engine = engine_get();
  if (!engine) {
    tx.try_send(SynthChunk(engine.error()));
    return;
  }
  const std::uint32_t rate = (*engine)->sample_rate;
  for (const std::string& sentence : sentences) {
    // Checked before the slow step, so a cancelled reply costs at most the sentence already being
    // generated.
    if (tx.receiver_closed()) return;
    auto started = Clock::now();
    auto samples = generate(**engine, sentence);
    if (!samples) {
      tx.try_send(SynthChunk(samples.error()));
      return;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    // Recorded before the send, which moves the samples away and their count with them. 48000
    // samples at 24000 Hz are 2000 ms of audio.
    local_speed_record(rt, model_id, std::uint64_t(elapsed), std::uint64_t(samples->size()) * 1000 / rate);
    if (!tx.try_send(SynthChunk(AudioChunk{std::move(*samples), rate}))) return;
  }
}

}  // namespace corvane::local_models
