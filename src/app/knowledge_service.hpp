#pragma once
// The knowledge service as the commands, start-up and the modules above
// reach it from the application handle: its context, its events and its
// runtime come from there.
#include <memory>

#include "app/app_state_handle.hpp"
#include "base/result.hpp"

namespace corvane::knowledge {

class KnowledgeService;

// The application's service, made on first use (its runtime runs the
// worker); none without state or runtime.
std::shared_ptr<KnowledgeService> knowledge_service(const App& app);
// The same, or the `internal` error that the knowledge base isn't running.
Result<std::shared_ptr<KnowledgeService>> knowledge_service_required(const App& app);
// What model downloads and deletions and the bundle import start: the
// reset re-index once start-up allowed it; false, with nothing indexed,
// before.
bool knowledge_reindex_if_installed(const App& app);

}  // namespace corvane::knowledge
