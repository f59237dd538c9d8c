/*
 * Puts two ways of reaching a language model behind the one chain interface the session uses: a
 * lone provider, or a fallback chain whose links and switch events are translated into session
 * types. Which of them a session gets depends on the builder in a process-wide slot, guarded by a
 * mutex and filled with the single-link builder until another is installed. A session copies the
 * builder out and calls it with a hub, a context and a spec; a failed build comes back as an error
 * instead of a chain.
 */
#include "engine/session/chain.hpp"

#include <mutex>

#include "base/app_error.hpp"
#include "providers/factories.hpp"
#include "providers/fallback.hpp"
#include "providers/fallback_relay.hpp"
#include "providers/hub.hpp"

namespace corvane::engine {

namespace {

// Its identity is fixed at construction, so the active and the primary link are the same and the
// index stays 0.
class SingleLinkChain final : public LlmChain {
 public:
  SingleLinkChain(std::shared_ptr<LanguageModel> model, LinkIdentity id) : model_(std::move(model)), id_(std::move(id)) {}

  boost::asio::awaitable<Result<LlmEventStream>> stream(ChatRequest request) override {
    // A model named in the request wins; an empty one takes the link's own.
    if (request.model.empty()) request.model = id_.model;
    co_return co_await model_->chat_stream(std::move(request));
  }
  std::pair<LinkIdentity, std::size_t> active_link() const override { return {id_, 0}; }
  LinkIdentity primary_identity() const override { return id_; }
  void set_observer(SwitchObserver) override {}  // one link never switches

 private:
  std::shared_ptr<LanguageModel> model_;
  LinkIdentity id_;
};

// The stage's voice becomes the link's variant; stage_config_of maps it back.
LinkIdentity link_identity(const StageConfig& c) {
  return LinkIdentity{c.provider, c.model, c.voice, c.kind == StageKind::local};
}

// The numbers are those of StageSwitchNotice::stage; any stage other than stt and llm counts as 2.
std::uint8_t stage_index(PipelineStage stage) {
  switch (stage) {
    case PipelineStage::stt:
      return 0;
    case PipelineStage::llm:
      return 1;
    default:
      return 2;
  }
}

// The session's view of a fallback chain.
class FallbackLlmChain final : public LlmChain {
 public:
  explicit FallbackLlmChain(std::shared_ptr<LlmFallbackChain> chain) : chain_(std::move(chain)) {}

  boost::asio::awaitable<Result<LlmEventStream>> stream(ChatRequest request) override {
    co_return co_await fallback_llm_stream(chain_, std::move(request));
  }
  std::pair<LinkIdentity, std::size_t> active_link() const override {
    // Config and index come from one call, so the pair describes the same link even if the chain
    // switches right after.
    ActiveLink<LanguageModel> link = fallback_active_link(*chain_);
    return {link_identity(link.config), link.index};
  }
  LinkIdentity primary_identity() const override { return link_identity(fallback_primary_identity(*chain_)); }
  void set_observer(SwitchObserver observer) override {
    // An empty observer is passed on as empty. Wrapped in the lambda below it would look set, and
    // the first switch would throw std::bad_function_call.
    if (!observer) {
      fallback_set_observer(*chain_, {});
      return;
    }
    // The lambda owns the observer, since it is called long after this method has returned.
    fallback_set_observer(*chain_, [observer = std::move(observer)](const FallbackSwitch& s) {
      observer(StageSwitchNotice{stage_index(s.stage), link_identity(s.from), link_identity(s.to), s.reason, s.code,
                                 s.at});
    });
  }

 private:
  std::shared_ptr<LlmFallbackChain> chain_;
};

// Guards the builder in builder_slot(); hold it for as long as the returned reference is used.
std::mutex g_builder_mu;
LlmChainBuilder& builder_slot() {
  static LlmChainBuilder builder = single_link_llm_chain;
  return builder;
}

}  // namespace

// Fills only the four fields a link knows; the rest of the config keeps its defaults.
StageConfig stage_config_of(const LinkIdentity& link) {
  StageConfig c;
  c.kind = link.local ? StageKind::local : StageKind::cloud;
  c.provider = link.provider;
  c.model = link.model;
  c.voice = link.variant;
  return c;
}

Result<std::shared_ptr<LlmChain>> single_link_llm_chain(const ProviderHub& hub, const ProviderContext& ctx,
                                                        const LlmChainSpec& spec) {
  auto model = llm_provider_build(hub, ctx, spec.stage);
  if (!model) return std::move(model).error();
  LinkIdentity id{spec.stage.provider, spec.stage.model, spec.stage.voice, spec.stage.kind == StageKind::local};
  return std::shared_ptr<LlmChain>(std::make_shared<SingleLinkChain>(std::move(model).value(), std::move(id)));
}

LlmChainBuilder fallback_llm_chain_builder(runtime::Runtime& rt, std::shared_ptr<const ProviderHub> hub) {
  // The builder lives in a process-wide slot, past the application that
  // installed it: it must not keep that application's hub (whose pooled
  // connections belong to the application's runtime) alive after both close.
  std::weak_ptr<const ProviderHub> weak_hub = hub;
  // The runtime is held by reference and is used only after the hub check below has passed.
  return [&rt, weak_hub = std::move(weak_hub)](const ProviderHub& call_hub, const ProviderContext& ctx,
                                               const LlmChainSpec& spec) -> Result<std::shared_ptr<LlmChain>> {
    // Locking gives a shared owner for the length of the build, so the hub can't go away between
    // the check and its use.
    std::shared_ptr<const ProviderHub> hub = weak_hub.lock();
    // Only the application it was installed for (still open) builds with it:
    // its runtime and hub are those the builder holds.
    if (!hub || hub.get() != &call_hub)
      return app_error_new(codes::internal, "the language-model chain builder belongs to another application");
    auto chain = fallback_build_llm_chain_blocking(rt, spec.stage, spec.fallbacks, spec.fallback_local, spec.language,
                                                   std::move(hub), ctx);
    if (!chain) return std::move(chain).error();
    return std::shared_ptr<LlmChain>(std::make_shared<FallbackLlmChain>(std::move(chain).value()));
  };
}

void llm_chain_builder_install(LlmChainBuilder builder) {
  std::lock_guard lock(g_builder_mu);
  builder_slot() = std::move(builder);
}

// Returns a copy taken under the lock: the caller builds without holding the mutex, and a later
// install doesn't change the builder it already has.
LlmChainBuilder llm_chain_builder() {
  std::lock_guard lock(g_builder_mu);
  return builder_slot();
}

}  // namespace corvane::engine
