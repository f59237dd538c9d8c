/*
 * Drains a model's answer from its stream to standard output, and prints a failed request through
 * the same line function, so both kinds of error look alike.
 */
#include "llm_print.hpp"

#include <cstdio>

#include "providers/llm_stream_common.hpp"

namespace corvane::dev {

std::string llm_item_line(const LlmStreamItem& item) {
  if (const auto* e = std::get_if<AppError>(&item)) return "error: " + e->text();
  return llm_event_line(std::get<LlmStreamEvent>(item));
}

Async<int> llm_print_stream(LlmEventStream stream) {
  int status = 0;
  for (;;) {
    auto next = stream.recv();
    std::optional<LlmStreamItem> item = co_await std::move(next);
    if (!item) break;
    // An error item doesn't end the loop: later items still print and the status stays 1.
    if (std::holds_alternative<AppError>(*item)) status = 1;
    std::printf("%s\n", llm_item_line(*item).c_str());
    std::fflush(stdout);
  }
  co_return status;
}

int llm_print_error(const AppError& error) {
  std::printf("%s\n", llm_item_line(LlmStreamItem(error)).c_str());
  std::fflush(stdout);
  return 1;
}

}  // namespace corvane::dev
