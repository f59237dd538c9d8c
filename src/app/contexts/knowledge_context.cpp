/*
 * Answers the knowledge base's questions by going to the application state on every call, so
 * nothing is cached here and a changed record is seen at the next call. The free functions give
 * out the context object the state already holds and never create one.
 */
#include "app/contexts/knowledge_context.hpp"

#include "app/app_state.hpp"
#include "app/contexts/local_models_context.hpp"
#include "local_models/runtime.hpp"

namespace corvane {

std::shared_ptr<db::DbLock> AppKnowledgeBaseContext::db() const { return state_.db; }
const DataDirs& AppKnowledgeBaseContext::dirs() const { return state_.dirs; }
const SecretVault& AppKnowledgeBaseContext::vault() const { return state_.vault; }
Settings AppKnowledgeBaseContext::settings() const { return app_state_settings(state_); }
std::shared_ptr<ProviderHub> AppKnowledgeBaseContext::providers() const { return state_.providers; }

std::shared_ptr<local_models::LocalModelsRuntime> AppKnowledgeBaseContext::local_models() const {
  return local_models::local_models_runtime(local_models_context(state_));
}

std::shared_ptr<knowledge::KnowledgeService> AppKnowledgeBaseContext::service_get_or_init(
    const std::function<std::shared_ptr<knowledge::KnowledgeService>()>& make) {
  return state_.knowledge.get_or_init(make);
}

bool AppKnowledgeBaseContext::reindex_installed() const { return state_.knowledge_reindex_installed.load(); }
// Only ever sets the flag to true, so calling it again changes nothing.
void AppKnowledgeBaseContext::reindex_install() { state_.knowledge_reindex_installed.store(true); }

std::shared_ptr<knowledge::KnowledgeBaseContext> knowledge_context(const std::shared_ptr<AppState>& state) {
  if (!state) return nullptr;
  // The pointer shares the state's reference count but points at the context the state holds, so
  // it never deletes the context by itself.
  return std::shared_ptr<knowledge::KnowledgeBaseContext>(state, state->knowledge_context.get());
}

knowledge::KnowledgeBaseContext& knowledge_context(AppState& state) { return *state.knowledge_context; }

}  // namespace corvane
