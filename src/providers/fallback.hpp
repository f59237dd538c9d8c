#pragma once
// Fallback chains: for one pipeline stage of a call, the agent's own choice
// followed by its backups, exactly one link active at a time. The call's
// tasks take the active link and use its provider; when the provider fails
// they report it, and the chain moves forward to the next link that can be
// built, records the switch and tells the observer. A chain never moves
// back: a link that was left is not used again in that call.
//
// Provider objects are built lazily (link 0 when the chain is built, the
// others when a switch reaches them), on the runtime's blocking pool: a
// registered factory may load a local model for seconds. The chain's lock
// guards links, switches and the active index and is never held across a
// wait; switches take turns (a second report of the failed link waits for
// the switch under way and then finds the chain moved: one switch per
// failure). The observer has a lock of its own and is called with no lock
// held, so it may call back into the chain.
//
// Typical use by a call:
//   auto chain = co_await fallback_build_llm_chain(rt, agent.llm, agent.fallbacks,
//                                                  agent.fallback_local, lang, hub, ctx);
//   fallback_set_observer(**chain, [](const FallbackSwitch& s) { ... });
//   ActiveLink<LanguageModel> link = fallback_active_link(**chain);
//   ... on a failure of link.provider with error e:
//   auto next = co_await fallback_switch_llm(*chain, link.index, e);  // none: no backup left
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "models/enums.hpp"
#include "models/stage.hpp"
#include "providers/hub.hpp"
#include "providers/provider.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/clock.hpp"

namespace corvane {

namespace runtime {
class Runtime;
}

// The time limits that apply to a provider while its chain has a backup
// after the active link (the last link gets none).
struct FallbackTimings {
  // From the start of an answer's request to its first record.
  runtime::Duration first_record = std::chrono::seconds(8);
  // Between two records of an answer.
  runtime::Duration between_records = std::chrono::seconds(6);
  // One speech operation of the call (a transcription, a synthesis start).
  runtime::Duration speech_operation = std::chrono::seconds(4);
};
inline constexpr FallbackTimings kFallbackTimings{};

// The agent language of a chain: 0 Romanian, 1 English, 2 Italian, 3
// Spanish; another value reads as Romanian where a text is chosen by it.
using ChainLanguage = std::uint8_t;

// One switch of a chain.
struct FallbackSwitch {
  StageConfig from;          // the link that failed (at build time: link 0)
  StageConfig to;            // the link that became active
  std::string reason;        // error_first_sentence of the failure
  std::string code;          // the failure's error code
  runtime::TimePoint at;     // on the runtime's monotonic clock
  PipelineStage stage = PipelineStage::stt;
};

// Told of every switch made by a switch operation (not of the one a chain
// may start with).
using SwitchObserver = std::function<void(const FallbackSwitch&)>;

// What a user of the chain works with: the link's choice, its position and
// its provider object (always present).
template <class Provider>
struct ActiveLink {
  StageConfig config;
  std::size_t index = 0;
  std::shared_ptr<Provider> provider;
};

template <class Provider>
class FallbackChain {
 public:
  struct Link {
    StageConfig config;
    std::shared_ptr<Provider> provider;  // built lazily; never replaced
  };

  // Use the builders below.
  FallbackChain(runtime::Runtime& rt, PipelineStage stage, ChainLanguage language,
                std::shared_ptr<const ProviderHub> hub, ProviderContext context, std::vector<Link> links,
                std::size_t active, std::vector<FallbackSwitch> switches);
  FallbackChain(const FallbackChain&) = delete;
  FallbackChain& operator=(const FallbackChain&) = delete;

  PipelineStage stage() const { return stage_; }
  ChainLanguage language() const { return language_; }
  runtime::Runtime& runtime() const { return *rt_; }

 private:
  template <class P>
  friend ActiveLink<P> fallback_active_link(const FallbackChain<P>& chain);
  template <class P>
  friend std::size_t fallback_link_count(const FallbackChain<P>& chain);
  template <class P>
  friend StageConfig fallback_primary_identity(const FallbackChain<P>& chain);
  template <class P>
  friend std::vector<FallbackSwitch> fallback_switches_snapshot(const FallbackChain<P>& chain);
  template <class P>
  friend void fallback_set_observer(FallbackChain<P>& chain, SwitchObserver observer);
  template <class P>
  friend Async<std::optional<ActiveLink<P>>> fallback_switch(std::shared_ptr<FallbackChain<P>> chain,
                                                             std::size_t failed, AppError error);

  ActiveLink<Provider> active_locked() const;

  runtime::Runtime* rt_;
  const PipelineStage stage_;
  const ChainLanguage language_;
  const std::shared_ptr<const ProviderHub> hub_;
  const ProviderContext context_;

  mutable std::mutex mu_;  // the chain lock: links_, switches_, active_
  std::vector<Link> links_;
  std::vector<FallbackSwitch> switches_;
  std::size_t active_ = 0;

  // Switches take turns; held across their provider builds, never together
  // with a wait under mu_.
  runtime::AsyncMutex switching_;

  std::mutex observer_mu_;
  std::shared_ptr<const SwitchObserver> observer_;
};

using SttFallbackChain = FallbackChain<SpeechToText>;
using LlmFallbackChain = FallbackChain<LanguageModel>;
using TtsFallbackChain = FallbackChain<TextToSpeech>;

// Builds the chain of a stage: the primary, the stage's backup when it has a
// provider, differs from the primary and serves the agent's language, and
// with `fallback_local` and a cloud primary the stage's local engine last.
// Builds link 0's provider; when that fails the chain starts on the first
// backup that builds, with one recorded switch. Every link failing: link
// 0's error. The hub and the context are kept for later builds; the
// runtime must outlive the chain.
Async<Result<std::shared_ptr<SttFallbackChain>>> fallback_build_stt_chain(
    runtime::Runtime& rt, StageConfig primary, StageFallbacks fallbacks, bool fallback_local, ChainLanguage language,
    std::shared_ptr<const ProviderHub> hub, ProviderContext context);
Async<Result<std::shared_ptr<LlmFallbackChain>>> fallback_build_llm_chain(
    runtime::Runtime& rt, StageConfig primary, StageFallbacks fallbacks, bool fallback_local, ChainLanguage language,
    std::shared_ptr<const ProviderHub> hub, ProviderContext context);
// The language-model chain built on the calling thread, for a caller that
// already runs on the blocking pool (a call session's build).
Result<std::shared_ptr<LlmFallbackChain>> fallback_build_llm_chain_blocking(
    runtime::Runtime& rt, StageConfig primary, StageFallbacks fallbacks, bool fallback_local, ChainLanguage language,
    std::shared_ptr<const ProviderHub> hub, ProviderContext context);
// The speech chains the same way, for a call session's build.
Result<std::shared_ptr<SttFallbackChain>> fallback_build_stt_chain_blocking(
    runtime::Runtime& rt, StageConfig primary, StageFallbacks fallbacks, bool fallback_local, ChainLanguage language,
    std::shared_ptr<const ProviderHub> hub, ProviderContext context);
Result<std::shared_ptr<TtsFallbackChain>> fallback_build_tts_chain_blocking(
    runtime::Runtime& rt, StageConfig primary, StageFallbacks fallbacks, bool fallback_local, ChainLanguage language,
    std::shared_ptr<const ProviderHub> hub, ProviderContext context);
Async<Result<std::shared_ptr<TtsFallbackChain>>> fallback_build_tts_chain(
    runtime::Runtime& rt, StageConfig primary, StageFallbacks fallbacks, bool fallback_local, ChainLanguage language,
    std::shared_ptr<const ProviderHub> hub, ProviderContext context);

template <class P>
ActiveLink<P> fallback_active_link(const FallbackChain<P>& chain);
// The number of links (at least 1).
template <class P>
std::size_t fallback_link_count(const FallbackChain<P>& chain);
// Link 0's choice: the agent's own, whatever link is active.
template <class P>
StageConfig fallback_primary_identity(const FallbackChain<P>& chain);
template <class P>
std::vector<FallbackSwitch> fallback_switches_snapshot(const FallbackChain<P>& chain);
// Replaces the observer; the previous one is released after the replacement.
template <class P>
void fallback_set_observer(FallbackChain<P>& chain, SwitchObserver observer);

// Reports that the provider of link `failed` (the `index` of the
// ActiveLink used) failed with `error`. The answer is the link to go on
// with: the next link that has or gets a provider (recorded as a switch and
// told to the observer), the active link when the chain has already moved
// past `failed`, or none when no later link can be built (nothing changes
// then and the caller keeps its own error).
template <class P>
Async<std::optional<ActiveLink<P>>> fallback_switch(std::shared_ptr<FallbackChain<P>> chain, std::size_t failed,
                                                    AppError error);
Async<std::optional<ActiveLink<SpeechToText>>> fallback_switch_stt(std::shared_ptr<SttFallbackChain> chain,
                                                                   std::size_t failed, AppError error);
Async<std::optional<ActiveLink<LanguageModel>>> fallback_switch_llm(std::shared_ptr<LlmFallbackChain> chain,
                                                                    std::size_t failed, AppError error);
Async<std::optional<ActiveLink<TextToSpeech>>> fallback_switch_tts(std::shared_ptr<TtsFallbackChain> chain,
                                                                   std::size_t failed, AppError error);

// The links of a stage's chain, in order: the primary, the stage's backup
// when it has a provider, differs from the primary and serves the agent's
// language, and with `fallback_local` and a cloud primary the local engine.
// A backup left out for its language is logged when `log_skipped` (a call's
// build; not the page's checks, which ask again at every change).
std::vector<StageConfig> fallback_chain_links(PipelineStage stage, const StageConfig& primary,
                                              const StageFallbacks& fallbacks, bool fallback_local,
                                              ChainLanguage language, bool log_skipped = true);

// Whether a backup may serve the agent's language on the stage.
bool fallback_language_ok(PipelineStage stage, const StageConfig& candidate, ChainLanguage language);
// Same provider, model and voice (the kind is not compared).
bool fallback_same_engine(const StageConfig& a, const StageConfig& b);

// The short reason of a failure: the message's first sentence without its
// final full stops, at most 120 characters (then "…"); the code when
// nothing is left.
std::string error_first_sentence(const AppError& error);
// The byte offset just past the last line feed, or white space right after
// one of ! , . : ; ? …, of `text`; 0 when there is none. What lies before
// it can be spoken.
std::size_t sentence_cut_offset(std::string_view text);
// Code `timeout`, "{provider} didn't respond in time." in the interface
// language.
AppError stage_timeout_error(std::string_view provider_id);

namespace texts {
extern const i18n::Text kStageTimeout;
}  // namespace texts

}  // namespace corvane
