/*
 * Turns Markdown into plain text line by line. The lines are views into the caller's text, which
 * has to outlive them, while rewritten text is built in new strings. The plain-text rendering
 * strips the block markers at the start of each line, then passes the rest to the link rewriter
 * before the inline marks are erased.
 */
#include "knowledge/markdown_text.hpp"

#include "util/text.hpp"

namespace corvane::knowledge {

namespace {

// True for an empty line as well, so the caller tests for that first. Table separators such as
// "|:--|" and underlines of "=" match too.
bool only_rule_chars(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '*' && c != '-' && c != ':' && c != '=' && c != '_' && c != '|') return false;
  }
  return true;
}

}  // namespace

std::vector<std::string_view> markdown_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t nl = text.find('\n', from);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(from));
      break;
    }
    std::string_view line = text.substr(from, nl - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // After a final line feed this equals the size and the loop ends, so a text of "a" and two
    // line feeds gives two lines, not three.
    from = nl + 1;
  }
  return lines;
}

std::string markdown_link_texts(std::string_view text, ImageBangs bangs) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('[', pos);
    if (open == std::string_view::npos) break;
    std::string_view before = text.substr(pos, open - pos);
    if (bangs == ImageBangs::one) {
      if (!before.empty() && before.back() == '!') before.remove_suffix(1);
    } else {
      while (!before.empty() && before.back() == '!') before.remove_suffix(1);
    }
    out.append(before);
    const std::string_view rest = text.substr(open + 1);
    const std::size_t mid = rest.find("](");
    const std::size_t close = rest.find(')');
    // The first ")" has to come after the "](". In "[1) [a](b)" it doesn't for the first "[",
    // which is kept; the search goes on behind it and gives "[1) a".
    if (mid != std::string_view::npos && close != std::string_view::npos && close > mid) {
      out.append(rest.substr(0, mid));
      pos = open + 1 + close + 1;
    } else {
      out.push_back('[');
      pos = open + 1;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::string markdown_to_plain_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (std::string_view line : markdown_lines(text)) {
    line = util::trim_start(line);
    if (line.substr(0, 3) == "```" || line.substr(0, 3) == "~~~" || (!line.empty() && only_rule_chars(line))) {
      // Only the fence line itself is emptied; the code between fences passes through the loop
      // like other lines.
      out.push_back('\n');
      continue;
    }
    while (!line.empty() && line.front() == '#') line.remove_prefix(1);
    while (!line.empty() && line.front() == '>') line.remove_prefix(1);
    line = util::trim_start(line);
    if (line.substr(0, 2) == "- " || line.substr(0, 2) == "* " || line.substr(0, 2) == "+ ") line.remove_prefix(2);
    std::string rewritten = markdown_link_texts(line, ImageBangs::all);
    util::erase_all(rewritten, "**");
    util::erase_all(rewritten, "__");
    util::erase_all(rewritten, "`");
    for (char& c : rewritten) {
      if (c == '|') c = ' ';
    }
    out.append(rewritten);
    out.push_back('\n');
  }
  return out;
}

}  // namespace corvane::knowledge
