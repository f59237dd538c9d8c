#pragma once
// What a call used of each paid service, and its price from the user's price
// table. The call teardown prices the finished call with it; after-call runs
// price their own model rounds the same way.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/agent/knowledge_price.hpp"

namespace corvane {

// The engine that did the work: provider id, model, optional voice or
// variant, and whether it ran on this machine (free).
struct UsageEngine {
  std::string provider;
  std::string model;
  std::optional<std::string> variant;
  bool local = false;
  friend bool operator==(const UsageEngine&, const UsageEngine&) = default;
};

struct SttUse {
  UsageEngine engine;
  std::uint64_t audio_ms = 0;
  friend bool operator==(const SttUse&, const SttUse&) = default;
};

struct LlmUse {
  UsageEngine engine;
  // None when the provider did not report them.
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  friend bool operator==(const LlmUse&, const LlmUse&) = default;
};

struct TtsUse {
  UsageEngine engine;
  std::uint64_t chars = 0;
  std::uint64_t audio_ms = 0;
  friend bool operator==(const TtsUse&, const TtsUse&) = default;
};

struct CallUsage {
  std::vector<SttUse> stt;
  std::vector<LlmUse> llm;
  std::vector<TtsUse> tts;
};

// The provider id of the ChatGPT account sign-in, whose model use is paid by
// the subscription and never priced.
inline constexpr std::string_view kChatgptProviderId = "chatgpt";

// The cost in US dollars rounded to 6 decimals, or none when a needed price
// is missing or a model round has no token counts. Local engines are free;
// transcription costs its audio minutes; a model round its input and output
// tokens (both prices needed); speech its characters, or its audio minutes
// when the voice has no per-character price.
std::optional<double> call_cost_compute(const CallUsage& usage, const std::vector<PriceRate>& pricing);

}  // namespace corvane
