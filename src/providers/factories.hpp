#pragma once
// The factories that turn a stage choice into a provider object:
// `stt_provider_build`, `tts_provider_build` and `llm_provider_build`.
//
// Each first checks the provider against the catalogue for the stage, then
// asks the hub for a factory registered at run time under the id (the local
// engines), and last builds the built-in object of a cloud provider: it
// looks up the provider's endpoint (base address and key; a missing key is
// the answer) and hands it to the object maker that the provider's client
// registered for the stage. A build reads the key once and sends no request.
//
// A client joins the table with one registration in its own source file:
//   static const SttObjectRegistration kReg{"deepgram",
//       [](const ProviderEndpoint& ep, const ProviderContext& ctx) -> Result<std::shared_ptr<SpeechToText>> {
//         return std::make_shared<DeepgramClient>(ep);
//       }};
// The first parameter names the endpoint record the provider is given (see
// the table in factories.cpp); an accepted id without a registered maker
// answers `provider_stage_unavailable`.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/result.hpp"
#include "models/enums.hpp"
#include "providers/mod.hpp"
#include "providers/provider.hpp"

namespace corvane {

class ProviderHub;

// Base address, key, the shared HTTP client and the context's speaking
// speed (read only by the synthesis objects that take a speed).
struct ProviderEndpoint {
  std::string base;
  std::string key;
  ProviderHttp http;
  float speed = 1.0f;
};

// Rime's three addresses: Coda synthesis, Mist synthesis, voice catalogue.
struct RimeEndpoint {
  std::string coda_base;
  std::string mist_base;
  std::string voices_base;
  std::string key;
  ProviderHttp http;
  float speed = 1.0f;
};

struct AzureSpeechEndpoint {
  std::string base;
  std::string region;  // validated, lower case
  std::string key;
  ProviderHttp http;
  float speed = 1.0f;
};

// The ChatGPT account: the context's sign-in state and HTTP client.
struct ChatGptEndpoint {
  std::shared_ptr<ChatGptAccount> account;
  ProviderHttp http;
};

// Endpoint operations: base address (override or default), then the key;
// the key lookup's error is the answer.
Result<ProviderEndpoint> gemini_endpoint(const ProviderContext& ctx);
Result<ProviderEndpoint> gladia_endpoint(const ProviderContext& ctx);
Result<ProviderEndpoint> sarvam_endpoint(const ProviderContext& ctx);
Result<ProviderEndpoint> soniox_endpoint(const ProviderContext& ctx);
Result<ProviderEndpoint> cartesia_endpoint(const ProviderContext& ctx);
Result<ProviderEndpoint> deepgram_endpoint(const ProviderContext& ctx);
Result<ProviderEndpoint> elevenlabs_endpoint(const ProviderContext& ctx);
Result<ProviderEndpoint> anthropic_endpoint(const ProviderContext& ctx);
// One `rime` override replaces all three addresses.
Result<RimeEndpoint> rime_endpoint(const ProviderContext& ctx);
// Key first, then the stored region (absent or unreadable: the default),
// validated; the `azure_speech` override replaces the regional address.
Result<AzureSpeechEndpoint> azure_speech_endpoint(const ProviderContext& ctx);
// "https://{region}.tts.speech.microsoft.com"
std::string azure_speech_default_base(std::string_view region);

using BuiltinEndpoint =
    std::variant<OpenAiCompatTarget, ProviderEndpoint, RimeEndpoint, AzureSpeechEndpoint, ChatGptEndpoint>;

// Nothing, or: `not_found` for an id outside the catalogue, `coming_soon`,
// `invalid_input` when the provider doesn't offer the stage.
Status provider_stage_check(std::string_view id, PipelineStage stage);
// `provider`: "{label} isn't available for the {stage label} stage in this
// version. Choose another provider for the agent."
AppError provider_stage_unavailable(std::string_view id, std::string_view stage_label);

Result<std::shared_ptr<SpeechToText>> stt_provider_build(const ProviderHub& hub, const ProviderContext& ctx,
                                                         const StageConfig& stage);
Result<std::shared_ptr<TextToSpeech>> tts_provider_build(const ProviderHub& hub, const ProviderContext& ctx,
                                                         const StageConfig& stage);
Result<std::shared_ptr<LanguageModel>> llm_provider_build(const ProviderHub& hub, const ProviderContext& ctx,
                                                          const StageConfig& stage);

// --- the built-in objects' table -----------------------------------------------

template <class Interface>
using BuiltinMaker =
    std::function<Result<std::shared_ptr<Interface>>(const BuiltinEndpoint& endpoint, const ProviderContext& ctx)>;

// Installs the maker of a cloud provider's object for one stage (a later
// registration of the same id replaces it). Process-wide: every program
// that links the core has the same table.
void provider_object_register_stt(std::string id, BuiltinMaker<SpeechToText> maker);
void provider_object_register_tts(std::string id, BuiltinMaker<TextToSpeech> maker);
void provider_object_register_llm(std::string id, BuiltinMaker<LanguageModel> maker);
// Removes a maker (tests that install their own).
void provider_object_unregister(PipelineStage stage, std::string_view id);

AppError provider_endpoint_mismatch(std::string_view id);

namespace detail {
template <class F>
struct MakerArgs : MakerArgs<decltype(&F::operator())> {};
template <class C, class R, class E, class Ctx>
struct MakerArgs<R (C::*)(E, Ctx) const> {
  using Endpoint = std::decay_t<E>;
};
template <class R, class E, class Ctx>
struct MakerArgs<R (*)(E, Ctx)> {
  using Endpoint = std::decay_t<E>;
};

// Wraps a maker typed on its endpoint record into a table entry.
template <class Interface, class F>
BuiltinMaker<Interface> builtin_maker(std::string id, F make) {
  using Endpoint = typename MakerArgs<std::decay_t<F>>::Endpoint;
  return [id = std::move(id), make = std::move(make)](const BuiltinEndpoint& endpoint,
                                                      const ProviderContext& ctx) -> Result<std::shared_ptr<Interface>> {
    const Endpoint* typed = std::get_if<Endpoint>(&endpoint);
    if (!typed) return provider_endpoint_mismatch(id);
    return make(*typed, ctx);
  };
}
}  // namespace detail

struct SttObjectRegistration {
  template <class F>
  SttObjectRegistration(std::string_view id, F make) {
    provider_object_register_stt(std::string(id), detail::builtin_maker<SpeechToText>(std::string(id), std::move(make)));
  }
};
struct TtsObjectRegistration {
  template <class F>
  TtsObjectRegistration(std::string_view id, F make) {
    provider_object_register_tts(std::string(id), detail::builtin_maker<TextToSpeech>(std::string(id), std::move(make)));
  }
};
struct LlmObjectRegistration {
  template <class F>
  LlmObjectRegistration(std::string_view id, F make) {
    provider_object_register_llm(std::string(id),
                                 detail::builtin_maker<LanguageModel>(std::string(id), std::move(make)));
  }
};

namespace texts {
extern const i18n::Text kStageNotProvided;
extern const i18n::Text kStageUnavailable;
extern const i18n::Text kStageLabelStt;
extern const i18n::Text kStageLabelTts;
}  // namespace texts

}  // namespace corvane
