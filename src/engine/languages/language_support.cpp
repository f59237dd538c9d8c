/*
 * Builds the record of installed local speech models and keeps one copy of it for the process
 * behind a mutex. Reading the models folder goes through language_support_build, then refreshes
 * the model fields of the held copy. Copies of a record share one voice cache through a shared
 * pointer, so a list stored through one copy is seen by the others; the cache has its own mutex.
 */
#include "engine/languages/language_support.hpp"

#include "engine/context.hpp"

namespace corvane::engine {

void LanguageSupport::voice_cache_store(std::string provider, std::vector<VoiceInfo> voices) {
  std::lock_guard lock(cache_->mu);
  cache_->lists[std::move(provider)] = std::move(voices);
}

// Returns a copy made under the lock, so the caller can walk the list while another thread stores
// a new one.
std::vector<VoiceInfo> LanguageSupport::voice_cache_lookup(std::string_view provider) const {
  std::lock_guard lock(cache_->mu);
  if (cache_->poisoned) return {};
  auto it = cache_->lists.find(provider);
  return it == cache_->lists.end() ? std::vector<VoiceInfo>{} : it->second;
}

void LanguageSupport::voice_cache_poison() {
  std::lock_guard lock(cache_->mu);
  cache_->poisoned = true;
}

LanguageSupport language_support_build(const std::vector<InstalledLocalModel>& installed) {
  LanguageSupport s;
  for (const auto& m : installed) {
    if (m.kind == "piper") {
      s.piper_voices.push_back(InstalledPiperVoice{m.id, m.language});
    } else if (m.kind == "whisper") {
      s.whisper_models.push_back(m.id);
    } else if (m.kind == "kokoro") {
      s.has_kokoro = true;
    } else if (m.kind == "supertonic") {
      s.has_supertonic = true;
    }
  }
  return s;
}

LanguageSupport language_support_for_app(const EngineContext& context) {
  return language_support_read(context.dirs().models);
}

namespace {
// The mutex and the slot are function statics, created on first use, so they exist even for a call
// made while other globals are still being set up.
std::mutex& held_mutex() {
  static std::mutex m;
  return m;
}
std::optional<LanguageSupport>& held_slot() {
  static std::optional<LanguageSupport> s;
  return s;
}
}  // namespace

LanguageSupport language_support_held() {
  std::lock_guard lock(held_mutex());
  return held_slot().value_or(LanguageSupport{});
}

void language_support_hold(LanguageSupport support) {
  std::lock_guard lock(held_mutex());
  held_slot() = std::move(support);
}

LanguageSupport language_support_read(const std::filesystem::path& models_folder) {
  if (models_folder.empty()) return LanguageSupport{};
  // The folder is read before the lock is taken, so a slow disk does not hold up callers of
  // language_support_held.
  LanguageSupport fresh = language_support_build(local_models_installed_list(models_folder));
  // The held record follows the folder; the voice lists cached in it stay.
  std::lock_guard lock(held_mutex());
  if (!held_slot()) held_slot().emplace();
  LanguageSupport& held = *held_slot();
  // Fields are copied one by one because assigning the whole record would also replace its cache
  // pointer and lose the stored lists. The returned record keeps its own, empty cache.
  held.piper_voices = fresh.piper_voices;
  held.whisper_models = fresh.whisper_models;
  held.has_kokoro = fresh.has_kokoro;
  held.has_supertonic = fresh.has_supertonic;
  return fresh;
}

// A Piper voice is identified by the stage's model, not its voice field.
bool local_stage_installed(const LanguageSupport& s, const StageConfig& stage) {
  if (stage.provider == "local_piper") {
    for (const auto& v : s.piper_voices)
      if (v.id == stage.model) return true;
    return false;
  }
  if (stage.provider == "local_whisper") {
    for (const auto& m : s.whisper_models)
      if (m == stage.model) return true;
    return false;
  }
  if (stage.provider == "local_kokoro") return s.has_kokoro;
  if (stage.provider == "local_supertonic") return s.has_supertonic;
  return true;
}

}  // namespace corvane::engine
