#pragma once
// One further language of a multilingual agent: its own voice and
// transcription stages, messages, filler phrases and optional instructions.
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/enums.hpp"
#include "models/stage.hpp"

namespace corvane {

struct LanguageProfile {
  AgentLanguage language = AgentLanguage::ro_RO;
  StageConfig tts;
  StageConfig stt;
  std::string first_message;
  std::string goodbye_message;
  std::vector<std::string> filler_phrases;
  std::vector<std::string> tool_filler_phrases;
  std::string prompt;  // empty: no instructions of its own
  friend bool operator==(const LanguageProfile&, const LanguageProfile&) = default;
};
CORVANE_JSON_RECORD(LanguageProfile);

}  // namespace corvane
