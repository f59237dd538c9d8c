#include "knowledge/html_stand_ins.hpp"

#include <array>

#include "util/text.hpp"

namespace corvane::knowledge {

namespace {

// Shorter runs are given as they are: a stand-in would save nothing.
constexpr std::size_t kRunMin = 24;

constexpr std::size_t npos = std::string_view::npos;

// The tokenizer's white space (CR included: it reads CR as LF).
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Elements whose content the tokenizer reads as text up to their end tag.
constexpr std::array<std::string_view, 8> kRawText = {"script", "style", "xmp", "iframe", "noembed", "noframes",
                                                      "title", "textarea"};
// Elements after which the tokenizer's state depends on more than this
// scanner follows.
constexpr std::array<std::string_view, 5> kGiveUp = {"select", "frameset", "svg", "math", "plaintext"};

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

// A run the parser would keep exactly: no character reference, NUL, CR,
// control character or noncharacter (those it replaces or reports).
bool kept_as_is(std::string_view run) {
  for (std::size_t i = 0; i < run.size();) {
    const auto c = static_cast<unsigned char>(run[i]);
    if (c < 0x80) {
      if (c == '&' || c == 0x7F || (c < 0x20 && c != '\t' && c != '\n' && c != '\f')) return false;
      ++i;
      continue;
    }
    const util::Utf8Char ch = util::utf8_next(run, i);
    if (!ch.valid) return false;
    const char32_t cp = ch.code;
    if ((cp >= 0x80 && cp <= 0x9F) || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return false;
    i += ch.size;
  }
  return true;
}

// The position after the '>' that ends a tag whose name starts at `p`, or
// npos when the text ends first; the lowered name goes to `name`.
std::size_t tag_end(std::string_view t, std::size_t p, std::string& name) {
  name.clear();
  while (p < t.size() && !is_space(t[p]) && t[p] != '/' && t[p] != '>') name += lower(t[p++]);
  enum class S { before_name, name, after_name, before_value, quoted, unquoted, after_quoted, self_closing };
  S s = S::before_name;
  char quote = 0;
  for (; p < t.size(); ++p) {
    const char c = t[p];
    switch (s) {
      case S::before_name:
        if (c == '>') return p + 1;
        if (c == '/') s = S::self_closing;
        else if (!is_space(c)) s = S::name;  // '=' and quotes start a name here
        break;
      case S::name:
        if (c == '>') return p + 1;
        if (c == '/') s = S::self_closing;
        else if (c == '=') s = S::before_value;
        else if (is_space(c)) s = S::after_name;
        break;
      case S::after_name:
        if (c == '>') return p + 1;
        if (c == '/') s = S::self_closing;
        else if (c == '=') s = S::before_value;
        else if (!is_space(c)) s = S::name;
        break;
      case S::before_value:
        if (c == '>') return p + 1;
        if (c == '"' || c == '\'') {
          quote = c;
          s = S::quoted;
        } else if (!is_space(c)) {
          s = S::unquoted;
        }
        break;
      case S::quoted:
        if (c == quote) s = S::after_quoted;
        break;
      case S::unquoted:
        if (c == '>') return p + 1;
        if (is_space(c)) s = S::before_name;
        break;
      case S::after_quoted:
        if (c == '>') return p + 1;
        if (c == '/') s = S::self_closing;
        else if (is_space(c)) s = S::before_name;
        else { s = S::before_name; --p; }
        break;
      case S::self_closing:
        if (c == '>') return p + 1;
        s = S::before_name;
        --p;
        break;
    }
  }
  return npos;
}

// The position after a comment that opens at `at` ("<!--"), or npos.
std::size_t comment_end(std::string_view t, std::size_t at) {
  const std::size_t p = at + 4;
  if (p < t.size() && t[p] == '>') return p + 1;                               // <!-->
  if (p + 1 < t.size() && t[p] == '-' && t[p + 1] == '>') return p + 2;        // <!--->
  for (std::size_t q = t.find("--", p); q != npos; q = t.find("--", q + 1)) {
    if (q + 2 < t.size() && t[q + 2] == '>') return q + 3;                     // -->
    if (q + 3 < t.size() && t[q + 2] == '!' && t[q + 3] == '>') return q + 4;  // --!>
  }
  return npos;
}

// Where the end tag of raw-text element `name` starts, at or after `p`.
std::size_t raw_text_end(std::string_view t, std::size_t p, std::string_view name) {
  for (std::size_t q = t.find("</", p); q != npos; q = t.find("</", q + 2)) {
    const std::size_t after = q + 2 + name.size();
    if (after >= t.size()) return npos;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) same = lower(t[q + 2 + k]) == name[k];
    if (same && (is_space(t[after]) || t[after] == '/' || t[after] == '>')) return q;
  }
  return npos;
}

}  // namespace

StandIns stand_ins_make(std::string_view t) {
  StandIns out;
  if (t.find(kStandInOpen) != npos || t.find(kStandInClose) != npos) {
    out.input = std::string(t);
    return out;
  }
  out.input.reserve(t.size() / 4 + 64);
  std::string name;
  std::size_t i = 0;
  // The rest of the text as it is, from `from`.
  auto give_rest = [&](std::size_t from) {
    out.input.append(t.substr(from));
    i = t.size();
  };
  while (i < t.size()) {
    if (t[i] != '<') {
      std::size_t end = t.find('<', i);
      if (end == npos) end = t.size();
      const std::string_view run = t.substr(i, end - i);
      std::size_t lead = 0;
      while (lead < run.size() && is_space(run[lead])) ++lead;
      const std::string_view rest = run.substr(lead);
      if (rest.size() >= kRunMin && kept_as_is(rest)) {
        out.input.append(run.substr(0, lead));
        out.input.append(kStandInOpen);
        out.input.append(std::to_string(out.runs.size()));
        out.input.append(kStandInClose);
        out.runs.push_back(rest);
      } else {
        out.input.append(run);
      }
      i = end;
      continue;
    }
    // Markup, or a '<' that is text.
    const std::size_t k = i + 1;
    if (k >= t.size()) {
      give_rest(i);
      break;
    }
    std::size_t end = npos;
    if (t.substr(i, 4) == "<!--") {
      end = comment_end(t, i);
    } else if (t[k] == '!' || t[k] == '?') {
      end = t.find('>', k);  // a doctype or bogus comment ends at the first '>'
      if (end != npos) ++end;
    } else if (t[k] == '/') {
      if (k + 1 >= t.size()) {
        give_rest(i);
        break;
      }
      if (t[k + 1] == '>') end = k + 2;
      else if (is_letter(t[k + 1])) end = tag_end(t, k + 1, name);
      else if ((end = t.find('>', k)) != npos) ++end;
    } else if (is_letter(t[k])) {
      end = tag_end(t, k, name);
      if (end != npos && one_of(name, kGiveUp)) {
        give_rest(i);
        break;
      }
      if (end != npos && one_of(name, kRawText)) {
        const std::size_t close = raw_text_end(t, end, name);
        // Past a comment opened in a script the tokenizer's escapes decide
        // where it ends.
        if (close == npos || (name == "script" && t.substr(end, close - end).find("<!--") != npos)) {
          give_rest(i);
          break;
        }
        end = close;  // the end tag is read as markup next
      }
    } else {
      out.input += '<';  // text
      ++i;
      continue;
    }
    if (end == npos) {
      give_rest(i);
      break;
    }
    out.input.append(t.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace corvane::knowledge
