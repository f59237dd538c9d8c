#pragma once
// The content-security policy of the interface page, sent as the
// "Content-Security-Policy" header with every HTML response.
#include <span>
#include <string>
#include <string_view>

namespace corvane::shell {

// Pseudo-origins of the bridge and local-file schemes in their plain-http
// form, named in the policy beside the scheme forms "ipc:" and "asset:".
inline constexpr std::string_view kIpcHttpOrigin = "http://ipc.localhost";
inline constexpr std::string_view kAssetHttpOrigin = "http://asset.localhost";

// The configured policy: seven directives joined by "; ".
std::string_view page_security_policy_configured();

// The header value: the configured policy with `script_hashes` (each
// "'sha256-…'", covering scripts the shell itself puts into the page)
// appended to "script-src"; unchanged when there are none.
std::string page_security_policy(std::span<const std::string> script_hashes = {});

}  // namespace corvane::shell
