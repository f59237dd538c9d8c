#pragma once
// The process-wide provider hub: the shared provider HTTP client, the
// ChatGPT account state, the base-address overrides, and the factories that
// other subsystems register at run time (the local engines), one map per
// stage. Created with the application state; every call and command makes
// its ProviderContext from it.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "models/enums.hpp"
#include "providers/provider.hpp"

namespace corvane {

class ProvidersContext;

// A registered factory: makes the provider object of its interface for one
// stage choice, or answers an error.
using SttFactory = std::function<Result<std::shared_ptr<SpeechToText>>(const ProviderContext&, const StageConfig&)>;
using TtsFactory = std::function<Result<std::shared_ptr<TextToSpeech>>(const ProviderContext&, const StageConfig&)>;
using LlmFactory = std::function<Result<std::shared_ptr<LanguageModel>>(const ProviderContext&, const StageConfig&)>;

class ProviderHub {
 public:
  ProviderHub(ProviderHttp http, BaseOverrides base_overrides);

  const ProviderHttp& http() const { return http_; }
  const std::shared_ptr<ChatGptAccount>& account() const { return account_; }
  // A copy of the overrides (provider id or `chatgpt_auth` -> base address).
  BaseOverrides base_overrides() const;

  // Registration replaces an earlier factory of the same id.
  void register_stt(std::string id, SttFactory factory);
  void register_tts(std::string id, TtsFactory factory);
  void register_llm(std::string id, LlmFactory factory);
  // A copy of the factory registered under exactly this id, if any.
  std::optional<SttFactory> stt_factory(std::string_view id) const;
  std::optional<TtsFactory> tts_factory(std::string_view id) const;
  std::optional<LlmFactory> llm_factory(std::string_view id) const;
  // Whether a factory is registered for the stage under exactly this id.
  bool has_factory(PipelineStage stage, std::string_view id) const;

 private:
  template <class F>
  struct Map {
    mutable std::shared_mutex mu;
    std::map<std::string, F, std::less<>> entries;
  };
  template <class F>
  static std::optional<F> find(const Map<F>& map, std::string_view id);
  template <class F>
  static void insert(Map<F>& map, std::string id, F factory);

  ProviderHttp http_;
  std::shared_ptr<ChatGptAccount> account_;
  Map<SttFactory> stt_;
  Map<TtsFactory> tts_;
  Map<LlmFactory> llm_;
  mutable std::shared_mutex overrides_mu_;
  BaseOverrides overrides_;
};

// The program's hub: the one shared provider HTTP client and the overrides
// read from CORVANE_PROVIDER_BASES.
std::shared_ptr<ProviderHub> provider_hub_new();

void provider_hub_register_stt(ProviderHub& hub, std::string id, SttFactory factory);
void provider_hub_register_tts(ProviderHub& hub, std::string id, TtsFactory factory);
void provider_hub_register_llm(ProviderHub& hub, std::string id, LlmFactory factory);

// The one constructor of a ProviderContext: the vault, the local LLM server
// address, the hub's HTTP client and account, a copy of the hub's overrides,
// speed 1.0.
ProviderContext provider_context_build(const ProviderHub& hub, SecretVault vault, std::string local_llm_endpoint);
// The same from the providers' context and its current settings.
ProviderContext provider_context_build(const ProvidersContext& ctx);

// Whether a provider can be built for the stage at all: a factory registered
// under the id, or one of the stage's built-in cloud providers (exact id).
bool stage_provider_known(const ProviderHub& hub, PipelineStage stage, std::string_view id);
inline bool provider_stage_available(const ProviderHub& hub, PipelineStage stage, std::string_view id) {
  return stage_provider_known(hub, stage, id);
}

}  // namespace corvane
