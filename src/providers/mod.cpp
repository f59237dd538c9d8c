/*
 * Describes catalogue providers for display, cleans pasted keys, and gathers the address, key and
 * label an OpenAI-compatible call needs. Listing goes through ProvidersContext and reads masked
 * keys, while calls go through ProviderContext and fetch the key itself. Both name a provider's
 * vault entry through key_entry, so the list and the calls look at the same entry. Nothing is
 * cached here: each call reads the vault, hub or overrides again.
 */
#include "providers/mod.hpp"

#include <fmt/format.h>

#include "models/lists.hpp"
#include "providers/azure.hpp"
#include "providers/chatgpt/state.hpp"
#include "providers/context.hpp"
#include "providers/hub.hpp"
#include "providers/texts.hpp"
#include "util/text.hpp"

namespace corvane {
namespace texts {
CORVANE_TEXT(kLocalLlmAddressMissing, "providers.local_llm_address_missing",
             "Setează adresa serverului LLM local în Modele locale.",
             "Set the local LLM server address in Local models.",
             "Imposta l'indirizzo del server LLM locale in Modelli locali.",
             "Configura la dirección del servidor LLM local en Modelos locales.");
CORVANE_TEXT(kNotOpenAiCompatible, "providers.not_openai_compatible",
             "{} nu folosește API-ul compatibil OpenAI",
             "{} doesn't use the OpenAI-compatible API",
             "{} non usa l'API compatibile con OpenAI",
             "{} no usa la API compatible con OpenAI");
}  // namespace texts

namespace {

// "groq" gives "provider:groq". A change of this form must also reach the literal
// "provider:chatgpt" below, and keys stored under the old form would no longer be found.
std::string key_entry(std::string_view id) { return fmt::format("provider:{}", id); }

bool chatgpt_configured(const ProvidersContext& ctx) {
  // With the vault loaded, the live account state decides, and a missing hub counts as not
  // connected. Before that, the index stands in: both the key entry and the registration must be
  // listed.
  if (secret_vault_loaded(ctx.vault())) {
    const std::shared_ptr<ProviderHub> hub = ctx.hub();
    return hub && hub->account()->state() == ChatGptLoginState::connected;
  }
  // A vault error counts as not listed here, unlike in provider_info_build, where a failed key
  // lookup ends the call.
  auto listed = [&](std::string_view name) {
    auto known = secret_get_known(ctx.vault(), name);
    return known.ok() && known->has_value();
  };
  return listed("provider:chatgpt") && listed("chatgpt:registration");
}

// A failed read, a missing entry and a region that doesn't validate all end in the default, so the
// region can't make the list fail.
std::string stored_azure_region(const ProvidersContext& ctx) {
  auto stored = secret_get(ctx.vault(), provider_key_entry_name());
  if (!stored || !stored->has_value()) return std::string(kAzureDefaultRegion);
  auto region = azure_region_validate(**stored);
  return region ? std::move(region).value() : std::string(kAzureDefaultRegion);
}

}  // namespace

Result<ProviderInfo> provider_info_build(const ProvidersContext& ctx, const ProviderDescriptor& provider,
                                         const ProviderUsage& usage) {
  ProviderInfo info;
  // Providers that need no key or are still to come skip the vault. Their masked key stays empty,
  // so `configured` comes out false for them unless they sign in through ChatGPT.
  if (provider.requires_key && !provider.coming_soon) {
    CV_TRY(masked, secret_get_known(ctx.vault(), key_entry(provider.id)));
    info.masked_key = std::move(masked);
  }
  info.configured =
      provider.auth == ProviderAuth::chatgpt ? chatgpt_configured(ctx) : info.masked_key.has_value();
  info.id = std::string(provider.id);
  info.name = provider_label(provider);
  info.description = provider_description(provider).value_or(std::string());
  // Looks up by info.id, so the id has to be filled in before this step; a provider absent from
  // the map is used by 0 agents.
  auto count = usage.find(info.id);
  info.used_by_agents = count == usage.end() ? 0 : count->second;
  if (provider.key_url) info.key_url = std::string(*provider.key_url);
  if (provider.id == "azure_speech") info.region = stored_azure_region(ctx);
  info.group = provider.group;
  info.auth = provider.auth;
  info.capabilities = ProviderCapabilities{provider.stt, provider.llm, provider.tts};
  info.coming_soon = provider.coming_soon;
  info.requires_key = provider.requires_key;
  info.without_romanian = modalities_collect(provider.without_romanian.stt, provider.without_romanian.tts);
  return info;
}

Result<std::vector<ProviderInfo>> provider_catalogue_list(const ProvidersContext& ctx, const ProviderUsage& usage) {
  std::vector<ProviderInfo> out;
  for (const auto& provider : provider_catalogue()) {
    CV_TRY(info, provider_info_build(ctx, provider, usage));
    out.push_back(std::move(info));
  }
  return out;
}

std::string provider_key_clean(std::string_view pasted) {
  auto invisible = [](char32_t c) {
    return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x00A0 || c == 0x2060 || c == 0xFEFF;
  };
  auto quote = [](char32_t c) {
    return c == U'"' || c == U'\'' || c == U'`' || c == 0x00AB || c == 0x00BB || c == 0x201C || c == 0x201D ||
           c == 0x201E;
  };
  std::string visible;
  visible.reserve(pasted.size());
  for (std::size_t i = 0; i < pasted.size();) {
    const util::Utf8Char ch = util::utf8_next(pasted, i);
    // Invisible characters go from the middle of the key as well as its ends. Bytes that aren't
    // valid UTF-8 are kept as they came.
    if (!(ch.valid && invisible(ch.code))) visible.append(pasted.substr(i, ch.size));
    i += ch.size;
  }
  // Quote runs and white space, from both ends, until neither is left: a
  // paste of only quotes and spaces cleans to nothing.
  std::string_view s = util::trim(visible);
  // Starting one above the size forces a first pass; a pass that removes nothing ends the loop.
  // For `" 'abc' "` the size goes from 9 to 5 (double quotes, then spaces), to 3 (single quotes),
  // and stays 3. `s` is a view into `visible`, so that string must stay unchanged until the return
  // copies the result.
  for (std::size_t before = s.size() + 1; s.size() != before;) {
    before = s.size();
    while (!s.empty()) {
      const util::Utf8Char ch = util::utf8_next(s, 0);
      if (!ch.valid || !quote(ch.code)) break;
      s.remove_prefix(ch.size);
    }
    // Trailing quotes: step back to the start of the last character.
    while (!s.empty()) {
      // UTF-8 continuation bytes have the form 10xxxxxx. For U+201D, stored as E2 80 9D, the step
      // back passes 9D and 80 and stops at E2, three bytes from the end.
      std::size_t start = s.size() - 1;
      while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
      const util::Utf8Char ch = util::utf8_next(s, start);
      // The decoded character must reach exactly to the end; otherwise the tail is malformed and
      // is left alone.
      if (!ch.valid || start + ch.size != s.size() || !quote(ch.code)) break;
      s.remove_suffix(ch.size);
    }
    s = util::trim(s);
  }
  return std::string(util::trim(s));
}

std::string provider_setting_lookup(const ProviderContext& ctx, std::string_view id, std::string_view fallback) {
  auto it = ctx.base_overrides.find(std::string(id));
  // An override that is present but empty still wins over the fallback.
  return it != ctx.base_overrides.end() ? it->second : std::string(fallback);
}

Result<std::string> provider_secret_lookup(const ProviderContext& ctx, std::string_view id) {
  const ProviderDescriptor* provider = provider_lookup(id);
  const std::string label = provider ? provider_label(*provider) : std::string(id);
  return provider_key_required(ctx.vault, key_entry(id), label);
}

Result<OpenAiCompatTarget> provider_base_url(const ProviderContext& ctx, std::string_view id) {
  struct Cloud {
    std::string_view id, base, label;
  };
  static constexpr Cloud kClouds[] = {
      {"groq", provider_defaults::kGroq, "Groq"},
      {"openai", provider_defaults::kOpenAi, "OpenAI"},
      {"deepseek", provider_defaults::kDeepSeek, "DeepSeek"},
  };
  for (const Cloud& c : kClouds) {
    if (c.id != id) continue;
    std::string base = provider_setting_lookup(ctx, c.id, c.base);
    // The key is required for the cloud providers: without one the call ends here and no target is
    // built.
    CV_TRY(key, provider_secret_lookup(ctx, c.id));
    return OpenAiCompatTarget{std::move(base), std::move(key), std::string(c.id), std::string(c.label), ctx.http};
  }
  if (id == "local_openai") {
    auto it = ctx.base_overrides.find("local_openai");
    // The override replaces the context's address even when blank, and a blank result is then
    // refused below. No key is looked up on this path, so a local server works without a vault
    // entry.
    std::string base = it != ctx.base_overrides.end() ? it->second : ctx.local_llm_address;
    if (util::trim(base).empty()) return app_error_invalid_input(i18n::tr(texts::kLocalLlmAddressMissing));
    const ProviderDescriptor* local = provider_lookup("local_openai");
    return OpenAiCompatTarget{std::move(base), std::nullopt, "local_openai", provider_label(*local), ctx.http};
  }
  return app_error_with_message(codes::internal, i18n::tr(texts::kNotOpenAiCompatible, id));
}

}  // namespace corvane
