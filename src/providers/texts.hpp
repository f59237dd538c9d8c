#pragma once
// User-facing name and one-line description of a provider in the current
// interface language.
#include <optional>
#include <string>
#include <string_view>

#include "i18n/text.hpp"
#include "providers/ids.hpp"

namespace corvane {

// The localised name for `local_whisper`, `local_openai` and `chatgpt`; the
// provider's own display name for every other identifier.
std::string provider_label(std::string_view id, std::string_view own_name);
std::string provider_label(const ProviderDescriptor& provider);

// The description of the identifier, if it has one (exact identifiers only).
std::optional<std::string> provider_description(std::string_view id);
std::optional<std::string> provider_description(const ProviderDescriptor& provider);

// Optional tails of status and error sentences: no text in, no text out;
// each begins with one space. " Details: {}" (behind the sentence that the
// ChatGPT registration is no longer valid), " {}" (behind OpenAI's refusal
// to refresh the ChatGPT session), " as {}" (the account in "Connected{} · {}").
std::optional<std::string> error_with_details(const std::optional<std::string>& detail);
std::optional<std::string> error_detail_wrap(const std::optional<std::string>& detail);
std::optional<std::string> account_as_suffix(const std::optional<std::string>& account);

}  // namespace corvane
