#pragma once
// The record of one after-call run while it works, and its journal: the
// prompt and the offered tools into the run row, every requested tool into
// `after_call_steps` before it is called, every model answer into
// `after_call_rounds`, each change announced as `after_call:progress`.
// Everything stored first has the run's MCP secret values masked, personal
// data redacted when the agent asks for it, and is cut with a note. The dry
// probe builds the same host unjournaled: its lists fill, nothing is
// written and nothing is announced.
//
// The host belongs to one task and its operations are awaited one at a
// time. Each database write runs on the blocking pool and holds the
// connection's lock for that write only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/after_call/offer.hpp"
#include "engine/after_call/services.hpp"
#include "engine/tools/dispatch.hpp"
#include "i18n/text.hpp"
#include "base/app_error.hpp"
#include "models/after_call/after_call_records.hpp"
#include "models/agent/agent_input.hpp"
#include "models/enums.hpp"
#include "models/stage.hpp"

namespace corvane::engine {

extern const i18n::Text kAfterCallSecretHidden;

struct AfterCallToolHost {
  AfterCallServices services;
  std::string call_id;
  // At least 6 characters each, longest first, no duplicates.
  std::vector<std::string> secrets;
  std::vector<after_call::AfterCallStep> steps;  // position = idx
  std::vector<after_call::AfterCallRound> rounds;
  std::vector<after_call::AfterCallToolInfo> tools;
  std::vector<std::string> warnings;
  std::optional<std::string> instructions;
  std::optional<std::string> prompt_system;
  std::optional<std::string> prompt_user;
  // The `tool` of each offered tool; none until the prompt is recorded.
  std::optional<std::vector<std::string>> offered_names;
  std::uint32_t run = 0;  // 0 for the probe
  bool dry = false;
  bool journaled = true;
  bool redact = false;
  std::optional<RunLimit> limit_hit;
  // The MCP connections tools are called through (the process-wide one
  // installed with session_tool_resources_install; none: no MCP client).
  std::shared_ptr<McpToolCaller> mcp;
};

// The secret values of every after-call server of the agent (enabled or
// not; read on the blocking pool), the agent's redact flag, the installed
// MCP caller, empty lists and no limit.
boost::asio::awaitable<AfterCallToolHost> after_call_host_new(AfterCallServices services, std::string call_id,
                                                              std::uint32_t run, bool dry, bool journaled,
                                                              AgentInput agent);

// Every occurrence of each non-empty value, in list order, replaced by the
// interface language's "[secret ascuns]".
std::string after_call_mask_secrets(std::string_view text, const std::vector<std::string>& secrets);
// Secrets masked, personal data redacted when the host redacts, cut to
// `limit` characters with the localised note.
std::string after_call_clean_text(const AfterCallToolHost& host, std::string_view text, std::size_t limit);
// The same for a tool's argument text (limit 16000): when redacting, a text
// that reads as JSON keeps its form with only its string values redacted.
std::string after_call_clean_args(const AfterCallToolHost& host, std::string_view text);

// "după apel {call}: {error}" at warn level.
void after_call_warn(const AfterCallToolHost& host, const AppError& error);

// The stored prompt of the run: instruction, offered tools (traced to their
// server through the offer's routes), both prompts and the warnings; then
// announced. A write failure is logged and the run goes on.
boost::asio::awaitable<void> after_call_record_prompt(AfterCallToolHost& host, const StageConfig& stage,
                                                      std::string instruction, const AfterCallOffer& offer,
                                                      std::string prompt_system, std::string prompt_user);
// No tool could be offered: the instruction and an empty tool list.
boost::asio::awaitable<void> after_call_record_no_tools(AfterCallToolHost& host, std::string instruction);

// Journals a new step (when journaled) and appends it; a write failure is
// returned and the step is not kept.
boost::asio::awaitable<Status> after_call_step_record(AfterCallToolHost& host, std::optional<std::string> server_id,
                                                      after_call::AfterCallStep step);

// What the model loop hands over when a round ends.
struct RoundUsage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
};
struct RoundOutcome {
  std::string text;
  std::optional<std::string> reasoning;
  std::optional<std::string> error;
  std::optional<RoundUsage> usage;
  bool reasoning_hidden = false;
};

// The four journal operations of the model loop besides the tool call
// (after_call_tool_call, engine/after_call/tools.hpp). None fails towards
// the loop: a write failure is logged.
boost::asio::awaitable<void> after_call_round_start(AfterCallToolHost& host, std::uint32_t idx);
boost::asio::awaitable<void> after_call_round_finish(AfterCallToolHost& host, std::uint32_t idx,
                                                     RoundOutcome outcome);
// A request the loop did not carry out; without a route the server is
// unknown and the tool is the requested name. The reason is stored as is.
boost::asio::awaitable<void> after_call_step_refuse(AfterCallToolHost& host, std::optional<McpToolRoute> binding,
                                                    std::string tool, std::string arguments, std::string reason);
// Notes the limit that stopped the run (the last one noted wins).
void after_call_limit_set(AfterCallToolHost& host, RunLimit limit);

// `after_call:progress` {agent_id, item} for the run, the caller number and
// the call's numbers inside the outcome masked when `mask_numbers` is on.
// A read failure is logged and nothing is sent.
boost::asio::awaitable<void> after_call_progress_emit(const AfterCallServices& services, std::string call_id,
                                                      std::uint32_t run);

// Wall-clock milliseconds since the epoch on the services' clock (0 before it).
std::int64_t after_call_now_ms(const AfterCallServices& services);

}  // namespace corvane::engine
