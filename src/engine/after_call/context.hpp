#pragma once
// The first phase of an after-call run's model work: the transcript made to
// fit the model (the middle of an enormous call dropped, the beginning of a
// long one summarised part by part by the model itself) and the two opening
// messages, the system prompt from its fixed Romanian template and the user
// message. The phase counts against the run's deadline.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/memory/after_call_facts.hpp"
#include "base/result.hpp"
#include "models/stage.hpp"
#include "providers/chat_records.hpp"
#include "providers/provider.hpp"

namespace corvane::engine {

inline constexpr std::size_t kAfterCallCutThreshold = 600000;
inline constexpr std::size_t kAfterCallCutKeep = 300000;  // head and tail each
inline constexpr std::size_t kAfterCallSummaryThreshold = 60000;
inline constexpr std::size_t kAfterCallPartBudget = 20000;

extern const std::string_view kAfterCallCutMarker;

// The run's token totals; every usage report adds to them.
struct AfterCallTokens {
  std::uint32_t input = 0;
  std::uint32_t output = 0;
};

// Sum over the lines of (bytes + 1).
std::size_t after_call_lines_size(const std::vector<std::string>& lines);
// Above the cut threshold: the head and tail lines within their budgets with
// the marker line between them; otherwise the lines unchanged.
std::vector<std::string> after_call_transcript_cut(std::vector<std::string> lines);
// The lines in parts of about the part budget (a longer line alone).
std::vector<std::vector<std::string>> after_call_transcript_parts(const std::vector<std::string>& lines);

// The request that summarises one part: no tools, temperature 0.1, at most
// 1500 output tokens, marked after-call.
ChatRequest after_call_part_request(const StageConfig& stage, const std::vector<std::string>& part);

// The system prompt for the agent's name, the trimmed instruction and
// whether any tool is offered.
std::string after_call_system_prompt(std::string_view agent_name, std::string_view instructions, bool with_tools);

struct AfterCallOpening {
  std::optional<std::string> summary;  // present only when the call was summarised
  std::vector<std::string> lines;      // sent whole
  std::string prompt_system;
  std::string prompt_user;
};

// The kept lines (neutralised, cut), the part summaries asked one after the
// other, and both prompts. A failed part summary is the result as it is.
boost::asio::awaitable<Result<AfterCallOpening>> after_call_opening_build(
    const LanguageModel& model, StageConfig stage, const AfterCallFacts& context, std::string instructions,
    std::vector<std::string> earlier_tools, bool with_tools, AfterCallTokens& tokens);

}  // namespace corvane::engine
