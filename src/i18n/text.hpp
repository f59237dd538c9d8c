#pragma once
// The message catalogue. Every user-facing text is one `Text` with its four
// forms (ro, en, it, es), defined once with CORVANE_TEXT in the .cpp of the
// module that uses it and declared `extern` in that module's header.
// Placeholders are "{}" only, filled in order; every form has the same count.
// Romanian uses comma-below ș/ț (U+0219/U+021B), never cedilla ş/ţ.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "i18n/language.hpp"

namespace corvane::i18n {

struct Text {
  std::string_view id;                    // stable key, "module.name"
  std::array<std::string_view, 4> forms;  // ro, en, it, es
};

// The form for the current interface language (read now, not earlier).
std::string_view pick(const Text& t);
std::string_view pick(const Text& t, std::uint8_t lang);

// The current-language form with its "{}" placeholders filled in order.
template <typename... Args>
std::string tr(const Text& t, Args&&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return std::string(pick(t));
  } else {
    return fmt::format(fmt::runtime(pick(t)), std::forward<Args>(args)...);
  }
}

template <typename... Args>
std::string tr_in(std::uint8_t lang, const Text& t, Args&&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return std::string(pick(t, lang));
  } else {
    return fmt::format(fmt::runtime(pick(t, lang)), std::forward<Args>(args)...);
  }
}

// Every text defined with CORVANE_TEXT, for the catalogue checks.
const std::vector<const Text*>& all_texts();

struct TextRegistrar {
  explicit TextRegistrar(const Text& t);
};

}  // namespace corvane::i18n

#define CORVANE_TEXT_CAT2(a, b) a##b
#define CORVANE_TEXT_CAT(a, b) CORVANE_TEXT_CAT2(a, b)
// CORVANE_TEXT(kName, "module.id", "ro", "en", "it", "es") at namespace scope
// in a .cpp (inside the same namespace as the header's `extern` declaration).
#define CORVANE_TEXT(name, id, ro, en, it, es)                            \
  extern const ::corvane::i18n::Text name;                                \
  const ::corvane::i18n::Text name{id, {ro, en, it, es}};                 \
  static const ::corvane::i18n::TextRegistrar CORVANE_TEXT_CAT(name, _registrar_){name}
