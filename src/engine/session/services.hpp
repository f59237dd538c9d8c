#pragma once
// What the session reaches in the engine services through installed hooks:
// the business's pre-call context and the caller's earlier calls. The program installs them at start-up (the tools, webhooks
// and caller-memory modules); a session without one logs an error and goes
// on without that piece.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/memory/caller_memory.hpp"
#include "engine/session/prompt.hpp"
#include "engine/session/session.hpp"
#include "engine/tools/tool_set.hpp"
#include "models/agent/agent_input.hpp"
#include "models/enums.hpp"

namespace corvane::engine {

class EngineContext;

// What the session decided before the tool list is built.
struct ToolFlags {
  std::vector<std::uint8_t> languages;  // base language first; more than one offers the language change
  bool close = false;
  bool transfer = false;
  bool documents = false;
  bool places = false;
};


// The call's tool set: the engine tools the flags allow, the agent's own
// tools and the tools of its MCP servers (none without `context`), with the
// preamble instructions.
SessionToolSet session_tools_build(const AgentInput& agent, std::uint8_t text_language, const ToolFlags& flags,
                                   const EngineContext* context = nullptr);

// The language record of a call whose agent has language profiles: the
// starting language, the profiles, what is installed here, and the call's
// speech stages (only those the call uses). No prompt material yet.
SessionLanguageState session_language_state_build(const CallSession& s);

// The prompt material of each language: `base_prompt` and the session's tool
// set for the starting language, and for every profile with instructions of
// its own a system prompt and tool set made in the profile's language (the
// profile's instructions in place of the agent's, no closing phrases, the
// caller memory worded again). A later profile of the same language
// replaces an earlier one.
LanguageContexts language_contexts_build(const CallSession& s, const SessionLanguageState& state,
                                         std::string base_prompt, const std::optional<std::string>& pre_call_context,
                                         const std::vector<std::uint8_t>& languages,
                                         const std::optional<std::string>& opening_line, const ToolFlags& flags);

// The business's context about the caller (GET of the pre-call address,
// 5 s, at most 4000 characters), or none.
using PreCallFetch = std::function<boost::asio::awaitable<std::optional<std::string>>(
    std::shared_ptr<EngineContext> context, AgentWebhooks webhooks, std::optional<std::string> agent_id,
    std::optional<std::string> from_number)>;
void session_pre_call_fetch_install(PreCallFetch fetch);
PreCallFetch session_pre_call_fetch();

// The caller-memory block of the earlier calls of the same caller (blocking:
// runs on the blocking pool), the ids it includes and the heading of the
// memory turn; none when there are no earlier calls.
struct CallerMemoryPrompt {
  std::string block;
  std::vector<std::string> call_ids;
  std::string heading;
  // The earlier calls the block was made from (a call that changes
  // language renders them again in the new language).
  std::vector<CallerMemoryEntry> calls;
};
struct CallerMemoryQuery {
  CallerMemory settings;
  std::string call_id;
  std::optional<std::string> agent_id;
  CallSource source = CallSource::test_chat;
  std::optional<std::string> caller_number;
  std::int64_t now_ms = 0;
  std::uint8_t language = 0;
};
using CallerMemoryLoader = std::function<Result<std::optional<CallerMemoryPrompt>>(EngineContext& context,
                                                                                 const CallerMemoryQuery& query)>;
void session_caller_memory_install(CallerMemoryLoader loader);
CallerMemoryLoader session_caller_memory();

}  // namespace corvane::engine
