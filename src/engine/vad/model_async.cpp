#include "engine/vad/model_async.hpp"

#include "runtime/runtime.hpp"

namespace corvane::engine::vad {

boost::asio::awaitable<Result<VadModel>> vad_model_load_async(runtime::Runtime& rt, std::string path, float threshold) {
  auto job = [path = std::move(path), threshold] { return vad_model_load(path, threshold); };
  // Built before the co_await: g++ 12 destroys owning temporaries of a
  // co_await expression twice.
  auto run = rt.spawn_blocking(std::move(job));
  co_return co_await std::move(run);
}

}  // namespace corvane::engine::vad
