// The knowledge base's start-up steps: the service made (with its worker),
// the re-index allowed and the calls' document search installed, the
// Trash items past their time purged, then the scan of the documents that
// still need a pass, waited for.
#include "knowledge/call_searcher.hpp"
#include "app/knowledge_service.hpp"
#include "knowledge/indexer.hpp"
#include "knowledge/service.hpp"
#include "knowledge/trash.hpp"
#include "app/app_state.hpp"
#include "app/contexts/knowledge_context.hpp"
#include "runtime/runtime.hpp"
#include "startup/startup_hooks.hpp"

namespace corvane::knowledge {
namespace {

const bool registered = startup::startup_hooks_edit([](startup::StartupHooks& h) {
  h.knowledge_service_install = [](const startup::StartupContext& ctx) {
    if (!ctx.app.state) return;
    knowledge_reindex_install(knowledge_context(*ctx.app.state));
    if (auto svc = knowledge_service(ctx.app)) knowledge_searcher_install(svc);
  };
  h.knowledge_trash_purge_expired = [](const startup::StartupContext& ctx) -> Status {
    auto svc = knowledge_service(ctx.app);
    if (!svc) return {};
    CV_TRY(purged, knowledge_trash_purge_expired(*svc));
    (void)purged;
    return {};
  };
  h.knowledge_index_pending = [](const startup::StartupContext& ctx) {
    auto svc = knowledge_service(ctx.app);
    if (!svc) return;
    // Start-up tasks run on the blocking pool, where waiting is allowed.
    svc->rt.spawn(knowledge_index_pending(svc)).wait();
  };
});

}  // namespace
}  // namespace corvane::knowledge
