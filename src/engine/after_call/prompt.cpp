#include "engine/after_call/prompt.hpp"

#include <fmt/format.h>

namespace corvane::engine {

std::string after_call_neutralise(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '<') out += "‹";
    else if (c == '>') out += "›";
    else out += c;
  }
  return out;
}

std::string render_after_call_memory_block(const AfterCallFacts& call, const std::optional<std::string>& summary,
                                           const std::vector<std::string>& lines,
                                           const std::vector<std::string>& previous_tools) {
  auto number = [](const std::optional<std::string>& n) { return n ? after_call_neutralise(*n) : "necunoscut"; };
  std::string out = "<date_apel>\n";
  out += fmt::format("id: {}\n", after_call_neutralise(call.id));
  out += fmt::format("numărul apelantului: {}\n", number(call.from_number));
  out += fmt::format("numărul apelat: {}\n", number(call.to_number));
  if (call.forwarded_from) out += fmt::format("redirecționat de la: {}\n", after_call_neutralise(*call.forwarded_from));
  if (call.duration_s) out += fmt::format("durata: {} s\n", *call.duration_s);
  if (call.end_reason) out += fmt::format("motivul închiderii: {}\n", after_call_neutralise(*call.end_reason));
  if (call.outcome) out += fmt::format("verdictul apelului: {}\n", after_call_neutralise(*call.outcome));
  out += "</date_apel>\n";
  if (call.memory) {
    out += "<memorie>\nApelurile anterioare ale aceluiași număr:\n";
    out += after_call_neutralise(*call.memory);
    out += "\n</memorie>\n";
  }
  out += "<transcriere>\n";
  if (summary) {
    out += "[Rezumatul primei părți a apelului, prea lungă pentru a fi inclusă întreagă]\n";
    out += after_call_neutralise(*summary);
    out += "\n[Continuarea, întreagă:]\n";
  }
  if (lines.empty()) {
    out += "(fără replici)\n";
  } else {
    for (const std::string& line : lines) {
      out += after_call_neutralise(line);
      out += '\n';
    }
  }
  out += "</transcriere>";
  if (!previous_tools.empty()) {
    out += "\n<rulari_anterioare>\nInstrumente apelate deja pentru acest apel, la rulări anterioare:\n";
    for (const std::string& line : previous_tools) {
      out += after_call_neutralise(line);
      out += '\n';
    }
    out += "</rulari_anterioare>";
  }
  return out;
}

}  // namespace corvane::engine
