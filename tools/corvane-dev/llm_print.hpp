#pragma once
// Printing a streamed language-model answer one line per item, shared by
// the verbs that ask a model something.
#include <string>

#include "providers/llm_event.hpp"
#include "providers/provider.hpp"

namespace corvane::dev {

// "text: T", "tool_call_start: INDEX ID NAME", "tool_call_args: INDEX
// FRAGMENT", "provider_data: JSON", "done: REASON IN/OUT", or for an error
// "error: [CODE] MESSAGE".
std::string llm_item_line(const LlmStreamItem& item);

// Prints every item of the answer as it arrives (flushed line by line);
// 0 when the answer ended without an error, else 1.
Async<int> llm_print_stream(LlmEventStream stream);

// Prints the error line of a request that failed before its answer began; 1.
int llm_print_error(const AppError& error);

}  // namespace corvane::dev
