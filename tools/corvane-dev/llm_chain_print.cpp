/*
 * Runs one chat request through a fallback chain to its end, then lists the switches made on the
 * way. The chain is built on a runtime local to the call, and the coroutine `ask` opens and prints
 * the stream on that same runtime. A failed build and a failed start of the stream both end in the
 * same error line and status 1.
 */
#include "llm_chain_print.hpp"

#include <cstdio>

#include "llm_print.hpp"
#include "providers/fallback.hpp"
#include "providers/fallback_relay.hpp"
#include "runtime/runtime.hpp"

namespace corvane::dev {

namespace {

Async<int> ask(std::shared_ptr<LlmFallbackChain> chain, ChatRequest request) {
  auto start = fallback_llm_stream(std::move(chain), std::move(request));
  Result<LlmEventStream> stream = co_await std::move(start);
  if (!stream) co_return llm_print_error(stream.error());
  auto print = llm_print_stream(std::move(stream).value());
  int status = co_await std::move(print);
  co_return status;
}

}  // namespace

int llm_print_through_chain(std::shared_ptr<ProviderHub> hub, ProviderContext ctx, StageConfig primary,
                            std::optional<StageConfig> backup, std::uint8_t agent_lang, ChatRequest request) {
  runtime::Runtime rt(runtime::RuntimeOptions{1, 1, nullptr});
  StageFallbacks fallbacks;
  fallbacks.llm = std::move(backup);
  auto chain = rt.block_on(
      fallback_build_llm_chain(rt, std::move(primary), std::move(fallbacks), false, agent_lang, hub, std::move(ctx)));
  if (!chain) return llm_print_error(chain.error());
  // The chain is passed as a shared copy, not moved, because its switches are read once the answer
  // has ended.
  const int status = rt.block_on(ask(*chain, std::move(request)));
  for (const FallbackSwitch& s : fallback_switches_snapshot(**chain)) {
    std::printf("switch: llm %s/%s -> %s/%s [%s] %s\n", s.from.provider.c_str(), s.from.model.c_str(),
                s.to.provider.c_str(), s.to.model.c_str(), s.code.c_str(), s.reason.c_str());
  }
  std::fflush(stdout);
  return status;
}

}  // namespace corvane::dev
