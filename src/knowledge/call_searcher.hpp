#pragma once
// The calls' document search: the knowledge search within the documents a
// call may use, installed into the engine's searcher slot.
#include <memory>

namespace corvane::knowledge {

class KnowledgeService;

// Sets the engine's searcher to this service's search (the slot is made,
// keeping the installed MCP caller, when there is none yet).
void knowledge_searcher_install(const std::shared_ptr<KnowledgeService>& svc);

}  // namespace corvane::knowledge
