#pragma once
// Two text functions the after-call subsystem calls: whether an after-call
// instruction seems to ask for an action or a tool, and the wording of an MCP
// server's failure in the list of tools offered after a call. Pure; any
// thread. (The language's quotation marks are util::quote_localized.)
#include <string>
#include <string_view>

#include "i18n/text.hpp"
#include "base/app_error.hpp"

namespace corvane::engine {

namespace texts {
extern const i18n::Text kMcpMissingKey;
extern const i18n::Text kMcpForbidden;
extern const i18n::Text kMcpUnauthorized;
extern const i18n::Text kMcpNotConnected;
}  // namespace texts

// True when the instruction, fully lower-cased and padded with one blank at
// each end, holds any of the action keywords as a plain substring.
bool after_call_tool_hint(std::string_view instruction);

// The failure of the MCP server `name` (quoted in the interface language's
// marks), by the error's code: `missing_key` with its message and the
// settings hint; `unauthorized` as a 403 refusal when the message holds
// "403", else as a 401 one; any other code "didn't connect" with the message.
std::string mcp_server_error_text(std::string_view name, const AppError& error);

}  // namespace corvane::engine
