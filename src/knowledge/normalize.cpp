/*
 * Rebuilds paragraphs from text broken into lines. Each line is collapsed into a scratch string,
 * then joined to the paragraph being built; an empty line or the end of the text moves that
 * paragraph to the result. Collapsed lines have no white space at their ends, so the paragraph's
 * last character shows whether a hyphen stood at the break.
 */
#include "knowledge/normalize.hpp"

#include <unicode/uchar.h>

#include <vector>

#include "util/text.hpp"

namespace corvane::knowledge {

namespace {

// The line's words joined by single spaces, appended to `out`.
void collapse_append(std::string_view line, std::string& out) {
  bool pending_space = false;
  bool any = false;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const unsigned char b = static_cast<unsigned char>(line[pos]);
    // ASCII fast path: the ASCII white space is tab..CR and space.
    if (b < 0x80) {
      if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
        // White space is only noted here and written before the next word, so leading and trailing
        // runs vanish. CR falls in this range, so a line holding nothing but CR counts as empty.
        pending_space = any;
      } else {
        if (pending_space) out.push_back(' ');
        pending_space = false;
        out.push_back(char(b));
        any = true;
      }
      ++pos;
      continue;
    }
    auto c = util::utf8_next(line, pos);
    if (util::is_white_space(c.code)) {
      pending_space = any;
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(line.substr(pos, c.size));
      any = true;
    }
    pos += c.size;
  }
}

bool begins_lowercase(std::string_view line) {
  if (line.empty()) return false;
  auto c = util::utf8_next(line, 0);
  return c.valid && u_hasBinaryProperty(UChar32(c.code), UCHAR_LOWERCASE);
}

}  // namespace

std::string normalize_paragraphs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string current;
  std::string line;
  auto finish = [&] {
    if (current.empty()) return;
    if (!out.empty()) out.append("\n\n");
    out.append(current);
    current.clear();
  };
  std::size_t from = 0;
  // The equal case gives empty text, and text that ends in a line feed, one last turn with an
  // empty line.
  while (from <= text.size()) {
    std::size_t nl = text.find('\n', from);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    line.clear();
    collapse_append(text.substr(from, end - from), line);
    if (line.empty()) {
      finish();
    } else if (current.empty()) {
      current = line;
    } else if (current.back() == '-' && begins_lowercase(line)) {
      // "exam-" followed by "ple" becomes "example"; "Anglo-" before "Saxon" takes the branch
      // below and keeps its hyphen, with a space after it.
      current.pop_back();
      current.append(line);
    } else {
      current.push_back(' ');
      current.append(line);
    }
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  finish();
  return out;
}

}  // namespace corvane::knowledge
