#include "i18n/phrase.hpp"

#include <unordered_map>

#include <fmt/args.h>

namespace corvane::i18n {

CORVANE_JSON_FIELDS(Phrase, "Phrase",
                    json::field<&Phrase::code>("code"),
                    json::field<&Phrase::args>("args", json::Default))
CORVANE_JSON_REGISTER(Phrase);

namespace {

// The empty id stands for a plain text: its arguments one after another.
constexpr std::string_view kPlain = "";

std::string arg_text(const json::Value& v, std::uint8_t lang);

std::string args_joined(const Phrase& p, std::uint8_t lang) {
  std::string out;
  for (const auto& a : p.args) out += arg_text(a, lang);
  return out;
}

std::string arg_text(const json::Value& v, std::uint8_t lang) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object()) {
    auto nested = json::read_value<Phrase>(v);
    if (nested) return phrase_text(*nested, lang);
  }
  return json::dump(v);
}

}  // namespace

const Text* text_find(std::string_view id) {
  // Texts register during static initialisation; the first look-up comes
  // later, so the index is built once over the whole catalogue.
  static const std::unordered_map<std::string_view, const Text*> index = [] {
    std::unordered_map<std::string_view, const Text*> m;
    for (const Text* t : all_texts()) m.emplace(t->id, t);
    return m;
  }();
  auto it = index.find(id);
  return it == index.end() ? nullptr : it->second;
}

Phrase phrase_plain(std::string text) { return Phrase{std::string(kPlain), {json::Value(std::move(text))}}; }

Phrase phrase_from_words(std::string text) {
  // One index per language of the texts that take no arguments, by their words.
  static const std::array<std::unordered_map<std::string_view, const Text*>, 4> by_words = [] {
    std::array<std::unordered_map<std::string_view, const Text*>, 4> maps;
    for (const Text* t : all_texts()) {
      for (std::uint8_t lang = 0; lang < 4; ++lang) {
        const std::string_view words = t->forms[lang];
        if (words.find('{') == std::string_view::npos) maps[lang].emplace(words, t);
      }
    }
    return maps;
  }();
  const std::uint8_t lang = ui_language_current();
  if (lang < by_words.size()) {
    auto it = by_words[lang].find(text);
    if (it != by_words[lang].end()) return Phrase{std::string(it->second->id), {}};
  }
  return phrase_plain(std::move(text));
}

std::string phrase_text(const Phrase& p) { return phrase_text(p, ui_language_current()); }

std::string phrase_text(const Phrase& p, std::uint8_t lang) {
  // Without its text or its arguments a phrase still shows what it has.
  auto fallback = [&] { return p.args.empty() ? p.code : args_joined(p, lang); };
  const Text* t = p.code.empty() ? nullptr : text_find(p.code);
  if (!t) return fallback();
  fmt::dynamic_format_arg_store<fmt::format_context> store;
  for (const auto& a : p.args) store.push_back(arg_text(a, lang));
  try {
    return fmt::vformat(pick(*t, lang), store);
  } catch (const fmt::format_error&) {
    return fallback();
  }
}

std::optional<Phrase> phrase_of_error(const AppError& e) {
  if (!e.words) return std::nullopt;
  return *e.words;
}

}  // namespace corvane::i18n

namespace corvane {

AppError app_error_phrase(std::string_view code, i18n::Phrase words) {
  std::string message = i18n::phrase_text(words);
  return AppError{std::string(code), std::move(message), std::make_shared<const i18n::Phrase>(std::move(words))};
}

}  // namespace corvane
