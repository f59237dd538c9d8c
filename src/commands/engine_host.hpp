#pragma once
// The application as the call engine sees it: one EngineHost per process,
// built on the application handle, and the install of the environment every
// call session runs on (the program's start-up and corvane-cmd call it once,
// before any call can start).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "engine/hooks/hooks.hpp"
#include "app/app_state_handle.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane {

using VadModelLocate = std::function<std::optional<std::filesystem::path>()>;

class AppEngineHost final : public engine::EngineHost {
 public:
  AppEngineHost(const App& app, VadModelLocate vad_locate);
  void emit(std::string_view name, json::Value payload) override;
  // Shown only while the kind's setting is on; a failure is a warning.
  void notify(engine::NotifyKind kind, std::string_view title, std::string_view body) override;
  void notify_words(engine::NotifyKind kind, NoticeWords words) override;
  Settings settings() const override;
  std::shared_ptr<engine::EngineContext> context() const override;
  std::optional<std::filesystem::path> vad_model_path() const override;

 private:
  App app_;  // without its state: the state holds this host
  std::weak_ptr<AppState> state_;
  VadModelLocate vad_locate_;
};

// Builds the host and installs the session environment on `rt` with the
// engine's own teardown, and the engine services' hooks (pre-call context,
// caller memory, post-call webhook). Without `vad_locate` the voice
// detector's model is looked for where every program looks for it
// (`startup::vad_model_find`).
void engine_install(const App& app, runtime::Runtime& rt, VadModelLocate vad_locate = {});

}  // namespace corvane
