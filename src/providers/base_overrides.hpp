#pragma once
// Base addresses that replace a provider's configured one, read from the
// environment variable CORVANE_PROVIDER_BASES: a JSON object whose keys are
// provider ids (or `chatgpt_auth`, the account sign-in endpoints, or
// `github`, the tunnel program's release API, or `model_hub` and
// `model_releases`, the hosts the local model files come from) and whose
// values are base URLs. It exists for pointing providers at local test
// servers; while it is set a warning says so.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

inline constexpr std::string_view kProviderBasesVariable = "CORVANE_PROVIDER_BASES";
inline constexpr std::string_view kChatgptAuthBaseKey = "chatgpt_auth";
// The release API the tunnel program is fetched from.
inline constexpr std::string_view kGithubBaseKey = "github";
// The model hub and the release host of the local model files.
inline constexpr std::string_view kModelHubBaseKey = "model_hub";
inline constexpr std::string_view kModelReleasesBaseKey = "model_releases";

using BaseOverrides = std::map<std::string, std::string>;

struct BaseOverridesRead {
  BaseOverrides bases;
  // One Romanian line per entry left out (naming the key, never the address).
  std::vector<std::string> dropped;
};

// Keeps the entries whose key is a known provider id, `chatgpt_auth`,
// `github`, `model_hub` or `model_releases`, and whose value is an https URL, or an http URL on a loopback
// host (127.0.0.0/8, ::1, localhost). Text that is not a JSON object keeps
// nothing.
BaseOverridesRead base_overrides_parse(std::string_view json_text);

// Reads the variable (empty when unset), logs each dropped entry and, when
// any entry is kept, one warning naming the overridden ids.
BaseOverrides base_overrides_from_environment();

}  // namespace corvane
