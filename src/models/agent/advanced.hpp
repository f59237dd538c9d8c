#pragma once
// How an agent behaves once a call is connected (the `advanced` member of an
// agent) with its nested records: speech-recognition hints, caller memory and
// conversation tuning. Readers take every absent key from the default record;
// nothing is clamped or trimmed here (the agent check does that on save).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/agent/tool_def.hpp"
#include "models/enums.hpp"

namespace corvane {

struct SttTerm {
  std::string text;
  std::optional<float> boost;  // none: the recogniser's neutral weight
  friend bool operator==(const SttTerm&, const SttTerm&) = default;
};
CORVANE_JSON_RECORD(SttTerm);

struct SttTuning {
  std::vector<SttTerm> vocabulary;
  bool denoise = false;
  friend bool operator==(const SttTuning&, const SttTuning&) = default;
};
CORVANE_JSON_RECORD(SttTuning);

struct CallerMemory {
  bool enabled = true;
  std::uint32_t window_hours = 24;
  MemoryScope scope = MemoryScope::agent;
  std::uint32_t max_calls = 5;
  friend bool operator==(const CallerMemory&, const CallerMemory&) = default;
};
CORVANE_JSON_RECORD(CallerMemory);

// The built-in filler lists of each interface language (0 ro, 1 en, 2 it,
// 3 es; anything else reads as Romanian).
std::vector<std::string> builtin_reply_fillers(std::uint8_t lang);
std::vector<std::string> builtin_tool_fillers(std::uint8_t lang);
// The built-in Romanian filler lists: what a record without its own lists holds.
std::vector<std::string> default_reply_fillers();
std::vector<std::string> default_tool_fillers();

struct ConversationTuning {
  GreetingBarge greeting_barge = GreetingBarge::always;
  bool fillers_for_tools = true;
  bool fillers_for_replies = true;
  std::uint32_t filler_after_ms = 2000;
  std::vector<std::string> filler_phrases = default_reply_fillers();
  std::vector<std::string> tool_filler_phrases = default_tool_fillers();
  bool typing_sound = true;
  DictationPatience dictation_patience = DictationPatience::normal;
  ToolPreamble search_preamble{PreambleMode::flexible, {}};
  ToolPreamble places_preamble{PreambleMode::silent, {}};
  friend bool operator==(const ConversationTuning&, const ConversationTuning&) = default;
};
CORVANE_JSON_RECORD(ConversationTuning);

struct AgentAdvanced {
  float vad_sensitivity = 0.6f;
  bool vad_custom = false;
  std::uint32_t max_duration_s = 3600;
  std::uint32_t silence_timeout_s = 300;
  std::string goodbye_message;
  bool interruptible = true;
  bool caller_speaks_first = false;
  bool agent_can_hangup = true;
  bool transfer_enabled = false;
  std::optional<std::string> transfer_number;
  bool voicemail_detection = false;
  bool dtmf_enabled = false;
  bool response_delay = false;  // a switch: the waiting times belong to the engine
  bool inactivity_prompt = true;
  bool noise_reduction = false;
  SttTuning stt_tuning;
  std::optional<std::string> ambient_sound;
  std::optional<OpeningMode> opening;
  std::string greeting_morning_until = "10:00";
  std::string greeting_day_until = "18:00";
  CallerMemory caller_memory;
  bool place_lookup = false;
  std::uint32_t inactivity_after_s = 10;
  float llm_temperature = 0.0f;
  ConversationTuning conversation;
  std::string hangup_when;
  std::vector<std::string> closing_phrases;
  float tts_speed = 1.0f;
  friend bool operator==(const AgentAdvanced&, const AgentAdvanced&) = default;
};
CORVANE_JSON_RECORD(AgentAdvanced);

}  // namespace corvane
