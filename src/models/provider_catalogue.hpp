#pragma once
// Entries of the provider catalogue and of the local model catalogue as the
// provider and local-model commands return them. Written, never read back
// (the readers exist for tests and tools).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/enums.hpp"

namespace corvane {

// Which pipeline stages a provider serves.
struct ProviderCapabilities {
  bool stt = false;
  bool llm = false;
  bool tts = false;
  bool operator==(const ProviderCapabilities&) const = default;
};
CORVANE_JSON_RECORD(ProviderCapabilities);

// The last key test of a provider as the interface reads it: whether it
// passed, how long it took, and its line (the detail of a passed test, the
// error of a failed one) in each interface language (ro, en, it, es).
struct ProviderKeyTestShown {
  bool passed = false;
  std::uint32_t latency_ms = 0;
  std::int64_t at_ms = 0;
  std::vector<std::string> texts;
  // The status with which the provider refused the key (401, 403, 402), when
  // it did: the key then counts as none for the agents' stages.
  std::optional<std::uint32_t> refused;
  bool operator==(const ProviderKeyTestShown&) const = default;
};
CORVANE_JSON_RECORD(ProviderKeyTestShown);

struct ProviderInfo {
  std::string id;
  std::string name;
  std::string description;
  ProviderGroup group = ProviderGroup::llm;
  ProviderCapabilities capabilities;
  bool coming_soon = false;
  bool requires_key = false;
  ProviderAuth auth = ProviderAuth::api_key;
  bool configured = false;
  std::optional<std::string> masked_key;  // null when no key is stored
  std::uint32_t used_by_agents = 0;
  std::optional<std::string> key_url;
  std::optional<std::string> region;
  std::vector<PipelineStage> without_romanian;  // stages with no Romanian
  // The last test of the key stored now (none: not tested since it was
  // stored here). Not written when none.
  std::optional<ProviderKeyTestShown> last_test;
  bool operator==(const ProviderInfo&) const = default;
};
CORVANE_JSON_RECORD(ProviderInfo);

struct LocalModel {
  std::string id;
  LocalModelKind kind = LocalModelKind::stt;
  std::string name;
  std::string description;
  std::uint64_t size_bytes = 0;
  std::string ro_quality;
  std::string speed;
  bool recommended = false;
  LocalModelStatus status = LocalModelStatus::remote;
  std::optional<float> progress;  // written as null when not finite
  std::optional<std::string> path;
  bool coming_soon = false;
  std::optional<std::string> error;
  bool operator==(const LocalModel&) const = default;
};
CORVANE_JSON_RECORD(LocalModel);

}  // namespace corvane
