#pragma once
// One streamed answer through the Responses interface: the body for the
// dialect, POST {base}/responses with the bearer key, one retry without
// the reasoning effort when the server refuses it, and the answer read by
// the Responses stream parser in a task of its own.
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"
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

}  // namespace corvane
