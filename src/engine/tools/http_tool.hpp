#pragma once
// An agent's own HTTP tools: one request per tool call, built from the
// tool's saved address (placeholders filled with percent-encoded
// arguments), its headers (secret values from the vault) and the model's
// arguments, sent once with the tool's time limit, answered with a text
// the model reads. Redirects are never followed; failure texts never hold
// the address, its query or a header value; at most 64 KiB of an answer is
// read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/value.hpp"
#include "models/agent/tool_def.hpp"
#include "providers/http/client.hpp"
#include "secrets/vault.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::engine {

// Text and flag of one tool call, as the model reads them.
struct ToolCallOutcome {
  std::string text;
  bool ok = false;
  friend bool operator==(const ToolCallOutcome&, const ToolCallOutcome&) = default;
};

// Percent-encoding for a URL: ASCII letters, digits and "-._~" stay, every
// other byte becomes "%" and two upper-case hexadecimal digits.
std::string webhook_value_encode(std::string_view bytes);

// Longest part of an answer body read from a tool or webhook server.
inline constexpr std::size_t kToolBodyLimit = 64u << 10;

struct HttpToolRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<json::Value> body;
  HttpMethod method = HttpMethod::GET;
  friend bool operator==(const HttpToolRequest&, const HttpToolRequest&) = default;
};

// Whether building the request reads the vault (a saved agent's tool with a
// masked secret header): that read may block, so the caller runs it on the
// blocking pool.
bool http_tool_needs_vault(const ToolDef& tool, const std::optional<std::string>& agent_id);

// The request, or the text for the model explaining why there is none
// (in the text language 0 ro, 1 en, 2 it, 3 es).
std::variant<HttpToolRequest, std::string> http_tool_request_build(const ToolDef& tool, std::string_view arguments,
                                                                  const std::optional<std::string>& agent_id,
                                                                  const SecretVault& vault,
                                                                  std::uint8_t text_language);

// The tool's time limit: timeout_ms within 1000..60000 ms.
std::uint32_t http_tool_timeout_ms(std::uint32_t timeout_ms);

// Builds (on the blocking pool when the vault is read), sends and reads one
// tool request. Never fails: every problem is a text with `ok` off.
boost::asio::awaitable<ToolCallOutcome> http_tool_run(runtime::Runtime& rt, const HttpClient& client,
                                                      const SecretVault& vault, const ToolDef& tool,
                                                      std::string arguments, std::optional<std::string> agent_id,
                                                      std::uint8_t text_language);

// A transport failure's own words, with the request address (and so its
// query) taken out.
std::string http_failure_text(const HttpError& error);

}  // namespace corvane::engine
