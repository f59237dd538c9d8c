#pragma once
// What is installed on this machine for the local speech engines, taken
// once for a question or a call: Piper voices, whisper models, Kokoro and
// Supertonic, with a cache of provider voice lists that the language rules
// read. Who fills the cache is outside this record; an empty list means no
// cached voices.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/results/model_lists.hpp"
#include "models/stage.hpp"
#include "providers/defaults.hpp"

namespace corvane::engine {

class EngineContext;

struct InstalledPiperVoice {
  std::string id;
  std::optional<std::string> language;  // a language tag such as "ro-RO"
};

// One installed model of the local model store (id, kind, Piper language).
using ::corvane::InstalledLocalModel;

struct LanguageSupport {
  std::vector<InstalledPiperVoice> piper_voices;
  std::vector<std::string> whisper_models;
  bool has_supertonic = false;
  bool has_kokoro = false;

  // Cached voice lists by provider id. A poisoned cache answers nothing.
  void voice_cache_store(std::string provider, std::vector<VoiceInfo> voices);
  std::vector<VoiceInfo> voice_cache_lookup(std::string_view provider) const;
  // Marks the cache as broken by a failed holder (tests of that path).
  void voice_cache_poison();

 private:
  struct Cache {
    std::mutex mu;
    bool poisoned = false;
    std::map<std::string, std::vector<VoiceInfo>, std::less<>> lists;
  };
  std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
};
using VoiceCatalog = LanguageSupport;

// The record for the installed entries, in their order; other kinds are
// ignored.
LanguageSupport language_support_build(const std::vector<InstalledLocalModel>& installed);

// The record for the installation's local models folder: empty while that
// folder is not known yet (before start-up has resolved it). Reads the
// folder: blocking.
LanguageSupport language_support_for_app(const EngineContext& context);

// The record the language catalogue holds for the process (set once the
// local models are known); an empty record while none is held.
LanguageSupport language_support_held();
void language_support_hold(LanguageSupport support);

// Reads the models folder (blocking) and makes the held record follow it,
// keeping its cached voice lists; returns what was read. Every reading of
// the folder goes through here, so a live language switch and the migration
// of older agents see what a command saw last; opening the data folder
// reads it first.
LanguageSupport language_support_read(const std::filesystem::path& models_folder);

// "local_piper": the model is an installed Piper voice; "local_whisper": an
// installed whisper model; "local_kokoro" / "local_supertonic": the engine
// is installed; any other provider is no local engine and counts as
// installed.
bool local_stage_installed(const LanguageSupport& support, const StageConfig& stage);

}  // namespace corvane::engine
