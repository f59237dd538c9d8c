#pragma once
// The provider list the interface shows, the clean-up of a pasted key, and
// the lookups every provider client makes before it is built: which base
// address to call, which key to send, and for the OpenAI-compatible
// providers which base, key and label belong together.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "models/provider_catalogue.hpp"
#include "providers/ids.hpp"
#include "providers/provider.hpp"

namespace corvane {

class ProvidersContext;

using ProviderUsage = std::map<std::string, std::uint32_t>;

// One entry of the provider list: the masked key and `configured` from the
// vault's masked index (never the key itself), the ChatGPT account state,
// the usage count, and for Azure Speech the stored region (validated, else
// the default). A vault error is the answer. Blocking (vault reads).
Result<ProviderInfo> provider_info_build(const ProvidersContext& ctx, const ProviderDescriptor& provider,
                                         const ProviderUsage& usage);
// Every catalogue provider in catalogue order, with the agents' usage (how
// many agents use each provider, read from the agents by the caller); the
// first failure is the answer. Blocking.
Result<std::vector<ProviderInfo>> provider_catalogue_list(const ProvidersContext& ctx, const ProviderUsage& usage);

// A pasted key without invisible characters, surrounding white space and
// surrounding quotes (possibly empty).
std::string provider_key_clean(std::string_view pasted);

// The context's base-address override for the id (exact match), else the
// default; used as stored, without trimming.
std::string provider_setting_lookup(const ProviderContext& ctx, std::string_view id, std::string_view fallback);
// The key stored under "provider:<id>", exactly as stored; `missing_key`
// naming the provider's label (the id itself outside the catalogue).
Result<std::string> provider_secret_lookup(const ProviderContext& ctx, std::string_view id);

// An OpenAI-compatible endpoint: the base address, the key (none for the
// local server), the provider id and its label, the shared HTTP client.
struct OpenAiCompatTarget {
  std::string base_url;
  std::optional<std::string> key;
  std::string provider_id;
  std::string label;
  ProviderHttp http;
};
// For `openai`, `groq`, `deepseek` and `local_openai`; `internal` for any
// other id, `invalid_input` when the local server address is blank.
Result<OpenAiCompatTarget> provider_base_url(const ProviderContext& ctx, std::string_view id);

// The public addresses used when no override is set.
namespace provider_defaults {
inline constexpr std::string_view kOpenAi = "https://api.openai.com/v1";
inline constexpr std::string_view kGroq = "https://api.groq.com/openai/v1";
inline constexpr std::string_view kDeepSeek = "https://api.deepseek.com";
inline constexpr std::string_view kGemini = "https://generativelanguage.googleapis.com/v1beta";
inline constexpr std::string_view kAnthropic = "https://api.anthropic.com";
inline constexpr std::string_view kDeepgram = "https://api.deepgram.com";
inline constexpr std::string_view kElevenLabs = "https://api.elevenlabs.io";
inline constexpr std::string_view kGladia = "https://api.gladia.io";
inline constexpr std::string_view kSoniox = "https://api.soniox.com";
inline constexpr std::string_view kSarvam = "https://api.sarvam.ai";
inline constexpr std::string_view kCartesia = "https://api.cartesia.ai";
inline constexpr std::string_view kRimeCoda = "https://users.rime.ai/v2/rime-tts";
inline constexpr std::string_view kRimeMist = "https://users.rime.ai/v1/rime-tts";
inline constexpr std::string_view kRimeVoices = "https://users.rime.ai";
}  // namespace provider_defaults

namespace texts {
extern const i18n::Text kLocalLlmAddressMissing;
extern const i18n::Text kNotOpenAiCompatible;
}  // namespace texts

}  // namespace corvane
