/*
 * Connects the engine's document search to the knowledge service, which the installed searcher
 * holds only weakly.
 */
#include "knowledge/call_searcher.hpp"

#include "engine/session/reply.hpp"
#include "engine/tools/dispatch.hpp"
#include "knowledge/search.hpp"
#include "knowledge/service.hpp"

namespace corvane::knowledge {

namespace {

class KnowledgeSearcher final : public engine::DocumentSearcher {
 public:
  explicit KnowledgeSearcher(std::weak_ptr<KnowledgeService> svc) : svc_(std::move(svc)) {}

  boost::asio::awaitable<Result<std::vector<SearchHit>>> search(std::string question, std::vector<std::string> doc_ids,
                                                               std::size_t limit) override {
    // The locked pointer stays in the coroutine's frame, so the service lives until the awaited
    // search is done.
    auto svc = svc_.lock();
    // A service that is gone gives no hits rather than an error.
    if (!svc) co_return std::vector<SearchHit>{};
    // The cap comes before the cast, so a huge limit cannot wrap in 32 bits.
    co_return co_await knowledge_search_run(svc, std::move(question), std::move(doc_ids),
                                            std::uint32_t(std::min<std::size_t>(limit, 1000)));
  }

 private:
  std::weak_ptr<KnowledgeService> svc_;
};

}  // namespace

void knowledge_searcher_install(const std::shared_ptr<KnowledgeService>& svc) {
  auto slot = engine::session_document_searcher();
  if (!slot) {
    slot = std::make_shared<engine::DocumentSearcherSlot>();
    // Passing the current MCP caller back in keeps it installed beside the new slot.
    engine::session_tool_resources_install(slot, engine::session_mcp_caller());
  }
  slot->set(std::make_shared<KnowledgeSearcher>(svc));
}

}  // namespace corvane::knowledge
