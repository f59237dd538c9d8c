/*
 * Cuts a Markdown text into chunks in two steps: lines are first gathered into sections of
 * paragraphs, lists, tables and code, then each section's blocks are packed into texts measured
 * against kChunkLimit. Short blocks share a buffer; a longer block closes that buffer and is
 * divided in a way suited to its kind. Sections don't mix in a chunk, so one heading path holds
 * for the whole of it. When this yields no chunk, the same lines are read again for their headings
 * alone.
 */
#include "knowledge/markdown.hpp"

#include <algorithm>

#include "knowledge/markdown_text.hpp"
#include "util/text.hpp"

namespace corvane::knowledge {

namespace {

// The lines hold normalised text, except in code blocks, where they are copied as they stand. A
// list item's continuation lines are already joined to it, so each entry can be packed on its own.
struct Block {
  enum class Kind { paragraph, list, table, code };
  Kind kind;
  std::vector<std::string> lines;  // the paragraph's one text, items, rows or code lines
};

struct Section {
  std::vector<std::string> path;
  std::vector<Block> blocks;
};

struct HeadingEntry {
  int level;
  std::string text;
};

bool is_fence(std::string_view trimmed) {
  return trimmed.substr(0, 3) == "```" || trimmed.substr(0, 3) == "~~~";
}

// White space between the marks is allowed, but the marks have to be alike: "_ _ _" counts three
// and is a rule, "--*" is not.
bool is_rule(std::string_view trimmed) {
  std::size_t count = 0;
  char mark = 0;
  std::size_t pos = 0;
  while (pos < trimmed.size()) {
    auto c = util::utf8_next(trimmed, pos);
    pos += c.size;
    if (util::is_white_space(c.code)) continue;
    if (c.code != U'-' && c.code != U'*' && c.code != U'_') return false;
    if (mark && char(c.code) != mark) return false;
    mark = char(c.code);
    ++count;
  }
  return count >= 3;
}

// Up to and including the closing fence of the fence on line `open`; the
// index of the line after it.
std::size_t fence_end(const std::vector<std::string_view>& lines, std::size_t open, std::vector<std::string_view>* body) {
  // Only the first three characters are kept, so a fence of backticks isn't closed by one of
  // tildes. Without a closing line the fence runs to the end of the text and the result is
  // lines.size().
  const std::string_view opener = util::trim(lines[open]).substr(0, 3);
  std::size_t i = open + 1;
  for (; i < lines.size(); ++i) {
    const std::string_view t = util::trim(lines[i]);
    if (util::utf8_length(t) >= 3 && t.substr(0, 3) == opener) return i + 1;
    if (body) body->push_back(lines[i]);
  }
  return i;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::vector<Section> parse_sections(const std::vector<std::string_view>& lines) {
  // The first section takes what stands before any heading, and keeps sections.back() valid from
  // the start.
  std::vector<Section> sections(1);
  std::vector<HeadingEntry> stack;
  std::vector<std::string> pending;
  auto flush = [&] {
    if (pending.empty()) return;
    // The lines are joined before the inline marks are read, so a link broken over two lines is
    // still found: "[a" and "b](c)" become "a b". A paragraph of marks alone, such as "**", comes
    // out empty and adds no block.
    std::string joined = normalize_inline_markdown(join(pending, " "));
    const std::string_view text = util::trim(joined);
    if (!text.empty()) sections.back().blocks.push_back({Block::Kind::paragraph, {std::string(text)}});
    pending.clear();
  };
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    const std::string_view t = util::trim(line);
    // Fences are tested first, so that a "#" or "|" inside code isn't read as a heading or a
    // table. Each branch that ends a paragraph calls flush before adding its own block, which
    // keeps the blocks in the order of the text.
    if (util::utf8_length(t) >= 3 && is_fence(t)) {
      flush();
      std::vector<std::string_view> body;
      i = fence_end(lines, i, &body);
      bool any = false;
      for (auto b : body) any = any || !util::trim(b).empty();
      if (any) {
        Block code{Block::Kind::code, {}};
        for (auto b : body) code.lines.emplace_back(b);
        sections.back().blocks.push_back(std::move(code));
      }
      continue;
    }
    // A heading closes those of its own level and deeper: after "# A", "## B" and "## C" the path
    // is A, C. One without text still opens a section, but adds nothing to the path.
    if (auto heading = parse_atx_heading(line)) {
      flush();
      while (!stack.empty() && stack.back().level >= heading->first) stack.pop_back();
      if (!heading->second.empty()) stack.push_back({heading->first, std::move(heading->second)});
      Section next;
      for (auto& e : stack) next.path.push_back(e.text);
      sections.push_back(std::move(next));
      ++i;
      continue;
    }
    if (!t.empty() && t.front() == '|') {
      flush();
      Block table{Block::Kind::table, {}};
      while (i < lines.size()) {
        const std::string_view row = util::trim(lines[i]);
        if (row.empty() || row.front() != '|') break;
        table.lines.push_back(normalize_inline_markdown(row));
        ++i;
      }
      sections.back().blocks.push_back(std::move(table));
      continue;
    }
    if (is_list_item(line)) {
      flush();
      Block list{Block::Kind::list, {}};
      // The first line is known to be an item, so list.lines.back() exists when an indented line
      // is joined to it. A blank or unindented line ends the list and is left for the outer loop.
      while (i < lines.size()) {
        const std::string_view l = lines[i];
        if (is_list_item(l)) {
          list.lines.push_back(normalize_inline_markdown(util::trim(l)));
        } else if (util::trim(l).empty()) {
          break;
        } else if (l.substr(0, 2) == "  " || l.substr(0, 1) == "\t") {
          list.lines.back().push_back(' ');
          list.lines.back().append(normalize_inline_markdown(util::trim(l)));
        } else {
          break;
        }
        ++i;
      }
      sections.back().blocks.push_back(std::move(list));
      continue;
    }
    if (t.empty()) {
      flush();
      ++i;
      continue;
    }
    if (is_rule(t)) {
      flush();
      ++i;
      continue;
    }
    std::string_view quoted = t;
    while (!quoted.empty() && quoted.front() == '>') quoted.remove_prefix(1);
    pending.emplace_back(util::trim(quoted));
    ++i;
  }
  flush();
  return sections;
}

std::vector<std::string> chunk_texts(std::string text) {
  std::vector<std::string> out;
  for (auto& c : chunk_text({TextPiece{std::move(text), std::nullopt}})) out.push_back(std::move(c.text));
  return out;
}

// A long table in pieces that each begin with the table's header rows.
std::vector<std::string> table_pieces(const std::vector<std::string>& rows) {
  auto is_separator = [](std::string_view r) {
    for (char c : r) {
      if (c != ' ' && c != '-' && c != ':' && c != '|') return false;
    }
    return true;
  };
  // The second row belongs to the header only when it is a separator such as "|---|:-:|";
  // otherwise the first row alone is repeated.
  const std::size_t header_rows = rows.size() >= 2 && is_separator(rows[1]) ? 2 : 1;
  std::size_t header_size = 0;
  for (std::size_t k = 0; k < header_rows && k < rows.size(); ++k) header_size += util::utf8_length(rows[k]) + 1;
  std::vector<std::string> out;
  std::vector<std::string> group;
  std::size_t count = header_size;
  auto piece = [&] {
    std::vector<std::string> all(rows.begin(), rows.begin() + std::ptrdiff_t(std::min(header_rows, rows.size())));
    all.insert(all.end(), group.begin(), group.end());
    out.push_back(join(all, "\n"));
  };
  for (std::size_t k = header_rows; k < rows.size(); ++k) {
    const std::size_t n = util::utf8_length(rows[k]);
    // With two header rows of 20 characters, header_size is 42. Rows of 99 add 100 each, so seven
    // fit (742) and the eighth (842) opens a new piece. The group test prevents a piece of header
    // rows alone.
    if (!group.empty() && count + n + 1 > kChunkLimit) {
      piece();
      group.clear();
      count = header_size;
    }
    group.push_back(rows[k]);
    count += n + 1;
  }
  // A table that has only header rows still gives one piece.
  if (!group.empty() || out.empty()) piece();
  return out;
}

void section_chunks(const Section& section, std::vector<TextChunk>& out) {
  std::optional<std::string> heading;
  if (!section.path.empty()) heading = join(section.path, kHeadingJoin);
  auto emit = [&](std::string text) {
    if (util::trim(text).empty()) return;
    out.push_back(TextChunk{std::move(text), heading, std::nullopt});
  };
  std::string buffer;
  std::size_t buffer_len = 0;
  for (const Block& b : section.blocks) {
    std::string text = join(b.lines, "\n");
    const std::size_t n = util::utf8_length(text);
    if (n <= kChunkLimit) {
      if (!buffer.empty()) {
        // The line feed between blocks counts too: lengths of 500 and 299 make 800 and share a
        // chunk, 500 and 300 don't.
        if (buffer_len + 1 + n <= kChunkLimit) {
          buffer.push_back('\n');
          ++buffer_len;
        } else {
          emit(std::move(buffer));
          buffer.clear();
          buffer_len = 0;
        }
      }
      buffer.append(text);
      buffer_len += n;
      continue;
    }
    // What is buffered goes out before the long block, or the chunks would leave the order of the
    // text. emit drops an empty buffer, and clear puts the moved-from string back into a known
    // state.
    emit(std::move(buffer));
    buffer.clear();
    buffer_len = 0;
    std::vector<std::string> pieces;
    switch (b.kind) {
      case Block::Kind::list:
      case Block::Kind::code:
        pieces = pack_items(b.lines);
        break;
      case Block::Kind::paragraph:
        pieces = chunk_texts(std::move(text));
        break;
      case Block::Kind::table:
        pieces = table_pieces(b.lines);
        break;
    }
    for (auto& p : pieces) emit(std::move(p));
  }
  emit(std::move(buffer));
}

}  // namespace

// Links come first, so marks inside their text go as well: "![**Plan**](p.png)" becomes
// "**Plan**", then "Plan".
std::string normalize_inline_markdown(std::string_view text) {
  std::string out = markdown_link_texts(text, ImageBangs::one);
  util::erase_all(out, "**");
  util::erase_all(out, "__");
  util::erase_all(out, "`");
  util::erase_all(out, "~~");
  return out;
}

std::optional<std::pair<int, std::string>> parse_atx_heading(std::string_view line) {
  line = util::trim_start(line);
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  // Seven hashes are no heading, nor is "#tag", where no space follows; a bare "#" is one with
  // empty text.
  if (hashes < 1 || hashes > 6) return std::nullopt;
  std::string_view rest = line.substr(hashes);
  if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t') return std::nullopt;
  rest = util::trim(rest);
  while (!rest.empty() && rest.back() == '#') rest.remove_suffix(1);
  rest = util::trim(rest);
  return std::make_pair(int(hashes), normalize_inline_markdown(rest));
}

bool is_list_item(std::string_view line) {
  line = util::trim_start(line);
  if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && line[1] == ' ') return true;
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  // The size test comes before the reads of the mark and the space after it: "12. x" is an item,
  // "1.5 kg" and a bare "1." are not.
  return digits > 0 && line.size() >= digits + 2 && (line[digits] == '.' || line[digits] == ')') &&
         line[digits + 1] == ' ';
}

std::vector<std::string> pack_items(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  std::string piece;
  std::size_t piece_len = 0;
  for (const auto& item : items) {
    const std::size_t n = util::utf8_length(item);
    if (n <= kChunkLimit) {
      if (!piece.empty()) {
        if (piece_len + 1 + n <= kChunkLimit) {
          piece.push_back('\n');
          ++piece_len;
        } else {
          out.push_back(std::move(piece));
          piece.clear();
          piece_len = 0;
        }
      }
      piece.append(item);
      piece_len += n;
      continue;
    }
    if (!piece.empty()) {
      out.push_back(std::move(piece));
      piece.clear();
      piece_len = 0;
    }
    // A long item's chunks stay apart from its neighbours: the open piece was closed above, and
    // the next item starts a new one.
    for (auto& t : chunk_texts(item)) out.push_back(std::move(t));
  }
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

std::vector<TextChunk> markdown_chunks(std::string_view text) {
  const std::vector<std::string_view> lines = markdown_lines(text);
  std::vector<TextChunk> out;
  for (const Section& s : parse_sections(lines)) {
    if (!s.blocks.empty()) section_chunks(s, out);
  }
  if (!out.empty()) return out;
  // Headings only: their texts are the document's text.
  std::vector<std::string> headings;
  for (std::size_t i = 0; i < lines.size();) {
    if (is_fence(util::trim(lines[i]))) {
      i = fence_end(lines, i, nullptr);
      continue;
    }
    if (auto h = parse_atx_heading(lines[i])) {
      const std::string_view t = util::trim(h->second);
      if (!t.empty()) headings.emplace_back(t);
    }
    ++i;
  }
  // The pieces carry no heading path, because here the headings are the text itself.
  if (headings.size() < 2) return out;
  for (auto& p : pack_items(headings)) out.push_back(TextChunk{std::move(p), std::nullopt, std::nullopt});
  return out;
}

}  // namespace corvane::knowledge
