#pragma once
// The language-model chain as the call session uses it: one streamed answer
// per request through the chain's active link (backup links take over inside
// the chain), the identity of the answering link, and the switches it makes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "models/agent/agent_input.hpp"
#include "providers/chat_records.hpp"
#include "providers/llm_event.hpp"
#include "providers/provider.hpp"
#include "runtime/clock.hpp"

namespace corvane {
class ProviderHub;
namespace runtime {
class Runtime;
}
}

namespace corvane::engine {

// Which provider link answered: provider id, model, optional variant (voice),
// and whether it runs on this computer.
struct LinkIdentity {
  std::string provider;
  std::string model;
  std::optional<std::string> variant;
  bool local = false;
  friend bool operator==(const LinkIdentity&, const LinkIdentity&) = default;
};

// The stage choice a link stands for.
StageConfig stage_config_of(const LinkIdentity& link);

// One model request's usage: the answering link and its token counts.
struct ModelUsage {
  LinkIdentity link;
  std::optional<TokenUsage> tokens;
};

// A chain moved a stage to a backup link.
struct StageSwitchNotice {
  std::uint8_t stage = 1;  // 0 speech-to-text, 1 language model, 2 text-to-speech
  LinkIdentity from;
  LinkIdentity to;
  std::string cause;
  std::string code;
  runtime::TimePoint at{};
};
using SwitchObserver = std::function<void(const StageSwitchNotice&)>;

class LlmChain {
 public:
  virtual ~LlmChain() = default;
  // The answer of the chain's active link, relayed to a backup when the link
  // fails (the chain's own limits); an error when nothing could start.
  virtual boost::asio::awaitable<Result<LlmEventStream>> stream(ChatRequest request) = 0;
  // The active link and its index (0: the first link).
  virtual std::pair<LinkIdentity, std::size_t> active_link() const = 0;
  virtual LinkIdentity primary_identity() const = 0;
  // Replaces the observer told of every later switch.
  virtual void set_observer(SwitchObserver observer) = 0;
};

// What a chain is built from.
struct LlmChainSpec {
  StageConfig stage;
  StageFallbacks fallbacks;
  bool fallback_local = false;
  std::uint8_t language = 0;  // 0..3, 4 for another language
};

using LlmChainBuilder =
    std::function<Result<std::shared_ptr<LlmChain>>(const ProviderHub& hub, const ProviderContext& ctx,
                                                    const LlmChainSpec& spec)>;

// A chain of the stage's own provider alone (no backup links).
Result<std::shared_ptr<LlmChain>> single_link_llm_chain(const ProviderHub& hub, const ProviderContext& ctx,
                                                        const LlmChainSpec& spec);

// The program's builder: the stage's fallback chain (the agent's choice, its
// backup, the local engine when asked), built on the calling thread (the
// session build runs on the blocking pool), each answer through the chain's
// relay. `hub` is the application's hub, kept by the chains for later links.
LlmChainBuilder fallback_llm_chain_builder(runtime::Runtime& rt, std::shared_ptr<const ProviderHub> hub);

// The builder every session uses: the fallback chains once installed by the
// program, the single-link chain until then.
void llm_chain_builder_install(LlmChainBuilder builder);
LlmChainBuilder llm_chain_builder();

}  // namespace corvane::engine
