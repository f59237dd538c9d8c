#pragma once
// Ready Silero detectors, by library, model file and clamped threshold: the
// ones ended calls gave back (reset), and the ones a background thread makes
// ahead of the calls that take them. Making a detector costs ~160 ms of CPU
// and, when many calls start together, waits on ONNX Runtime's own locks; a
// call start that finds one ready takes it instead.
//
// The pool holds at most kVadIdleDetectors (~10 MB each). Its store and its
// thread live for the whole process and are never destroyed at exit (the
// library may be gone by then); an exit handler stops the thread between
// two detectors.
#include <cstddef>
#include <string>

#include "engine/vad/sherpa_api.hpp"

namespace corvane::engine::vad {

// Takes a ready detector of that key; null when none is.
const SherpaOnnxVoiceActivityDetector* vad_pool_take(const SherpaApi* api, const std::string& path, float threshold);

// Gives a reset detector back; false when the pool is full (the caller
// destroys it).
bool vad_pool_give(const SherpaApi* api, const std::string& path, float threshold,
                   const SherpaOnnxVoiceActivityDetector* detector);

// From now on keeps `count` detectors of that key ready (at most
// kVadIdleDetectors), made one at a time on a background thread of low
// priority; when the pool is full, detectors given back beyond their key's
// count make room. Only for a file that passed its check; a key whose
// detector cannot be made is dropped. A later call changes the count.
void vad_pool_keep(const SherpaApi* api, const std::string& path, float threshold, std::size_t count);

// How many to keep ready for a process with `call_loops` call loops: one
// per loop (calls starting together are spread over them), at least 4.
std::size_t vad_pool_count_for(unsigned call_loops);

// Ready detectors of that key (vad_idle_detectors: of all keys).
std::size_t vad_pool_ready(const SherpaApi* api, const std::string& path, float threshold);

}  // namespace corvane::engine::vad
