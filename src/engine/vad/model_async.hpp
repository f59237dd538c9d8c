#pragma once
// vad_model_load for tasks: the file check and the model load (~160 ms) run
// on the runtime's blocking pool, never on a network thread.
#include <boost/asio/awaitable.hpp>

#include "engine/vad/model.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::engine::vad {

// `api`: the library that runs the model (vad_model_load_with).
boost::asio::awaitable<Result<VadModel>> vad_model_load_async(runtime::Runtime& rt, const SherpaApi* api,
                                                              std::string path, float threshold);

// The library the calls' detectors run on: the process's sherpa-onnx, or
// the one installed (tests of the call loop hold its inference; none
// installed: the process's).
const SherpaApi* vad_call_library();
void vad_call_library_install(const SherpaApi* api);

}  // namespace corvane::engine::vad
