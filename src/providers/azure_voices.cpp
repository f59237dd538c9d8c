/*
 * Derives a voice's model family from the ending of its id and builds the Romanian voice list from
 * a fixed table, without any request or kept state. The table's ids carry the same endings the
 * family check looks for, so a new row's id decides its family.
 */
#include "providers/azure_voices.hpp"

#include <array>

#include "util/text.hpp"

namespace corvane {

std::string azure_voice_model(std::string_view voice_id) {
  // The id is lowered once, so the tails compared below must be written in lower case.
  const std::string lower = util::ascii_lower(voice_id);
  auto ends_with = [&](std::string_view tail) {
    // The length test comes first because the subtraction would wrap for an id shorter than the
    // tail.
    return lower.size() >= tail.size() && std::string_view(lower).substr(lower.size() - tail.size()) == tail;
  };
  // The two tails can't both match one id, so their order is free: "ro-RO-Elena:MAI-Voice-2-Flash"
  // matches here, and "ro-RO-AlinaNeural" matches neither.
  if (ends_with(":mai-voice-2-flash")) return "mai-voice-2-flash";
  if (ends_with(":mai-voice-2")) return "mai-voice-2";
  return "neural";
}

std::vector<VoiceInfo> azure_romanian_voices() {
  struct Row {
    std::string_view id, name, gender;
  };
  static constexpr std::array<Row, 10> kRows = {{
      {"ro-RO-AlinaNeural", "Alina", "female"},
      {"ro-RO-EmilNeural", "Emil", "male"},
      {"ro-RO-Elena:MAI-Voice-2-Flash", "Elena (MAI Flash)", "female"},
      {"ro-RO-Ioana:MAI-Voice-2-Flash", "Ioana (MAI Flash)", "female"},
      {"ro-RO-Andrei:MAI-Voice-2-Flash", "Andrei (MAI Flash)", "male"},
      {"ro-RO-Radu:MAI-Voice-2-Flash", "Radu (MAI Flash)", "male"},
      {"ro-RO-Elena:MAI-Voice-2", "Elena (MAI HD)", "female"},
      {"ro-RO-Ioana:MAI-Voice-2", "Ioana (MAI HD)", "female"},
      {"ro-RO-Andrei:MAI-Voice-2", "Andrei (MAI HD)", "male"},
      {"ro-RO-Radu:MAI-Voice-2", "Radu (MAI HD)", "male"},
  }};
  std::vector<VoiceInfo> out;
  out.reserve(kRows.size());
  for (const auto& r : kRows)
    out.push_back(VoiceInfo{std::string(r.id), std::string(r.name), "ro-RO", std::string(r.gender), std::nullopt});
  return out;
}

}  // namespace corvane
