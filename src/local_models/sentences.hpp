#pragma once
// What the sentence-by-sentence local voices (Kokoro, Supertonic) share: the
// reply cut into sentences to synthesise, and the silence trimmed from each
// sentence's audio.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::local_models {

// The complete sentences of a fresh splitter, then its cleaned rest; the
// trimmed text alone when that gives nothing; empty for a blank text.
std::vector<std::string> speech_sentences(std::string_view text);
inline std::vector<std::string> local_tts_sentences(std::string_view text) { return speech_sentences(text); }

// From the first sample louder than 300 less 20 ms to the last one plus
// 150 ms (both ends kept within the samples); empty when none is loud.
std::vector<std::int16_t> pcm_trim_silence(std::span<const std::int16_t> samples, std::uint32_t sample_rate);

}  // namespace corvane::local_models

#include <functional>
#include <memory>

#include "base/result.hpp"
#include "local_models/jobs.hpp"

namespace corvane::local_models {

class LocalModelsRuntime;
struct CachedTtsEngine;

// The sentence loop of the Kokoro and Supertonic jobs: the engine (a load
// failure is the stream's only item), then per sentence, while the receiver
// is there: generate, record the speed of the fixed model id, send the
// piece; a failed sentence sends its error and ends the stream. Blocking.
using SentenceEngineGet = std::function<Result<std::shared_ptr<CachedTtsEngine>>()>;
using SentenceGenerate =
    std::function<Result<std::vector<std::int16_t>>(CachedTtsEngine& engine, const std::string& sentence)>;
void sentence_synthesis_run(const std::vector<std::string>& sentences, runtime::Sender<SynthChunk>& tx,
                            LocalModelsRuntime& rt, std::string_view model_id, const SentenceEngineGet& engine_get,
                            const SentenceGenerate& generate);

}  // namespace corvane::local_models
