/*
 * Turns a template into a tree of literal, variable and block nodes, then either writes that tree
 * out or returns the issues met while building it. Rendering and checking drive the same recursive
 * parser, so the issues describe what rendering will really do. A time window is only stored while
 * parsing; it is tested against the local weekday and minute when the tree is written out. The
 * result then passes through a step that thins out the blank lines. Text without "{{" skips all of
 * this.
 */
#include "engine/prompt_vars/template.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "util/small_text.hpp"
#include "util/text.hpp"
#include "util/weekday.hpp"

namespace corvane::engine {

CORVANE_TEXT(kTemplateUnknownVariable, "engine/prompt_vars.unknown_variable",
             "Variabilă necunoscută: {}. Rămâne ca text.",
             "Unknown variable: {}. It stays as text.",
             "Variabile sconosciuta: {}. Resta come testo.",
             "Variable desconocida: {}. Se queda como texto.");
CORVANE_TEXT(kTemplateStrayClose, "engine/prompt_vars.stray_close",
             "„{}” nu închide niciun bloc deschis.",
             "“{}” doesn't close any open block.",
             "«{}» non chiude nessun blocco aperto.",
             "«{}» no cierra ningún bloque abierto.");
// The block names are written out in each translation, so a block added to the parser has to be
// added here four times.
CORVANE_TEXT(kTemplateUnknownBlock, "engine/prompt_vars.unknown_block",
             "Bloc necunoscut: „{}” (blocurile disponibile: #interval, #redirectionat, #altfel).",
             "Unknown block: “{}” (available blocks: #interval, #redirectionat, #altfel).",
             "Blocco sconosciuto: «{}» (blocchi disponibili: #interval, #redirectionat, #altfel).",
             "Bloque desconocido: «{}» (bloques disponibles: #interval, #redirectionat, #altfel).");
// The first placeholder takes the tag that was found, the second the block it belongs in;
// translations must keep that order.
CORVANE_TEXT(kTemplateStrayElse, "engine/prompt_vars.stray_else",
             "{} în afara unui bloc {}.",
             "{} outside an {} block.",
             "{} fuori da un blocco {}.",
             "{} fuera de un bloque {}.");
CORVANE_TEXT(kTemplateSecondElse, "engine/prompt_vars.second_else",
             "Un bloc poate avea un singur {}.",
             "A block can have only one {}.",
             "Un blocco può avere un solo {}.",
             "Un bloque solo puede tener un {}.");
CORVANE_TEXT(kTemplateUnclosedBlock, "engine/prompt_vars.unclosed_block",
             "Blocul {} nu este închis cu {}.",
             "The {} block isn't closed with {}.",
             "Il blocco {} non è chiuso con {}.",
             "El bloque {} no está cerrado con {}.");
CORVANE_TEXT(kTemplateIntervalMalformed, "engine/prompt_vars.interval_malformed",
             "Intervalul „{}” trebuie scris ca 08:00-18:00.",
             "The interval “{}” must be written as 08:00-18:00.",
             "L'intervallo «{}» va scritto come 08:00-18:00.",
             "El intervalo «{}» debe escribirse como 08:00-18:00.");
CORVANE_TEXT(kTemplateDaysInvalid, "engine/prompt_vars.days_invalid",
             "Zilele „{}” nu sunt valide (ex. lu-vi, sa,du).",
             "The days “{}” aren't valid (e.g. lu-vi, sa,du).",
             "I giorni «{}» non sono validi (es. lu-vi, sa,du).",
             "Los días «{}» no son válidos (p. ej. lu-vi, sa,du).");

namespace {

// Uses the root locale so that tag names fold the same way on any machine: under Turkish rules
// "INTERVAL" would get a dotless i and no longer match "interval".
std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Byte offset of the first Unicode white space character, or npos.
std::size_t first_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = util::utf8_next(s, i);
    if (util::is_white_space(c.code)) return i;
    i += c.size;
  }
  return std::string_view::npos;
}

// Declared ahead because a node holds lists of nodes; std::vector accepts a type that is still
// incomplete here.
struct Node;
using Nodes = std::vector<Node>;

// One piece of the parsed template. The kind decides which fields count: text and variable nodes
// use `text`, blocks use the condition and the two lists. Strings are copied, so the tree doesn't
// point into the template.
struct Node {
  enum class Kind { text, variable, block } kind = Kind::text;
  std::string text;  // literal text, or the tag as written
  // Empty when the name isn't known; the node then renders its tag from `text`.
  std::optional<PromptVariable> variable;
  bool forwarded = false;  // block condition: forwarded (else interval)
  IntervalSpec interval;
  Nodes shown;
  Nodes other;
};

// What stopped a sequence: the end of the text, an {{#altfel}}, or the closing tag it was waiting
// for.
enum class End { eof, else_, closed };

struct Sequence {
  Nodes nodes;
  End end = End::eof;
  std::size_t else_pos = 0;  // bytes, when end is else_
};

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Reads nodes from pos_ until the closing tag named by `expect`, an {{#altfel}}, or the end of
  // the text. Each block calls this again for its content, and since pos_ is shared, the outer
  // call goes on right after the last tag the inner one consumed. `expect` is empty at the top
  // level, where no tag can end the sequence.
  Sequence sequence(std::optional<std::string_view> expect) {
    Sequence seq;
    // Neighbouring literal pieces, faulty tags among them, gather here and become one text node.
    // It has to be flushed before another kind of node is added, or the text would land after it.
    std::string pending;
    auto flush = [&] {
      if (!pending.empty()) {
        Node n;
        n.text = std::move(pending);
        seq.nodes.push_back(std::move(n));
        pending.clear();
      }
    };
    for (;;) {
      const std::size_t open = text_.find("{{", pos_);
      if (open == std::string_view::npos) {
        pending += text_.substr(pos_);
        pos_ = text_.size();
        break;
      }
      pending += text_.substr(pos_, open - pos_);
      const std::size_t close = text_.find("}}", open + 2);
      if (close == std::string_view::npos) {
        // A "{{" with no "}}" after it makes the whole rest literal and raises no issue.
        pending += text_.substr(open);
        pos_ = text_.size();
        break;
      }
      const std::string_view tag = text_.substr(open, close + 2 - open);
      const std::string_view inner = util::trim(text_.substr(open + 2, close - open - 2));
      // Moved past the tag before the branches below, because a nested sequence starts reading at
      // pos_.
      pos_ = close + 2;

      if (!inner.empty() && inner.front() == '/') {
        const std::string name = lower(util::trim(inner.substr(1)));
        // Only the innermost open block can be closed. Inside an interval, {{/redirectionat}} is
        // reported, kept as text, and the interval stays open.
        if (expect && name == *expect) {
          flush();
          seq.end = End::closed;
          return seq;
        }
        issue(i18n::tr(kTemplateStrayClose, tag), open);
        pending += tag;
        continue;
      }

      if (!inner.empty() && inner.front() == '#') {
        const std::string_view rest = util::trim(inner.substr(1));
        const std::size_t ws = first_white_space(rest);
        const std::string name = lower(rest.substr(0, ws));
        // For "#interval 09:00-17:00 lu-vi" the white space is at byte 8 of `rest`, so the name is
        // "interval" and the arguments are the remainder; interval_spec_parse trims the leading
        // space.
        const std::string_view args = ws == std::string_view::npos ? std::string_view() : rest.substr(ws);
        if (name == "altfel") {
          if (!expect) {
            issue(i18n::tr(kTemplateStrayElse, "{{#altfel}}", "{{#interval}}"), open);
            pending += tag;
            continue;
          }
          flush();
          seq.end = End::else_;
          seq.else_pos = open;
          return seq;
        }
        if (name == "interval" || name == "redirectionat") {
          Node block;
          block.kind = Node::Kind::block;
          bool valid = true;
          if (name == "redirectionat") {
            block.forwarded = true;
          } else {
            auto spec = interval_spec_parse(args);
            if (auto* message = std::get_if<std::string>(&spec)) {
              issue(std::move(*message), open);
              valid = false;
            } else {
              block.interval = std::move(std::get<IntervalSpec>(spec));
            }
          }
          // The view points at the local `name`, which outlives both nested calls.
          Sequence shown = sequence(std::string_view(name));
          End last = shown.end;
          Sequence other;
          if (shown.end == End::else_) {
            other = sequence(std::string_view(name));
            last = other.end;
            // A second {{#altfel}} ends the block at that point. `last` is then else_, so the
            // unclosed issue below isn't added on top of this one.
            if (other.end == End::else_) issue(i18n::tr(kTemplateSecondElse, "{{#altfel}}"), other.else_pos);
          }
          if (last == End::eof) issue(i18n::tr(kTemplateUnclosedBlock, "{{#" + name + "}}", "{{/" + name + "}}"), open);
          flush();
          // With an unreadable window there is no condition to test, so the first part joins the
          // surrounding nodes and the {{#altfel}} part is dropped: "{{#interval
          // abc}}A{{#altfel}}B{{/interval}}" gives "A".
          if (!valid) {
            for (auto& n : shown.nodes) seq.nodes.push_back(std::move(n));
          } else {
            block.shown = std::move(shown.nodes);
            block.other = std::move(other.nodes);
            seq.nodes.push_back(std::move(block));
          }
          continue;
        }
        // Only the opening tag is treated as text; the content is parsed as usual in this same
        // sequence. "{{#foo}}x{{/foo}}" therefore raises two issues, the second for a closing tag
        // that matches nothing.
        issue(i18n::tr(kTemplateUnknownBlock, name), open);
        pending += tag;
        continue;
      }

      Node var;
      var.kind = Node::Kind::variable;
      var.text = std::string(tag);
      var.variable = template_variable_alias(lower(inner));
      if (!var.variable) issue(i18n::tr(kTemplateUnknownVariable, tag), open);
      flush();
      seq.nodes.push_back(std::move(var));
    }
    flush();
    seq.end = End::eof;
    return seq;
  }

  // Call after sequence(). The issues come in the order they were found, not by position: an
  // unclosed block is reported after the faults inside it.
  std::vector<TemplateIssue> take_issues() { return std::move(issues_); }

 private:
  // The issue at a byte position, counted in characters.
  void issue(std::string message, std::size_t byte_pos) {
    issues_.push_back(TemplateIssue{static_cast<std::uint32_t>(util::utf8_length(text_.substr(0, byte_pos))),
                                    std::move(message)});
  }

  // A view, so the template must outlive the parser.
  std::string_view text_;
  // Byte offset of the first unread character, shared by all nesting levels.
  std::size_t pos_ = 0;
  std::vector<TemplateIssue> issues_;
};

// Worked out once per render, so the blocks of one text are all judged at the same minute.
struct RenderClock {
  unsigned weekday;
  std::uint32_t minute;
};

void render_nodes(const Nodes& nodes, const PromptVars& vars, const RenderClock& clock, std::string& out) {
  for (const Node& n : nodes) {
    switch (n.kind) {
      case Node::Kind::text:
        out += n.text;
        break;
      case Node::Kind::variable:
        // The value is appended as it is and not parsed again, so braces inside an agent name stay
        // plain text.
        out += n.variable ? prompt_variable_value(*n.variable, vars) : n.text;
        break;
      case Node::Kind::block: {
        const bool holds =
            n.forwarded ? call_was_forwarded(vars) : interval_contains(n.interval, clock.weekday, clock.minute);
        // Only the chosen side is walked. Without an {{#altfel}} the other list is empty and the
        // block leaves nothing.
        render_nodes(holds ? n.shown : n.other, vars, clock, out);
        break;
      }
    }
  }
}

// A run of blank lines keeps its first line; the line feeds at the end
// follow the template's own ending.
std::string tidy_lines(std::string_view rendered, bool template_ends_with_lf) {
  std::string out;
  out.reserve(rendered.size());
  bool previous_blank = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = rendered.find('\n', start);
    const std::string_view line = rendered.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    const bool is_blank = util::trim(line).empty();
    // "a", three blank lines and "b" come out as "a", one blank line and "b". Lines holding only
    // white space count as blank.
    if (!(is_blank && previous_blank)) {
      out += line;
      out += '\n';
    }
    previous_blank = is_blank;
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  // Each kept line got a line feed, one more than the text had. The first line is always kept, so
  // `out` can't be empty here.
  out.pop_back();
  if (!template_ends_with_lf)
    while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

// Hours end at the first white space and the rest is days, so "08:00 - 18:00" is malformed: its
// hours part is just "08:00".
std::variant<IntervalSpec, std::string> interval_spec_parse(std::string_view args) {
  args = util::trim(args);
  const std::size_t ws = first_white_space(args);
  const std::string_view hours = args.substr(0, ws);
  std::optional<std::string_view> days;
  if (ws != std::string_view::npos) days = util::trim(args.substr(ws));

  const std::size_t dash = hours.find('-');
  if (dash == std::string_view::npos) return i18n::tr(kTemplateIntervalMalformed, hours);
  const std::string_view start_side = hours.substr(0, dash);
  const std::string_view end_side = hours.substr(dash + 1);
  auto start = clock_time_parse(start_side);
  if (!start) return util::time_invalid_text(start_side, "08:00");
  auto end = clock_time_parse(end_side);
  if (!end) return util::time_invalid_text(end_side, "18:00");

  IntervalSpec spec;
  // 24:00 reads as 1440 and wraps to 0. "18:00-24:00" becomes 1080 to 0, a window running up to
  // midnight, and "00:00-24:00" becomes 0 to 0, the whole day.
  spec.start = *start % 1440;
  spec.end = *end % 1440;
  if (days) {
    const std::string_view all = *days;
    std::size_t from = 0;
    // The last piece sets `from` to one past the size, which ends the loop.
    while (from <= all.size()) {
      std::size_t comma = all.find(',', from);
      if (comma == std::string_view::npos) comma = all.size();
      const std::string_view piece = util::trim(all.substr(from, comma - from));
      from = comma + 1;
      if (piece.empty()) continue;
      const std::size_t d = piece.find('-');
      if (d == std::string_view::npos) {
        auto day = util::weekday_parse(piece);
        if (!day) return i18n::tr(kTemplateDaysInvalid, all);
        spec.days.push_back(*day);
        continue;
      }
      auto first = util::weekday_parse(piece.substr(0, d));
      auto last = util::weekday_parse(piece.substr(d + 1));
      if (!first || !last) return i18n::tr(kTemplateDaysInvalid, all);
      // Wraps past Sunday: 5 to 1 gives 5, 6, 0, 1. Testing after the push includes both ends and
      // lets a range from a day to itself give one day.
      for (unsigned day = *first;; day = (day + 1) % 7) {
        spec.days.push_back(day);
        if (day == *last) break;
      }
    }
    // Sorting and dropping repeats makes windows with the same days compare equal however they
    // were written.
    std::sort(spec.days.begin(), spec.days.end());
    spec.days.erase(std::unique(spec.days.begin(), spec.days.end()), spec.days.end());
  }
  return spec;
}

bool interval_contains(const IntervalSpec& spec, unsigned weekday, std::uint32_t minute) {
  auto day_matches = [&](unsigned d) {
    return spec.days.empty() || std::find(spec.days.begin(), spec.days.end(), d) != spec.days.end();
  };
  // Has to come before the midnight case, which would check the early minutes against the day
  // before.
  if (spec.start == spec.end) return day_matches(weekday);
  if (spec.start < spec.end) return spec.start <= minute && minute < spec.end && day_matches(weekday);
  if (minute >= spec.start && day_matches(weekday)) return true;
  // After midnight the window belongs to the day it opened on. For 22:00-06:00 on day 4, day 5 at
  // 05:00 holds because (5 + 6) % 7 is 4, while day 4 at 05:00 looks at day 3 and doesn't.
  return minute < spec.end && day_matches((weekday + 6) % 7);
}

std::string template_render(std::string_view text, const PromptVars& vars) {
  // Returned before the line tidying too, so runs of blank lines survive in a text without tags.
  if (text.find("{{") == std::string_view::npos) return std::string(text);
  Parser parser(text);
  const Sequence top = parser.sequence(std::nullopt);
  const RenderClock clock{vars.now.weekday % 7, vars.now.hour * 60 + vars.now.minute};
  std::string rendered;
  rendered.reserve(text.size() + 64);
  render_nodes(top.nodes, vars, clock, rendered);
  return tidy_lines(rendered, !text.empty() && text.back() == '\n');
}

// Needs no call values, since issues arise while parsing; the tree itself is thrown away.
std::vector<TemplateIssue> template_issues(std::string_view text) {
  if (text.find("{{") == std::string_view::npos) return {};
  Parser parser(text);
  parser.sequence(std::nullopt);
  return parser.take_issues();
}

}  // namespace corvane::engine
