/*
 * Holds the page's fixed content-security policy and widens its script directive by the hashes it
 * is given, working on a copy so that the configured text never changes.
 */
#include "platform/shell/page_policy.hpp"

namespace corvane::shell {

namespace {
constexpr std::string_view kPolicy =
    "default-src 'self'; "
    "script-src 'self'; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; "
    "img-src 'self' data: blob: asset: http://asset.localhost; "
    "media-src 'self' blob: asset: http://asset.localhost; "
    "connect-src 'self' ipc: http://ipc.localhost asset: http://asset.localhost "
    "ws://127.0.0.1:* http://127.0.0.1:*";
// Must occur word for word in kPolicy: the search result is used unchecked as the insertion point,
// so change both together.
constexpr std::string_view kScriptDirective = "script-src 'self'";
}  // namespace

std::string_view page_security_policy_configured() { return kPolicy; }

std::string page_security_policy(std::span<const std::string> script_hashes) {
  std::string out(kPolicy);
  if (script_hashes.empty()) return out;
  std::string extra;
  for (const auto& h : script_hashes) {
    extra += ' ';
    extra += h;
  }
  // "script-src" already holds 'self', so the hashes go right after it.
  auto at = out.find(kScriptDirective);
  // With "'sha256-A'" the directive becomes "script-src 'self' 'sha256-A'; "; each hash brings its
  // own leading space.
  out.insert(at + kScriptDirective.size(), extra);
  return out;
}

}  // namespace corvane::shell
