/*
 * Resolves the interface language from two places: a per-thread override slot, checked first, and
 * a process-wide byte.
 */
#include "i18n/language.hpp"

#include <atomic>

namespace corvane {
namespace {
// Relaxed access is enough: the byte stands alone and no other data is published through it.
std::atomic<std::uint8_t> g_language{0};
}

namespace i18n_detail {
int& task_language_slot() {
  thread_local int slot = -1;
  return slot;
}
}  // namespace i18n_detail

std::uint8_t ui_language_current() {
  int o = i18n_detail::task_language_slot();
  // Zero is a real override (Romanian), so only negative values fall through to the process-wide
  // byte.
  if (o >= 0) return static_cast<std::uint8_t>(o);
  return g_language.load(std::memory_order_relaxed);
}

void ui_language_set(std::uint8_t lang) { g_language.store(lang, std::memory_order_relaxed); }
void ui_language_set(UiLanguage lang) { ui_language_set(static_cast<std::uint8_t>(lang)); }

std::string_view ui_language_code(std::uint8_t lang) {
  static constexpr std::string_view codes[4] = {"ro", "en", "it", "es"};
  return codes[ui_language_index(lang)];
}

std::optional<std::uint8_t> ui_language_from_code(std::string_view code) {
  if (code == "ro") return 0;
  if (code == "en") return 1;
  if (code == "it") return 2;
  if (code == "es") return 3;
  return std::nullopt;
}

// Saving the old slot lets overrides nest, provided they end in reverse order on the same thread.
LanguageOverride::LanguageOverride(std::uint8_t lang) : previous_(i18n_detail::task_language_slot()) {
  i18n_detail::task_language_slot() = lang;
}
LanguageOverride::~LanguageOverride() { i18n_detail::task_language_slot() = previous_; }

}  // namespace corvane
