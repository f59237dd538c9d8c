#include "engine/session/chain.hpp"

#include <mutex>

#include "providers/factories.hpp"
#include "providers/hub.hpp"

namespace corvane::engine {

namespace {

class SingleLinkChain final : public LlmChain {
 public:
  SingleLinkChain(std::shared_ptr<LanguageModel> model, LinkIdentity id) : model_(std::move(model)), id_(std::move(id)) {}

  boost::asio::awaitable<Result<LlmEventStream>> stream(ChatRequest request) override {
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

std::mutex g_builder_mu;
LlmChainBuilder& builder_slot() {
  static LlmChainBuilder builder = single_link_llm_chain;
  return builder;
}

}  // namespace

Result<std::shared_ptr<LlmChain>> single_link_llm_chain(const ProviderHub& hub, const ProviderContext& ctx,
                                                        const LlmChainSpec& spec) {
  auto model = llm_provider_build(hub, ctx, spec.stage);
  if (!model) return std::move(model).error();
  LinkIdentity id{spec.stage.provider, spec.stage.model, spec.stage.voice, spec.stage.kind == StageKind::local};
  return std::shared_ptr<LlmChain>(std::make_shared<SingleLinkChain>(std::move(model).value(), std::move(id)));
}

void llm_chain_builder_install(LlmChainBuilder builder) {
  std::lock_guard lock(g_builder_mu);
  builder_slot() = std::move(builder);
}

LlmChainBuilder llm_chain_builder() {
  std::lock_guard lock(g_builder_mu);
  return builder_slot();
}

}  // namespace corvane::engine
