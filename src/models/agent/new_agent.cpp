/*
 * Fills a new agent from built-in texts chosen by a small language index. The language is turned
 * into that index once, and the greeting, goodbye and both filler lists are then picked with it,
 * so they agree on the language. Index 0 doubles as the fallback throughout.
 */
#include "models/agent/new_agent.hpp"

namespace corvane {

std::string_view builtin_default_greeting(std::uint8_t lang) {
  switch (lang) {
    case 1:
      return "Hello! How can I help you?";
    case 2:
      return "Buongiorno! Come posso aiutarla?";
    case 3:
      return "\u00a1Buenos d\u00edas! \u00bfEn qu\u00e9 puedo ayudarle?";
    default:
      return "Bun\u0103 ziua! Cu ce v\u0103 pot ajuta?";
  }
}

std::string_view builtin_goodbye(std::uint8_t lang) {
  switch (lang) {
    case 1:
      return "Thank you for calling. Have a nice day!";
    case 2:
      return "Grazie per la chiamata. Buona giornata!";
    case 3:
      return "Gracias por su llamada. \u00a1Que tenga un buen d\u00eda!";
    default:
      return "V\u0103 mul\u021bumim pentru apel. O zi bun\u0103!";
  }
}

AgentAdvanced agent_advanced_default() { return AgentAdvanced{}; }

// The switch names every language and has no `default`, so a compiler can warn when an enumerator
// is added without a text index.
std::uint8_t agent_language_text_index(AgentLanguage language) {
  switch (language) {
    case AgentLanguage::en_US:
      return 1;
    case AgentLanguage::it_IT:
      return 2;
    case AgentLanguage::es_ES:
      return 3;
    case AgentLanguage::ro_RO:
    case AgentLanguage::auto_:
      break;
  }
  return 0;
}

AgentInput new_agent_input(std::string name, StageConfig stt, StageConfig llm, StageConfig tts,
                           AgentLanguage language) {
  const std::uint8_t index = agent_language_text_index(language);
  AgentInput agent;
  agent.name = std::move(name);
  agent.status = AgentStatus::active;
  agent.color = AgentColor::blue;
  agent.first_message = std::string(builtin_default_greeting(index));
  agent.language = language;
  agent.stt = std::move(stt);
  agent.llm = std::move(llm);
  agent.tts = std::move(tts);
  // Replaces the whole `advanced` record, so it has to come before the lines that set single
  // members of it; placed later it would wipe them.
  agent.advanced = agent_advanced_default();
  agent.advanced.goodbye_message = std::string(builtin_goodbye(index));
  agent.advanced.conversation.filler_phrases = builtin_reply_fillers(index);
  agent.advanced.conversation.tool_filler_phrases = builtin_tool_fillers(index);
  // Compares the language itself, not the index: `auto_` shares index 0 with Romanian and gets its
  // texts, yet has place lookup off.
  agent.advanced.place_lookup = language == AgentLanguage::ro_RO;
  agent.advanced.opening = OpeningMode::generated;
  return agent;
}

}  // namespace corvane
