/*
 * Builds the Romanian user message as one string, section by section, in a fixed order: call data,
 * optional memory, transcript, optional earlier tools. The tags and labels are literals written
 * straight to the output, while text from the call goes through the same bracket replacement,
 * which is what keeps the two apart. It works only on its arguments and keeps no state between
 * calls.
 */
#include "engine/after_call/prompt.hpp"

#include <fmt/format.h>

namespace corvane::engine {

namespace {

// Appends `text` with < and > written as ‹ and ›, copying the runs between
// them whole.
void append_neutralised(std::string& out, std::string_view text) {
  std::size_t from = 0;
  // For "a<b" the first round copies "a", writes ‹ and sets `from` to 2; the next search finds
  // nothing and the loop ends with "b" still to copy.
  for (std::size_t at; (at = text.find_first_of("<>", from)) != std::string_view::npos; from = at + 1) {
    out.append(text, from, at - from);
    out += text[at] == '<' ? "‹" : "›";
  }
  // Copies what follows the last bracket, or the whole text when there was none. `from` is at most
  // text.size(), so a text ending in a bracket appends an empty tail.
  out.append(text, from, std::string_view::npos);
}

}  // namespace

std::string after_call_neutralise(std::string_view text) {
  std::string out;
  // Each replacement takes three bytes in UTF-8 instead of one, so 8 spare bytes cover four
  // brackets; with more the string simply grows.
  out.reserve(text.size() + 8);
  append_neutralised(out, text);
  return out;
}

std::string render_after_call_memory_block(const AfterCallFacts& call, const std::optional<std::string>& summary,
                                           const std::vector<std::string>& lines,
                                           const std::vector<std::string>& previous_tools) {
  // Only an estimate to avoid regrowth. The 8 extra bytes per line hold its newline and up to
  // three replaced brackets (1 + 3 * 2 = 7).
  std::size_t size = 512 + (call.memory ? call.memory->size() : 0) + (summary ? summary->size() : 0);
  for (const std::string& l : lines) size += l.size() + 8;
  for (const std::string& l : previous_tools) size += l.size() + 8;
  std::string out;
  out.reserve(size);
  // "label: value\n" with the value neutralised.
  auto field = [&out](std::string_view label, std::string_view value) {
    out += label;
    append_neutralised(out, value);
    out += '\n';
  };
  out += "<date_apel>\n";
  field("id: ", call.id);
  // The two numbers always get a line, with a placeholder when absent; the optional fields below
  // are left out entirely.
  field("numărul apelantului: ", call.from_number ? std::string_view(*call.from_number) : "necunoscut");
  field("numărul apelat: ", call.to_number ? std::string_view(*call.to_number) : "necunoscut");
  if (call.forwarded_from) field("redirecționat de la: ", *call.forwarded_from);
  if (call.duration_s) out += fmt::format("durata: {} s\n", *call.duration_s);
  if (call.end_reason) field("motivul închiderii: ", *call.end_reason);
  if (call.outcome) field("verdictul apelului: ", *call.outcome);
  out += "</date_apel>\n";
  if (call.memory) {
    out += "<memorie>\nApelurile anterioare ale aceluiași număr:\n";
    append_neutralised(out, *call.memory);
    out += "\n</memorie>\n";
  }
  out += "<transcriere>\n";
  if (summary) {
    out += "[Rezumatul primei părți a apelului, prea lungă pentru a fi inclusă întreagă]\n";
    append_neutralised(out, *summary);
    out += "\n[Continuarea, întreagă:]\n";
  }
  if (lines.empty()) out += "(fără replici)\n";
  for (const std::string& line : lines) {
    append_neutralised(out, line);
    out += '\n';
  }
  // No newline here: the next section, when there is one, begins with its own.
  out += "</transcriere>";
  if (!previous_tools.empty()) {
    out += "\n<rulari_anterioare>\nInstrumente apelate deja pentru acest apel, la rulări anterioare:\n";
    for (const std::string& line : previous_tools) {
      append_neutralised(out, line);
      out += '\n';
    }
    out += "</rulari_anterioare>";
  }
  return out;
}

}  // namespace corvane::engine
