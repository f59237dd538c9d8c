#pragma once
// What a whole voice call on the real clock needs around the session: an
// application on an in-memory database whose provider addresses point at a
// fake provider server, the engine installed with a host that keeps every
// event, and the small waits such a test makes on what it can see.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/temp_dir.hpp"
#include "db/migrations.hpp"
#include "db/open.hpp"
#include "audio/resampler.hpp"
#include "engine/session_start.hpp"
#include "json/value.hpp"
#include "app/app_state.hpp"
#include "app/contexts/engine_context.hpp"
#include "base/log.hpp"
#include "platform/secret_store_memory.hpp"
#include "providers/base_overrides.hpp"
#include "runtime/runtime.hpp"
#include "secrets/vault.hpp"
#include "support/call_leg.hpp"

namespace corvane::testing_leg {

// The engine's host: keeps every event with its payload as JSON text.
class RecordingHost final : public engine::EngineHost {
 public:
  void emit(std::string_view name, json::Value payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), json::dump(payload)});
  }
  void notify(engine::NotifyKind, std::string_view, std::string_view) override {}
  Settings settings() const override { return app_state_settings(*app.lock()); }
  std::shared_ptr<engine::EngineContext> context() const override { return engine_context(app.lock()); }
  std::optional<std::filesystem::path> vad_model_path() const override { return vad_model; }

  // Events named `name` whose payload holds `part`.
  std::size_t count(std::string_view name, std::string_view part = "") const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& [event, payload] : events_)
      if (event == name && payload.find(part) != std::string::npos) ++n;
    return n;
  }

  // Weak: the application state keeps the engine's host, so a strong
  // reference here would keep both alive past the test.
  std::weak_ptr<AppState> app;
  std::optional<std::filesystem::path> vad_model;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// The session logs what the caller's microphone heard once the agent's
// audio has been played out: the agent fell silent.
inline constexpr std::string_view kAgentFellSilent = "microfon în timpul replicii agentului";

// The 16 kHz samples the fake's one synthesised sentence (500 ms at 24 kHz)
// becomes.
inline std::size_t fake_sentence_samples() {
  auto r = engine::audio::resampler_new(24000, 16000);
  std::vector<std::int16_t> in(12000, 1000);
  return engine::audio::resampler_process(r, in).size();
}

// Log records holding `part`.
inline std::size_t logged(const log::Capture& cap, std::string_view part) {
  std::size_t n = 0;
  for (const auto& r : cap.records())
    if (r.text.find(part) != std::string::npos) ++n;
  return n;
}

// Polls `cond` for up to 20 s of real time.
inline bool wait_until(const std::function<bool()>& cond) {
  using namespace std::chrono_literals;
  auto until = std::chrono::steady_clock::now() + 20s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The caller's side of a live call on the real clock: caller audio goes
// into the session one 20 ms frame per 20 ms, like a phone line.
class PacedLine {
 public:
  explicit PacedLine(std::shared_ptr<engine::SessionInbox> commands)
      : commands_(std::move(commands)),
        start_(std::chrono::steady_clock::now()),
        caller([this](engine::TransportMessage m) { commands_->post(std::move(m)); },
               [this] { std::this_thread::sleep_until(start_ + ++frames_ * std::chrono::milliseconds(20)); }) {}
  PacedLine(const PacedLine&) = delete;
  PacedLine& operator=(const PacedLine&) = delete;

  // Plays silence until `done`, at most `limit`; whether `done` came.
  bool silence_until(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    using namespace std::chrono_literals;
    for (auto t = 0ms; t < limit; t += 20ms) {
      if (done()) return true;
      caller.silence(20ms);
    }
    return done();
  }

 private:
  std::shared_ptr<engine::SessionInbox> commands_;
  std::chrono::steady_clock::time_point start_;
  std::uint64_t frames_ = 0;

 public:
  CallerFeeder caller;
};

// An application for voice calls against a fake provider server: `bases`
// maps provider ids to the fake's addresses, `keys` are (provider id, key)
// pairs stored in the vault. `app` stays null (with a test failure) when the
// application cannot be made.
struct VoiceCallWorld {
  VoiceCallWorld(std::string_view name, const std::string& bases,
                 const std::vector<std::pair<std::string, std::string>>& keys, std::filesystem::path vad_model)
      : dir(std::string(name)) {
    ::setenv(std::string(kProviderBasesVariable).c_str(), bases.c_str(), 1);
    SecretVault vault = secret_vault_with_store(std::make_shared<MemorySecretStore>());
    for (const auto& [provider, key] : keys)
      if (!secret_set(vault, "provider:" + provider, key)) ADD_FAILURE() << "the key of " << provider;
    auto conn = db::db_open_memory(db::kSchemaVersion);
    if (!conn.ok()) {
      ADD_FAILURE() << conn.error().message;
      return;
    }
    DataDirs dirs;
    dirs.root = dir.path;
    dirs.recordings = dir.path / "recordings";
    std::filesystem::create_directories(dirs.recordings);
    auto made = app_state_new(std::move(conn).value(), dirs, vault);
    ::unsetenv(std::string(kProviderBasesVariable).c_str());
    if (!made.ok()) {
      ADD_FAILURE() << made.error().message;
      return;
    }
    app = std::move(made).value();
    host->app = app;
    host->vad_model = std::move(vad_model);
    engine::EngineEnv env;
    env.rt = &rt;
    env.host = host;
    engine_services_install(*app, env);
  }
  ~VoiceCallWorld() { rt.shutdown(); }

  // A voice test call of `agent` whose media runs on `leg`; none (with a
  // test failure) when it does not start.
  std::optional<engine::CallSessionHandle> start_call(const AgentInput& agent,
                                                      std::shared_ptr<engine::CallTransport> leg) {
    auto started = engine::test_voice_session_start(engine_context(*app), std::nullopt, agent, std::nullopt);
    if (!started.ok()) {
      ADD_FAILURE() << started.error().message;
      return std::nullopt;
    }
    engine::CallSessionHandle handle = std::move(started.value().handle);
    if (!handle.commands->post(engine::transport::MediaStarted{std::move(leg)})) {
      ADD_FAILURE() << "the media start was not taken";
      return std::nullopt;
    }
    return handle;
  }

  runtime::Runtime rt{runtime::RuntimeOptions{2, 2, nullptr}};
  testing::TempFolder dir;
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<AppState> app;
};

}  // namespace corvane::testing_leg
