/*
 * Holds what provider calls share and answers which providers a stage can use. Factories go into
 * one locked map per stage and come out as copies, so they are run outside the lock. Contexts are
 * built from the hub's client, account and overrides. The stage check asks the registered
 * factories first and then fixed lists of built-in ids.
 */
#include "providers/hub.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "providers/base_overrides.hpp"
#include "providers/chatgpt/state.hpp"
#include "providers/context.hpp"
#include "providers/http/client.hpp"

namespace corvane {

// Brings a speed into 0.8 to 1.6: 0.5 gives 0.8 and 3.0 gives 1.6. Zero, negative, infinite and
// NaN values give the neutral 1.0, not an end of the range.
float provider_speed_limit(float speed) {
  // Must come before the clamp, because NaN compares false with both bounds and would not be
  // limited.
  if (!std::isfinite(speed) || speed <= 0.0f) return 1.0f;
  return std::clamp(speed, 0.8f, 1.6f);
}

ProviderHub::ProviderHub(ProviderHttp http, BaseOverrides base_overrides)
    : http_(std::move(http)), account_(std::make_shared<ChatGptAccount>()), overrides_(std::move(base_overrides)) {}

BaseOverrides ProviderHub::base_overrides() const {
  // Held until the returned copy is made, so the caller reads its own overrides without a lock.
  std::shared_lock lock(overrides_mu_);
  return overrides_;
}

template <class F>
std::optional<F> ProviderHub::find(const Map<F>& map, std::string_view id) {
  std::shared_lock lock(map.mu);
  // The map compares with `std::less<>`, so a string_view is looked up without building a string.
  auto it = map.entries.find(id);
  if (it == map.entries.end()) return std::nullopt;
  return it->second;
}

template <class F>
void ProviderHub::insert(Map<F>& map, std::string id, F factory) {
  std::unique_lock lock(map.mu);
  // A plain insert would keep the older factory of the same id. Copies handed out earlier are not
  // affected by the replacement.
  map.entries.insert_or_assign(std::move(id), std::move(factory));
}

void ProviderHub::register_stt(std::string id, SttFactory factory) { insert(stt_, std::move(id), std::move(factory)); }
void ProviderHub::register_tts(std::string id, TtsFactory factory) { insert(tts_, std::move(id), std::move(factory)); }
void ProviderHub::register_llm(std::string id, LlmFactory factory) { insert(llm_, std::move(id), std::move(factory)); }
std::optional<SttFactory> ProviderHub::stt_factory(std::string_view id) const { return find(stt_, id); }
std::optional<TtsFactory> ProviderHub::tts_factory(std::string_view id) const { return find(tts_, id); }
std::optional<LlmFactory> ProviderHub::llm_factory(std::string_view id) const { return find(llm_, id); }

bool ProviderHub::has_factory(PipelineStage stage, std::string_view id) const {
  // Generic because the three maps have different types. No method erases entries, so a true
  // answer stays true, while a false one can be outdated by a registration just after it.
  auto holds = [id](const auto& map) {
    std::shared_lock lock(map.mu);
    return map.entries.find(id) != map.entries.end();
  };
  switch (stage) {
    case PipelineStage::stt: return holds(stt_);
    case PipelineStage::llm: return holds(llm_);
    case PipelineStage::tts: return holds(tts_);
  }
  return false;
}

std::shared_ptr<ProviderHub> provider_hub_new() {
  return std::make_shared<ProviderHub>(provider_http_client_new(), base_overrides_from_environment());
}

void provider_hub_register_stt(ProviderHub& hub, std::string id, SttFactory factory) {
  hub.register_stt(std::move(id), std::move(factory));
}
void provider_hub_register_tts(ProviderHub& hub, std::string id, TtsFactory factory) {
  hub.register_tts(std::move(id), std::move(factory));
}
void provider_hub_register_llm(ProviderHub& hub, std::string id, LlmFactory factory) {
  hub.register_llm(std::move(id), std::move(factory));
}

ProviderContext provider_context_build(const ProviderHub& hub, SecretVault vault, std::string local_llm_endpoint) {
  // Made with the hub's client in place: a default-made context would first
  // make a client of its own (a TLS context that reads every system root
  // certificate) only to drop it.
  return ProviderContext{std::move(vault), std::move(local_llm_endpoint), hub.http(), hub.account(),
                         hub.base_overrides(), 1.0f};
}

// The endpoint is copied into the context as a string, so a context built before a settings change
// keeps the old address.
ProviderContext provider_context_build(const ProvidersContext& ctx) {
  return provider_context_build(*ctx.hub(), ctx.vault(), ctx.settings().local_llm_endpoint);
}

bool stage_provider_known(const ProviderHub& hub, PipelineStage stage, std::string_view id) {
  // Local engines depend on this test: "local_whisper" is in no list below and becomes known for
  // stt once its factory is registered, while "local_openai" is built in for llm.
  if (hub.has_factory(stage, id)) return true;
  // Keep each array size equal to its number of ids: a spare element would be an empty view and
  // make an empty id count as known.
  static constexpr std::array<std::string_view, 7> kStt{"deepgram", "groq", "openai", "gemini",
                                                        "gladia", "soniox", "sarvam"};
  static constexpr std::array<std::string_view, 7> kLlm{"groq", "openai", "gemini", "chatgpt",
                                                        "deepseek", "anthropic", "local_openai"};
  static constexpr std::array<std::string_view, 8> kTts{"rime", "openai", "gemini", "sarvam",
                                                        "deepgram", "cartesia", "elevenlabs", "azure_speech"};
  auto in = [id](const auto& list) { return std::find(list.begin(), list.end(), id) != list.end(); };
  switch (stage) {
    case PipelineStage::stt: return in(kStt);
    case PipelineStage::llm: return in(kLlm);
    case PipelineStage::tts: return in(kTts);
  }
  return false;
}

}  // namespace corvane
