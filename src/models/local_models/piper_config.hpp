#pragma once
// A Piper voice's configuration, the `voice.onnx.json` published beside its
// network: read only, never written.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "base/result.hpp"

namespace corvane::local_models {

struct PiperAudio {
  std::uint32_t sample_rate = 0;
  bool operator==(const PiperAudio&) const = default;
};
CORVANE_JSON_RECORD(PiperAudio);

struct PiperEspeak {
  std::string voice;
  bool operator==(const PiperEspeak&) const = default;
};
CORVANE_JSON_RECORD(PiperEspeak);

struct PiperLanguage {
  std::string code;
  std::string name_english;
  bool operator==(const PiperLanguage&) const = default;
};
CORVANE_JSON_RECORD(PiperLanguage);

struct PiperInference {
  std::optional<float> noise_scale;
  std::optional<float> length_scale;
  std::optional<float> noise_w;
  bool operator==(const PiperInference&) const = default;
};
CORVANE_JSON_RECORD(PiperInference);

struct PiperConfig {
  PiperAudio audio;
  std::optional<PiperEspeak> espeak;
  std::optional<PiperLanguage> language;
  std::uint32_t num_speakers = 1;
  std::map<std::string, std::vector<std::int64_t>> phoneme_id_map;
  std::optional<PiperInference> inference;
  std::optional<std::string> phoneme_type;
  bool operator==(const PiperConfig&) const = default;
};
CORVANE_JSON_RECORD(PiperConfig);

// The configuration from its text: `invalid_input` when it is no valid
// record ("configuration invalid" with the reader's description), when it
// names no espeak voice, or when it uses another phoneme system.
Result<PiperConfig> piper_voice_config_read(std::string_view text);
// The same from the file; a read failure is the file-access error.
Result<PiperConfig> piper_voice_config_parse(const std::filesystem::path& path);

}  // namespace corvane::local_models
