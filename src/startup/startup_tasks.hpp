#pragma once
// The seven background tasks the set-up step starts, in this order: engine
// resources and after-call recovery, the local HTTP server, telephony,
// local models, knowledge, MCP, alerts. They run concurrently, are never
// awaited and report nothing but one info line once the last has returned,
// "pornire: sarcinile de pornire s-au încheiat"; no failure of one reaches
// another.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "startup/process_folders.hpp"
#include "startup/startup_hooks.hpp"

namespace corvane::startup {

inline constexpr std::string_view kVadModelFile = "silero_vad_v5.onnx";

// Task names, in spawn order.
inline constexpr std::array<std::string_view, 7> kStartupTaskNames = {
    "engine", "server", "telephony", "local_models", "knowledge", "mcp", "alerts"};

void startup_task_engine(const StartupContext& ctx, const StartupHooks& hooks);
void startup_task_server(const StartupContext& ctx, const StartupHooks& hooks);
void startup_task_telephony(const StartupContext& ctx, const StartupHooks& hooks);
void startup_task_local_models(const StartupContext& ctx, const StartupHooks& hooks);
void startup_task_knowledge(const StartupContext& ctx, const StartupHooks& hooks);
void startup_task_mcp(const StartupContext& ctx, const StartupHooks& hooks);
void startup_task_alerts(const StartupContext& ctx, const StartupHooks& hooks);

// Spawns the seven through ctx.app.spawn (run here, one after the other,
// when there is no spawner), in order, and returns without waiting.
void startup_tasks_spawn(const StartupContext& ctx, const StartupHooks& hooks);

// The Whisper models to preload: the speech-to-text model names of active
// agents whose provider is `local_whisper`, in byte order, without
// duplicates, at most two.
std::vector<std::string> whisper_preload_models(const std::vector<AgentSttChoice>& agents);

}  // namespace corvane::startup
