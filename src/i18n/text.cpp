/*
 * Keeps the list of registered texts and picks the form for a language.
 */
#include "i18n/text.hpp"

namespace corvane::i18n {

namespace {
std::vector<const Text*>& registry() {
  // Built on first use, so registrars in other source files can run in any order during static
  // initialisation.
  static std::vector<const Text*> r;
  return r;
}
}  // namespace

std::string_view pick(const Text& t, std::uint8_t lang) { return t.forms[ui_language_index(lang)]; }
std::string_view pick(const Text& t) { return pick(t, ui_language_current()); }

const std::vector<const Text*>& all_texts() { return registry(); }

TextRegistrar::TextRegistrar(const Text& t) { registry().push_back(&t); }

}  // namespace corvane::i18n
