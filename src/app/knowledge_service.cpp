/*
 * Unpacks the application handle into context, event sink and runtime for the knowledge module's
 * own functions of the same names. A handle without state gives them a null context.
 */
#include "app/knowledge_service.hpp"

#include "app/contexts/knowledge_context.hpp"
#include "app/events.hpp"
#include "knowledge/service.hpp"

namespace corvane::knowledge {

std::shared_ptr<KnowledgeService> knowledge_service(const App& app) {
  return knowledge_service(knowledge_context(app.state), events_sink(app), app.runtime);
}

Result<std::shared_ptr<KnowledgeService>> knowledge_service_required(const App& app) {
  return knowledge_service_required(knowledge_context(app.state), events_sink(app), app.runtime);
}

bool knowledge_reindex_if_installed(const App& app) {
  return knowledge_reindex_if_installed(knowledge_context(app.state), events_sink(app), app.runtime);
}

}  // namespace corvane::knowledge
