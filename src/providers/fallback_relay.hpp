#pragma once
// The language-model answer relay: every answer of a call goes through
// `fallback_llm_stream`, which starts it on the active link of the call's
// language-model chain. While a backup remains after that link, a relay
// run by the consumer's own receives (no task of its own) watches the
// answer (kFallbackTimings: 8 s from the request to the first record, 6 s
// between records taken) and, when the provider fails or stalls, moves the
// chain forward and continues the answer on the backup:
// the backup is told what has been said (an assistant message and a system
// note in the agent's language) and what it says again is skipped. The
// consumer sees one stream for the whole answer: speakable text pieces
// (each ending where `sentence_cut_offset` cuts), then the tool calls and
// provider turn content of the link that completed the answer, then
// `Finished`; or, when every link failed, the pieces already sent and the
// relay's first error. The answer starts with the consumer's first
// receive. Dropping the stream ends the relay at once, without a switch.
//
// On the last link there is nothing to protect: the provider's own stream
// is handed over unchanged, without time limits (the transport's connect
// and response-head limits and the reader's 30 s silence still bound it).
#include <memory>
#include <optional>
#include <utility>

#include "providers/fallback.hpp"
#include "providers/llm_event.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

namespace corvane {

// What the consumer of a relayed answer reads: the same kind of stream as a
// provider's own answer.
using FallbackEventStream = LlmEventStream;

// Starts an answer on the chain's active link. The request's own `model` is
// ignored: the link's model is sent. An error only on the last link (the
// provider's own refusal); with a backup every failure arrives as the
// stream's last item.
Async<Result<LlmEventStream>> fallback_llm_stream(std::shared_ptr<LlmFallbackChain> chain, ChatRequest request);

// Awaits `operation` for at most `limit` on the runtime's clock (no limit:
// as long as it takes). nullopt when the limit passed first: the operation
// is then cancelled. It runs as a task of its own and may still be
// unwinding after this returns, so it must own what it uses (hold the
// provider handle, not a reference).
template <class T>
Async<std::optional<T>> fallback_await_with_deadline(runtime::Runtime& rt, std::optional<runtime::Duration> limit,
                                                     Async<T> operation);

namespace texts {
extern const i18n::Text kRelaySystemNote;
}  // namespace texts

// --- implementation ------------------------------------------------------------

namespace fallback_detail {
template <class T>
Async<void> deliver(Async<T> operation, runtime::OneshotSender<T> tx) {
  T value = co_await std::move(operation);
  tx.send(std::move(value));
}
}  // namespace fallback_detail

template <class T>
Async<std::optional<T>> fallback_await_with_deadline(runtime::Runtime& rt, std::optional<runtime::Duration> limit,
                                                     Async<T> operation) {
  runtime::Clock& clock = rt.clock();
  const runtime::TimePoint now = clock.now();
  if (!limit || (*limit > runtime::Duration::zero() && *limit > runtime::TimePoint::max() - now)) {
    // No limit, or a deadline past what the clock can hold.
    T value = co_await std::move(operation);
    co_return std::optional<T>(std::move(value));
  }
  // The deadline cancels the wait for the operation's value through the
  // receive's own cancellation; the operation's task goes with `task`.
  auto [tx, rx] = runtime::oneshot<T>();
  auto task = rt.spawn(fallback_detail::deliver<T>(std::move(operation), std::move(tx)),
                       runtime::SpawnOptions{runtime::current_language_override()});
  auto wait = rx.recv_until(clock, now + *limit);
  runtime::Received<T> got = co_await std::move(wait);
  if (got.has_item()) co_return std::move(got.item);
  if (got.status == runtime::RecvStatus::timed_out) co_return std::nullopt;
  // The operation ended without a value: its exception goes to the caller.
  auto join = task.join();
  co_await std::move(join);
  co_return std::nullopt;
}

}  // namespace corvane
