#pragma once
// The closed catalogue of the providers the application knows, looked up by
// their identifiers (`openai`, `local_whisper`, ...), and the check made
// before a provider key is stored or removed.
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "models/provider_kinds.hpp"

namespace corvane {


// The word written for the group / the auth kind in provider entries.
std::string_view provider_group_text(ProviderGroup g);
std::string_view provider_auth_text(ProviderAuth a);

// The stages for which a provider cannot serve Romanian.
struct WithoutRomanian {
  bool stt = false;
  bool tts = false;
};

struct ProviderDescriptor {
  std::optional<std::string_view> key_url;  // where the user creates a key
  std::string_view id;                      // lower-case ASCII letters and '_'
  std::string_view name;                    // own display name
  ProviderGroup group;
  ProviderAuth auth;
  WithoutRomanian without_romanian;
  bool llm;
  bool stt;
  bool tts;
  bool coming_soon;   // listed but not usable yet
  bool requires_key;  // needs an API key from the user
};

// The 22 providers in catalogue order.
std::span<const ProviderDescriptor> provider_catalogue();

// Exact, case-sensitive match of the whole identifier.
const ProviderDescriptor* provider_lookup(std::string_view id);
// The descriptor, or `not_found` naming the identifier as received.
Result<const ProviderDescriptor*> provider_id_parse(std::string_view id);
// The descriptor when a key may be stored for or removed from the provider;
// refuses unknown, not yet offered, account-only and local providers.
Result<const ProviderDescriptor*> provider_key_check(std::string_view id);

namespace texts {
extern const i18n::Text kProviderSubject;
extern const i18n::Text kProviderChatgptNoKey;
extern const i18n::Text kProviderRunsLocally;
}  // namespace texts

}  // namespace corvane
