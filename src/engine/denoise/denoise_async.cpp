/*
 * Moves the blocking noise removal off the awaiting task and hands its result back.
 */
#include "engine/denoise/denoise_async.hpp"

#include "engine/denoise/denoise.hpp"
#include "runtime/runtime.hpp"

namespace corvane::engine::denoise {

boost::asio::awaitable<std::vector<std::int16_t>> denoise_utterance_async(runtime::Runtime& rt,
                                                                          std::vector<std::int16_t> samples) {
  // The job owns the samples, since denoise_utterance only views them through a span.
  auto job = [samples = std::move(samples)] { return denoise_utterance(samples); };
  // Built before the co_await (see vad_model_load_async).
  auto run = rt.spawn_blocking(std::move(job));
  co_return co_await std::move(run);
}

}  // namespace corvane::engine::denoise
