#pragma once
// What the local engines keep loaded, one holder per engine inside the
// process's LocalModelsRuntime, each behind its own lock: the Whisper
// registry (at most two models, each with its idle decoding states), the
// Piper voices by folder, the Kokoro engines by (folder, language) and the
// one Supertonic engine. Everything is shared by reference with the jobs
// that use it: a model or engine dropped from its holder lives until its
// last job ends.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/poison_mutex.hpp"

struct whisper_context;
struct whisper_state;

namespace corvane::local_models {

class SherpaTtsEngine;

// One Whisper model in memory: the context is read-only once loaded and
// shared by every decoding; each running decoding owns a state.
class LoadedWhisper {
 public:
  LoadedWhisper(std::filesystem::path path, whisper_context* context, whisper_state* first_state);
  ~LoadedWhisper();
  LoadedWhisper(const LoadedWhisper&) = delete;
  LoadedWhisper& operator=(const LoadedWhisper&) = delete;

  const std::filesystem::path path;
  whisper_context* const context;

  PoisonMutex states_mu;
  std::vector<whisper_state*> idle_states;  // at most 4 kept

  PoisonMutex used_mu;
  std::chrono::steady_clock::time_point last_used;
};

struct WhisperRegistry {
  PoisonMutex list_mu;
  std::vector<std::shared_ptr<LoadedWhisper>> loaded;  // at most 2 after any load
  PoisonMutex load_mu;                                 // held for the whole of one load
};

// A loaded voice engine: one generation at a time under `mu`. Serves the
// Piper voices (no language), the Kokoro engines (one per language) and
// the Supertonic engine.
struct CachedTtsEngine {
  std::filesystem::path folder;
  std::string lang;  // Kokoro's engine language code; empty for the others
  std::shared_ptr<SherpaTtsEngine> engine;
  PoisonMutex mu;
  std::uint32_t sample_rate = 1;  // at least 1
  std::int32_t num_speakers = 0;
};

struct PiperVoiceCache {
  PoisonMutex mu;
  std::map<std::filesystem::path, std::shared_ptr<CachedTtsEngine>> voices;
};

struct KokoroCache {
  PoisonMutex mu;
  std::vector<std::shared_ptr<CachedTtsEngine>> engines;  // loading order, at most 2
};

struct SupertonicSlot {
  PoisonMutex mu;
  std::shared_ptr<CachedTtsEngine> engine;
};

struct EngineCaches {
  WhisperRegistry whisper;
  PiperVoiceCache piper;
  KokoroCache kokoro;
  SupertonicSlot supertonic;
};

}  // namespace corvane::local_models
