#pragma once
// The kinds of a provider, as the provider catalogue and the records that
// name providers (settings, provider entries) both use them.
#include <cstdint>

namespace corvane {

enum class ProviderGroup : std::uint8_t { llm = 0, voice = 1, noise = 2, local = 3 };
enum class ProviderAuth : std::uint8_t { api_key = 0, chatgpt = 1, none = 2 };

}  // namespace corvane
