#pragma once
// A text of the catalogue kept unworded: its id and its arguments. A status
// that is stored and shown later keeps its error this way, so that it reads
// in the language of the moment it is shown, not of the moment it was made.
// An argument is a plain text (JSON string) or another phrase ({code, args}).
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "i18n/text.hpp"
#include "json/record.hpp"

namespace corvane::i18n {

struct Phrase {
  std::string code;               // the Text's id, e.g. "server.port_in_use"
  std::vector<json::Value> args;  // in placeholder order
  friend bool operator==(const Phrase&, const Phrase&) = default;
};
CORVANE_JSON_RECORD(Phrase);

// The catalogue's text of that id, or null.
const Text* text_find(std::string_view id);

namespace phrase_detail {
template <class A>
json::Value arg_value(A&& a) {
  using D = std::remove_cvref_t<A>;
  if constexpr (std::is_same_v<D, Phrase>) {
    return json::to_value(a);
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    return json::Value(std::string(std::string_view(a)));
  } else {
    return json::Value(fmt::format("{}", a));
  }
}
}  // namespace phrase_detail

// The unworded form of tr(t, args...): numbers and texts become plain
// texts, a Phrase stays a phrase.
template <typename... Args>
Phrase phrase(const Text& t, Args&&... args) {
  return Phrase{std::string(t.id), {phrase_detail::arg_value(std::forward<Args>(args))...}};
}
// A text that has no catalogue entry (a peer's or the system's own words).
Phrase phrase_plain(std::string text);
// A text already worded in the current language (a lower layer's error that
// comes as a string): the catalogue's entry of those words when one without
// placeholders has them, so that it is worded again in another language;
// otherwise a plain text.
Phrase phrase_from_words(std::string text);
// Pieces worded one after another: plain texts and phrases.
template <typename... Args>
Phrase phrase_concat(Args&&... args) {
  return Phrase{std::string(), {phrase_detail::arg_value(std::forward<Args>(args))...}};
}

// Worded in the current interface language, or in `lang`. An empty or
// unknown id, or an argument count that doesn't fit, gives the arguments'
// words one after another, or the id when there are none (nothing is lost,
// only not translated).
std::string phrase_text(const Phrase& p);
std::string phrase_text(const Phrase& p, std::uint8_t lang);

}  // namespace corvane::i18n

namespace corvane {
// The error with its message worded now and its phrase kept beside it.
AppError app_error_phrase(std::string_view code, i18n::Phrase words);
}  // namespace corvane

namespace corvane::i18n {

// The phrase an error was made from, if any.
std::optional<Phrase> phrase_of_error(const AppError& e);

// A stored status's error text worded again from its phrase (kept as it
// is when there is none).
inline void phrase_reword(std::optional<std::string>& text, const std::optional<Phrase>& p) {
  if (p) text = phrase_text(*p);
}

}  // namespace corvane::i18n
