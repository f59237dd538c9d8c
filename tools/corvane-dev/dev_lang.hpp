#pragma once
// The language option of the corvane-dev verbs: "--lang CODE" with CODE one
// of ro, en, it, es (or the language byte itself, 0 to 3), default ro. It
// sets the interface language, the language of the error texts a verb
// prints. A bad value is a usage error: the verb prints its usage line
// (which shows the option as kLangUsage) and exits 2.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::dev {

// The option as every verb's usage line writes it.
inline constexpr const char* kLangUsage = "[--lang ro|en|it|es]";

// Makes VALUE the interface language and returns its language byte;
// nullopt (nothing set) for a value that names no language.
std::optional<std::uint8_t> lang_option_set(std::string_view value);

// Takes a leading "--lang VALUE" off `args` and sets the interface language;
// false for a bad value. Arguments that don't start with it stay as they are.
bool lang_option_take(std::vector<std::string>& args);

}  // namespace corvane::dev
