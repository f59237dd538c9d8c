/*
 * Supports the speech synthesis tests with thin wrappers that turn the asynchronous TextToSpeech
 * calls into blocking ones. Each wrapper builds a coroutine and passes it to run, which spawns it
 * on the runtime and waits for the result. A test usually starts a synthesis, hands the resulting
 * stream to drain, then compares the samples with the requests the fake provider recorded. The
 * runtime, the provider and the stream are borrowed, so they have to stay alive until the wrapper
 * returns.
 */
#pragma once
// Shared bits of the speech synthesis tests: a runtime and HTTP client
// against one fakeprov, running operations to their end and draining audio
// streams.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/fake_provider.hpp"
#include "i18n/language.hpp"
#include "providers/factories.hpp"
#include "providers/provider.hpp"
#include "runtime/runtime.hpp"

namespace corvane::synth_test {

using njson = nlohmann::json;

// The end of the scope sets Ro whatever the language was before, so an inner scope doesn't bring
// back the language of an outer one.
struct LangScope {
  explicit LangScope(std::uint8_t lang) { ui_language_set(lang); }
  ~LangScope() { ui_language_set(UiLanguage::Ro); }
};

// Method and path are written last, so they win over the same keys in extra.
inline njson route(std::string method, std::string path, njson extra) {
  extra["method"] = std::move(method);
  extra["path"] = std::move(path);
  return extra;
}

template <typename T>
T run(runtime::Runtime& rt, boost::asio::awaitable<T> body) {
  return rt.spawn(std::move(body)).wait();
}

// What a stream delivered: chunks with their rates, all samples, the error
// that ended it.
struct Drained {
  std::vector<std::size_t> chunk_sizes;
  std::vector<std::uint32_t> rates;
  std::vector<std::int16_t> samples;
  std::optional<AppError> error;
  // Stays true when no error came at all; check error as well before reading it as a failed
  // stream.
  bool error_last = true;
};

inline Drained drain(runtime::Runtime& rt, AudioStream& stream) {
  Drained d;
  for (;;) {
    // The stream goes in as a parameter because parameters are copied into the coroutine frame,
    // while captures would stay in the closure object.
    auto item = run(rt, [](AudioStream* s) -> boost::asio::awaitable<std::optional<AudioStreamItem>> {
      auto recv = s->recv();
      co_return co_await std::move(recv);
    }(&stream));
    if (!item) break;
    // Tested before the item is looked at, so a chunk or a second error after the first one clears
    // the flag.
    if (d.error) d.error_last = false;
    if (auto* e = std::get_if<AppError>(&*item)) {
      d.error = *e;
      continue;
    }
    auto& chunk = std::get<AudioChunk>(*item);
    d.chunk_sizes.push_back(chunk.samples.size());
    d.rates.push_back(chunk.sample_rate);
    d.samples.insert(d.samples.end(), chunk.samples.begin(), chunk.samples.end());
  }
  return d;
}

// Runs synthesize to its answer.
inline Result<AudioStream> start(runtime::Runtime& rt, const TextToSpeech& tts, std::string text,
                                 SynthesisOptions options) {
  return run(rt, [](const TextToSpeech* t, std::string x, SynthesisOptions o) -> Async<Result<AudioStream>> {
    auto op = t->synthesize(std::move(x), std::move(o));
    co_return co_await std::move(op);
  }(&tts, std::move(text), std::move(options)));
}

inline Result<std::vector<VoiceEntry>> voices(runtime::Runtime& rt, const TextToSpeech& tts, std::string model = "") {
  return run(rt, [](const TextToSpeech* t, std::string m) -> Async<Result<std::vector<VoiceEntry>>> {
    auto op = t->tts_voices(std::move(m));
    co_return co_await std::move(op);
  }(&tts, std::move(model)));
}

inline Result<std::vector<ModelEntry>> models(runtime::Runtime& rt, const TextToSpeech& tts) {
  return run(rt, [](const TextToSpeech* t) -> Async<Result<std::vector<ModelEntry>>> {
    auto op = t->tts_models();
    co_return co_await std::move(op);
  }(&tts));
}

// Every request the fake recorded for `path`.
inline std::vector<njson> requests_to(const testing::FakeProvider& fake, std::string_view path) {
  std::vector<njson> out;
  for (auto& r : fake.requests())
    if (r["path"] == path) out.push_back(r);
  return out;
}

inline SynthesisOptions opts(std::string model, std::optional<std::string> voice, std::optional<std::string> language,
                             std::uint32_t rate) {
  return SynthesisOptions{std::move(model), std::move(voice), std::move(language), rate};
}

}  // namespace corvane::synth_test
