/*
 * Formats the small texts of after-call reporting: it indents multi-line text, squeezes text onto
 * one line and words the limit that stopped a run. The two formatting functions depend on their
 * arguments alone. The limit texts take their numbers from the header's constants, so changing a
 * limit also changes its wording.
 */
#include "engine/after_call/text.hpp"

#include "models/lists.hpp"
#include "models/results/text_helpers.hpp"
#include "util/text.hpp"

namespace corvane::engine {

CORVANE_TEXT(kAfterCallLimitRounds, "engine/after_call.limit_rounds", "numărul maxim de pași ({})",
             "the maximum number of steps ({})", "il numero massimo di passaggi ({})", "el número máximo de pasos ({})");
CORVANE_TEXT(kAfterCallLimitTools, "engine/after_call.limit_tools", "numărul maxim de instrumente ({})",
             "the maximum number of tools ({})", "il numero massimo di strumenti ({})",
             "el número máximo de herramientas ({})");
CORVANE_TEXT(kAfterCallLimitTime, "engine/after_call.limit_time", "timpul maxim ({} minute)",
             "the maximum time ({} minutes)", "il tempo massimo ({} minuti)", "el tiempo máximo ({} minutos)");

std::string text_indent_lines(std::string_view text, std::string_view indent) {
  std::string out;
  bool first = true;
  for (const auto& line : lines_with_prefix(indent, text)) {
    // A flag rather than a test for empty output, because with an empty indent a blank first line
    // leaves the output empty and still needs its LF.
    if (!first) out += '\n';
    first = false;
    out += line;
  }
  return out;
}

std::string text_one_line_clip(std::string_view text, std::size_t max_chars) {
  // Words are the runs between white space (Unicode's, as trim sees it).
  std::string joined;
  std::size_t pos = 0;
  bool pending_space = false;
  while (pos < text.size()) {
    util::Utf8Char c = util::utf8_next(text, pos);
    if (util::is_white_space(c.code)) {
      // The space is only owed here and written when the next word starts, so white space at
      // either end disappears: "  a \n b " gives "a b".
      pending_space = !joined.empty();
    } else {
      if (pending_space) joined += ' ';
      pending_space = false;
      joined.append(text.substr(pos, c.size));
    }
    pos += c.size;
  }
  if (util::utf8_length(joined) <= max_chars) return joined;
  // With a limit of 4, "abc def" is cut to "abc ", trimmed and returned as "abc…". The ellipsis
  // comes on top of the limit, so a result can be one character longer.
  std::string cut(util::trim(truncate_chars(joined, max_chars)));
  // trim() also removes leading white space, of which a joined text has none.
  return cut + "…";
}

std::string after_call_limit_text(RunLimit limit) {
  switch (limit) {
    case RunLimit::rounds:
      return i18n::tr(kAfterCallLimitRounds, kAfterCallMaxRounds);
    case RunLimit::tools:
      return i18n::tr(kAfterCallLimitTools, kAfterCallMaxTools);
    case RunLimit::time:
      break;
  }
  return i18n::tr(kAfterCallLimitTime, kAfterCallMaxMinutes);
}

}  // namespace corvane::engine
