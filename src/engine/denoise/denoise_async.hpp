#pragma once
// denoise_utterance for tasks: runs on the runtime's blocking pool, never on
// a network thread or the audio tick.
#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace corvane::runtime {
class Runtime;
}

namespace corvane::engine::denoise {

boost::asio::awaitable<std::vector<std::int16_t>> denoise_utterance_async(runtime::Runtime& rt,
                                                                          std::vector<std::int16_t> samples);

}  // namespace corvane::engine::denoise
