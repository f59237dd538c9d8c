#pragma once
// One streamed answer through the Responses interface: the body for the
// dialect, POST {base}/responses with the bearer key, one retry without
// the reasoning effort when the server refuses it, and the answer read by
// the Responses stream parser in a task of its own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "providers/chat_records.hpp"
#include "providers/openai_responses/body.hpp"
#include "providers/openai_responses/stream.hpp"
#include "providers/provider.hpp"

namespace corvane {

struct ResponsesTarget {
  std::string base;
  std::optional<std::string> key;  // sent as "Authorization: Bearer …" when present
  ProviderHttp http;
};

// The effort OpenAI is asked for: "medium" for after-call requests, else
// the model's default (possibly none).
std::optional<std::string> responses_openai_effort(const ChatRequest& request, std::string_view model);

// Sends the request for `model` (used as given) with `effort`. When an
// effort was sent and the refusal's message speaks of "reasoning", the body
// is sent once more without it; any other refusal is the answer. Errors
// and the reader are worded with the dialect's label; `account_errors` is
// handed to the parser (empty: off).
Async<Result<LlmEventStream>> responses_chat_stream(ResponsesTarget target, ResponsesDialect dialect,
                                                    std::string model, ChatRequest request,
                                                    std::optional<std::string> effort,
                                                    ResponsesErrorMapping account_errors = {});

// What a call with its own retry rules may change between its attempts.
struct ResponsesAttempt {
  std::optional<std::string> key;  // "Authorization: Bearer …" when present
  std::optional<std::string> effort;
  bool tools_in_input = false;
};

// A refused answer as the server sent it (header values raw).
struct ResponsesRefusal {
  std::uint16_t status = 0;
  std::optional<std::string> retry_after;
  std::optional<std::string> request_id;
  std::string body;  // empty when it could not be read
};

struct ResponsesRetryRules {
  // No error: send again with the attempt as changed; else the call's answer.
  std::function<Async<std::optional<AppError>>(const ResponsesRefusal& refusal, ResponsesAttempt& attempt)> refused;
  // Told the accepted status before the stream is read; may be empty.
  std::function<void(std::uint16_t status, const ResponsesAttempt& attempt)> accepted;
};

// The call of responses_chat_stream with the caller's rules for refused
// answers, asking for "text/event-stream". It answers once the stream's
// first item is there: an error item is the call's error, an ended stream
// is returned as it is, an event stays first in the stream.
Async<Result<LlmEventStream>> responses_rules_stream(ResponsesTarget target, ResponsesDialect dialect,
                                                     std::string model, ChatRequest request,
                                                     ResponsesAttempt attempt, ResponsesRetryRules rules,
                                                     ResponsesErrorMapping account_errors = {});

}  // namespace corvane
