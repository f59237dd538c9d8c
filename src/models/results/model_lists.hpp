#pragma once
// Model and voice list entries of the provider commands, the list helpers
// that build them, and the step that merges a provider's catalogue entry
// with the provider's own model listing.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/text.hpp"
#include "json/record.hpp"
#include "models/agent/language_profile.hpp"

namespace corvane {

extern const i18n::Text kVoiceLanguageDescription;
extern const i18n::Text kReasoningDescription;

enum class ModelSource { api, static_, custom };
CORVANE_JSON_ENUM(ModelSource, "api", "static", "custom")

// One model of a stage as the interface lists it.
struct ModelInfo {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  ModelSource source = ModelSource::api;
  bool operator==(const ModelInfo&) const = default;
};
CORVANE_JSON_RECORD(ModelInfo);
using ModelItem = ModelInfo;

// One voice of a text-to-speech provider.
struct VoiceInfo {
  std::string id;
  std::string name;
  std::optional<std::string> language;
  std::optional<std::string> gender;
  std::optional<std::string> preview_url;
  bool operator==(const VoiceInfo&) const = default;
};
CORVANE_JSON_RECORD(VoiceInfo);
using VoiceItem = VoiceInfo;

// Writers that append the compact entry to the answer being written.
void model_info_write(std::string& out, const ModelInfo& model);
void voice_info_write(std::string& out, const VoiceInfo& voice);

// First character upper-cased (full mapping), the rest unchanged.
std::string capitalize_first(std::string_view text);

// Model filters.
std::vector<std::string> transcription_models(const std::vector<std::string>& ids);
std::vector<std::string> openai_compatible_models(std::string_view provider, const std::vector<std::string>& ids,
                                                  const std::function<bool(std::string_view)>& is_chat_model);
std::vector<std::string> ollama_chat_models(const std::vector<std::string>& names,
                                            const std::function<bool(std::string_view)>& is_embedding_model);

// Entries built from identifiers.
std::vector<VoiceInfo> voices_from_dashed_ids(const std::vector<std::string>& ids);
std::vector<VoiceInfo> voices_from_ids(const std::vector<std::string>& ids);
std::vector<VoiceInfo> sarvam_voices(const std::vector<std::string>& ids);

struct PiperVoiceEntry {
  std::string id;
  std::string label;     // the catalogue label
  std::string language;  // language text
};
std::vector<VoiceInfo> piper_voice_items(const std::vector<PiperVoiceEntry>& voices);
std::vector<ModelInfo> piper_model_items(const std::vector<PiperVoiceEntry>& voices);

// Entries built from other entries.
std::vector<VoiceInfo> voices_with_language(std::vector<VoiceInfo> voices, std::string_view language_code);
// `lang` is the interface language byte (0 ro, 1 en, 2 it, 3 es).
std::vector<ModelInfo> voices_as_models(const std::vector<VoiceInfo>& voices, std::uint8_t lang);

struct ChatGptModel {
  std::string id;
  std::string name;
  std::vector<std::string> reasoning_levels;  // as the account lists them
};
// The wire name of the least reasoning effort the model accepts, walking
// none, minimal, low, medium, high, xhigh (exact, case-sensitive names;
// others ignored); none when it lists none of them.
std::optional<std::string_view> reasoning_effort_lowest(const ChatGptModel& model);

std::vector<ModelInfo> chatgpt_model_items(const std::vector<ChatGptModel>& models, std::uint8_t lang);

// For each language profile, in order: the provider of its speech-to-text
// stage, then of its text-to-speech stage (none where the stage names no
// provider).
std::vector<std::optional<std::string>> profile_providers(const std::vector<LanguageProfile>& profiles);

// The merge step for one catalogue entry.
struct ModelMergeContext {
  const std::vector<ModelInfo>& listed;  // the provider's listing, in its order
  bool keep_unlisted = false;            // catalogue entries the provider doesn't list stay
};
std::optional<ModelInfo> model_entry_merge(const ModelMergeContext& ctx, const ModelInfo& entry);

// The whole list: merged catalogue entries in catalogue order, then the
// listed models not yet present, in the provider's order.
std::vector<ModelInfo> model_list_merge(const std::vector<ModelInfo>& catalogue, const std::vector<ModelInfo>& listed,
                                        bool keep_unlisted);

}  // namespace corvane
