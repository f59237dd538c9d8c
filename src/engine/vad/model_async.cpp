#include "engine/vad/model_async.hpp"

#include <atomic>

#include "runtime/runtime.hpp"

namespace corvane::engine::vad {

boost::asio::awaitable<Result<VadModel>> vad_model_load_async(runtime::Runtime& rt, const SherpaApi* api,
                                                              std::string path, float threshold) {
  auto job = [api, path = std::move(path), threshold] { return vad_model_load_with(api, path, threshold); };
  // Built before the co_await: g++ 12 destroys owning temporaries of a
  // co_await expression twice.
  auto run = rt.spawn_blocking(std::move(job));
  co_return co_await std::move(run);
}

namespace {
std::atomic<const SherpaApi*> g_call_library{nullptr};
}

const SherpaApi* vad_call_library() {
  const SherpaApi* installed = g_call_library.load(std::memory_order_acquire);
  return installed ? installed : sherpa_api();
}

void vad_call_library_install(const SherpaApi* api) { g_call_library.store(api, std::memory_order_release); }

}  // namespace corvane::engine::vad
