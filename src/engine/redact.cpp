/*
 * Hides personal data in text by two routes. The first recognises it by shape: e-mail addresses
 * are replaced piece by piece, then the result is scanned for long digit runs, so digits inside an
 * address go with the address. The second replaces listed values wherever they occur, and the
 * after-call filter applies it to the text fields of a run. Both routes share one replacing
 * helper, which needs a non-empty value to search for.
 */
#include "engine/redact.hpp"

#include <unicode/uchar.h>

#include "i18n/text.hpp"
#include "util/mask.hpp"
#include "util/text.hpp"

namespace corvane::engine {

// None of the translations contains a digit, so the number pass leaves this marker whole.
CORVANE_TEXT(kEmailMarker, "engine/redact.email", "[email ascuns]", "[hidden email]", "[email nascosta]",
             "[correo oculto]");
CORVANE_TEXT(kNumberMarker, "engine/redact.number", "[număr ascuns]", "[hidden number]", "[numero nascosto]",
             "[número oculto]");

namespace {

// Characters that may begin or end an address. The full stop is one of them, so a stop right after
// an address is hidden along with it.
bool core_char(char32_t c) {
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '@' || c == '.';
  }
  return u_isalnum(static_cast<UChar32>(c));
}

// Start of the last character of `s` before `end`.
std::size_t char_start_before(std::string_view s, std::size_t end) {
  // `end` must be above 0. A UTF-8 character has at most three continuation bytes, hence the limit
  // on steps back.
  std::size_t i = end - 1;
  std::size_t steps = 0;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && steps < 3) {
    --i;
    ++steps;
  }
  return i;
}

// Appends to `out`. `value` must not be empty: it would match at `pos` without moving on and loop
// forever. Inserted text isn't searched again.
void replace_all_into(std::string& out, std::string_view piece, std::string_view value, std::string_view with) {
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = piece.find(value, pos);
    if (hit == std::string_view::npos) break;
    out.append(piece.substr(pos, hit - pos));
    out.append(with);
    pos = hit + value.size();
  }
  out.append(piece.substr(pos));
}

void email_piece(std::string& out, std::string_view piece, std::string_view marker) {
  if (piece.find('@') == std::string_view::npos) {
    out.append(piece);
    return;
  }
  // Both ends are trimmed to core characters, so brackets, quotes or a comma around an address
  // stay in the text.
  std::size_t b = 0;
  while (b < piece.size()) {
    auto ch = util::utf8_next(piece, b);
    if (core_char(ch.code)) break;
    b += ch.size;
  }
  std::size_t e = piece.size();
  while (e > b) {
    std::size_t start = char_start_before(piece, e);
    auto ch = util::utf8_next(piece, start);
    if (start + ch.size == e && core_char(ch.code)) break;
    if (start + ch.size != e) {  // a broken sequence: one byte, not a core character
      e = e - 1;
      continue;
    }
    e = start;
  }
  std::string_view core = piece.substr(b, e - b);
  // The length is in bytes. Only the presence of "@" and "." is tested, not their order.
  if (core.size() >= 6 && core.find('@') != std::string_view::npos && core.find('.') != std::string_view::npos) {
    replace_all_into(out, piece, core, marker);
  } else {
    out.append(piece);
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string redact_personal_data(std::string_view text) {
  std::string_view email_marker = i18n::pick(kEmailMarker);
  std::string_view number_marker = i18n::pick(kNumberMarker);

  std::string first;
  first.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    // Cut at plain spaces only; a tab or line feed stays inside its piece. The same space is put
    // back, so untouched text keeps its spacing.
    std::size_t sp = text.find(' ', pos);
    std::string_view piece = text.substr(pos, sp == std::string_view::npos ? std::string_view::npos : sp - pos);
    email_piece(first, piece, email_marker);
    if (sp == std::string_view::npos) break;
    first.push_back(' ');
    pos = sp + 1;
  }

  std::string out;
  out.reserve(first.size());
  std::size_t i = 0;
  const std::size_t n = first.size();
  while (i < n) {
    if (!is_digit(first[i])) {
      std::size_t j = i;
      while (j < n && !is_digit(first[j])) ++j;
      out.append(first, i, j - i);
      i = j;
      continue;
    }
    std::size_t j = i;
    std::size_t digits = 0;
    std::size_t last_digit_end = i;
    // One space or hyphen is passed over only when a digit follows, so two separators in a row end
    // the run. Four groups of four joined by hyphens count as 16 digits and become one marker.
    while (j < n) {
      if (is_digit(first[j])) {
        ++digits;
        ++j;
        last_digit_end = j;
      } else if ((first[j] == ' ' || first[j] == '-') && j + 1 < n && is_digit(first[j + 1])) {
        ++j;
      } else {
        break;
      }
    }
    // Separators don't count: 12 digits stay as written, 13 are hidden.
    if (digits >= 13) {
      out.append(number_marker);
    } else {
      out.append(first, i, last_digit_end - i);
    }
    i = last_digit_end;
  }
  return out;
}

// Each pair works on the result of the pairs before it, so order matters: with ("ab", "X") before
// ("abc", "Y"), "abc" becomes "Xc" and the second pair finds nothing. Longer values belong first.
std::string mask_secrets_in_text(const Replacements& list, std::string_view text) {
  std::string current(text);
  for (const auto& [value, replacement] : list) {
    if (value.empty() || current.find(value) == std::string::npos) continue;
    std::string next;
    next.reserve(current.size());
    replace_all_into(next, current, value, replacement);
    current = std::move(next);
  }
  return current;
}

// Changes the run in place. Fields are named one by one, so a text field added to the record stays
// unfiltered until it is listed here.
void after_call_redact_fields(const Replacements& list, after_call::AfterCallRunDetail& run) {
  auto apply = [&](std::string& s) { s = mask_secrets_in_text(list, s); };
  auto apply_opt = [&](std::optional<std::string>& s) {
    if (s) apply(*s);
  };
  // Masked as a phone number, whether or not the list holds it.
  if (run.item.caller) run.item.caller = phone_mask(*run.item.caller);
  apply(run.item.outcome);
  apply_opt(run.answer);
  apply_opt(run.error);
  apply_opt(run.prompt_user);
  for (auto& r : run.rounds) {
    apply(r.text);
    apply_opt(r.reasoning);
    apply_opt(r.error);
  }
  for (auto& s : run.steps) {
    apply(s.args);
    apply_opt(s.result);
  }
}

}  // namespace corvane::engine
