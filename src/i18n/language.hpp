#pragma once
// The interface language: one process-wide byte (0 ro, 1 en, 2 it, 3 es;
// anything else reads as Romanian). A task may carry its own override; the
// runtime installs it around every resumption of that task, so the override
// follows the task across threads.
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

enum class UiLanguage : std::uint8_t { Ro = 0, En = 1, It = 2, Es = 3 };

// The effective language byte: the running task's override if it has one,
// else the process-wide value. Never fails, takes no lock.
std::uint8_t ui_language_current();
void ui_language_set(std::uint8_t lang);
void ui_language_set(UiLanguage lang);

// Index 0..3 of the variant to choose for a language byte (out of range -> 0).
inline std::size_t ui_language_index(std::uint8_t lang) { return lang <= 3 ? lang : 0; }

// Settings code <-> byte ("ro", "en", "it", "es").
std::string_view ui_language_code(std::uint8_t lang);
std::optional<std::uint8_t> ui_language_from_code(std::string_view code);

namespace i18n_detail {
// Slot read by ui_language_current(); -1 means "no override". Written only by
// the runtime's executor around each handler of a task that carries an
// override (and by LanguageOverride below for synchronous code).
int& task_language_slot();
}  // namespace i18n_detail

// Scoped override for synchronous code on the current thread (tests, tools).
// Tasks get theirs from the runtime's spawn options instead.
class LanguageOverride {
 public:
  explicit LanguageOverride(std::uint8_t lang);
  ~LanguageOverride();
  LanguageOverride(const LanguageOverride&) = delete;
  LanguageOverride& operator=(const LanguageOverride&) = delete;

 private:
  int previous_;
};

}  // namespace corvane
