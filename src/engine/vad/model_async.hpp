#pragma once
// vad_model_load for tasks: the file check and the first read of the
// weights run on the runtime's blocking pool, never on a network thread.
#include <boost/asio/awaitable.hpp>

#include "engine/vad/model.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::engine::vad {

boost::asio::awaitable<Result<VadModel>> vad_model_load_async(runtime::Runtime& rt, std::string path, float threshold);

}  // namespace corvane::engine::vad
