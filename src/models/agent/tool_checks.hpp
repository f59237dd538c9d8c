#pragma once
// The checks an agent's own tools pass before the agent is saved or tried
// out: names and parameter names are identifiers, no built-in or repeated
// names, enabled HTTP tools have an http(s) URL, and a URL's scheme and host
// are fixed text (an argument may fill the path or query, never choose the
// server). A test draft of a saved agent only reaches the vault's header
// secrets for tools whose scheme and host are still those of the saved tool.
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "models/agent/agent_input.hpp"

namespace corvane {

namespace texts {
extern const i18n::Text kToolNameInvalid;
extern const i18n::Text kToolNameReserved;
extern const i18n::Text kToolNameTaken;
extern const i18n::Text kToolUrlNotHttp;
extern const i18n::Text kToolUrlPlaceholderOrigin;
extern const i18n::Text kToolParamInvalid;
}  // namespace texts

// 1 to 64 bytes of a-z, 0-9 and "_", not beginning with a digit.
bool tool_identifier_valid(std::string_view text);

// A "{" or "}" before the path: in the scheme, user, host or port.
bool tool_url_origin_has_placeholder(std::string_view url);

// The tools step of the agent validation, in list order; the first problem
// ends it with `invalid_input`. Names come out trimmed and blank ids get a
// new UUID; URLs are not rewritten.
Status agent_tools_check(std::vector<ToolDef>& tools);

// Same scheme and host (ASCII case-insensitive; user and port aside).
bool tool_url_same_origin(std::string_view saved_url, std::string_view draft_url);

// For a test draft run under a saved agent's id: the masked secret headers
// of draft tools that no saved tool of the same id backs with the same
// scheme and host are emptied, so they are never resolved from the vault.
// Returns how many were emptied.
std::size_t test_draft_restrict_secrets(const std::vector<ToolDef>& saved, std::vector<ToolDef>& draft);

}  // namespace corvane
