#pragma once
// The knowledge base's context over the application state: each member
// reads the state's record of the moment.
#include <memory>

#include "knowledge/context.hpp"

namespace corvane {

struct AppState;

class AppKnowledgeBaseContext final : public knowledge::KnowledgeBaseContext {
 public:
  explicit AppKnowledgeBaseContext(AppState& state) : state_(state) {}
  std::shared_ptr<db::DbLock> db() const override;
  const DataDirs& dirs() const override;
  const SecretVault& vault() const override;
  Settings settings() const override;
  std::shared_ptr<ProviderHub> providers() const override;
  std::shared_ptr<local_models::LocalModelsRuntime> local_models() const override;
  std::shared_ptr<knowledge::KnowledgeService> service_get_or_init(
      const std::function<std::shared_ptr<knowledge::KnowledgeService>()>& make) override;
  bool reindex_installed() const override;
  void reindex_install() override;

 private:
  AppState& state_;
};

// The knowledge base's context of a state, sharing the state's lifetime: a
// holder keeps the state alive as the state's own holders do.
std::shared_ptr<knowledge::KnowledgeBaseContext> knowledge_context(const std::shared_ptr<AppState>& state);
knowledge::KnowledgeBaseContext& knowledge_context(AppState& state);

}  // namespace corvane
