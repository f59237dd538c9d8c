/*
 * Compares message text with a fixed table of language instructions and hands back the note paired
 * with the match.
 */
#include "engine/session/call_marker.hpp"

#include <string_view>

namespace corvane {

std::string call_started_marker(const std::vector<ChatMessage>& messages) {
  struct Rule {
    std::string_view instruction;
    std::string_view marker;
  };
  static constexpr Rule kRules[] = {
      {"Speak in English.\n", "(the call has started)"},
      {"Parla in italiano.\n", "(la chiamata è iniziata)"},
      {"Habla en español de España y trata a quien llama de usted.\n", "(la llamada ha comenzado)"},
  };
  // Rules form the outer loop, so table order beats message order: with Italian in the first
  // system message and English in the second, the English note is returned.
  for (const Rule& rule : kRules) {
    for (const ChatMessage& m : messages) {
      if (m.role == ChatRole::system && m.content.find(rule.instruction) != std::string::npos) {
        return std::string(rule.marker);
      }
    }
  }
  return "(apelul a început)";
}

}  // namespace corvane
