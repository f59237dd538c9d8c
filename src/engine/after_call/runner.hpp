#pragma once
// The model side of one after-call run: the tool offer, the language-model
// client, then the model's rounds over the call, each possibly asking for
// tools, until a final answer or a limit: 8 answers, 12 tool calls, 300
// seconds. Called by the automatic and manual runs and by the dry probe;
// the host records everything and decides what a tool call does.
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/after_call/context.hpp"
#include "engine/after_call/host.hpp"
#include "engine/memory/after_call_facts.hpp"
#include "i18n/text.hpp"
#include "base/result.hpp"
#include "models/agent/agent_input.hpp"
#include "models/stage.hpp"

namespace corvane::engine {

inline constexpr std::chrono::seconds kAfterCallRunLimit{300};
inline constexpr float kAfterCallRoundTemperature = 0.2f;
inline constexpr std::uint32_t kAfterCallRoundMaxTokens = 2000;

extern const i18n::Text kAfterCallTimeLimit;
extern const i18n::Text kAfterCallNoToolOffered;
extern const i18n::Text kAfterCallNoAnswer;
extern const i18n::Text kAfterCallRoundsLimit;
extern const i18n::Text kAfterCallToolsLimit;
extern const i18n::Text kAfterCallToolNotAllowed;
extern const i18n::Text kAfterCallToolArgsRejected;

// The model's final answer (whole: its stored form is cut to 16000
// characters), or why the run failed: `invalid_input` when
// servers are listed but no tool can be offered (the model is not called),
// the client's or a round's error as it is, `provider` after 8 answers
// without a final one (limit `rounds`), `timeout` at 300 seconds of model
// work (limit `time`; the request or tool call in flight is dropped). Token
// counts are added to `tokens` as they come.
boost::asio::awaitable<Result<std::string>> after_call_model_run(AfterCallToolHost& host, AgentInput agent,
                                                                 StageConfig stage, AfterCallFacts context,
                                                                 std::vector<std::string> earlier_tools,
                                                                 AfterCallTokens& tokens);

}  // namespace corvane::engine
