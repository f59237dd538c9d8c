#pragma once
// A call session's world for tests: a runtime on a manual clock, an
// application state on a real (in-memory) SQLite database, an engine host
// that records what it is asked to emit and show, a scripted language model
// registered on the provider hub like any provider, and a teardown that
// records how the call ended.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/migrations.hpp"
#include "db/open.hpp"
#include "db/turns.hpp"
#include "engine/session/lifecycle.hpp"
#include "engine/session/reply.hpp"
#include "engine/session/session.hpp"
#include "i18n/language.hpp"
#include "json/value.hpp"
#include "app/app_state.hpp"
#include "app/contexts/engine_context.hpp"
#include "platform/secret_store_memory.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "secrets/vault.hpp"

namespace corvane::session_testing {

using namespace std::chrono_literals;

struct Emitted {
  std::string name;
  std::string payload;  // compact JSON
};

class RecordingHost final : public engine::EngineHost {
 public:
  // Holds the state weakly, as the program's host does: the state holds the
  // host once the engine is installed on it.
  explicit RecordingHost(const std::shared_ptr<AppState>& app) : app_(app) {}

  void emit(std::string_view name, json::Value payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), json::dump(payload)});
    cv_.notify_all();
  }
  void notify(engine::NotifyKind kind, std::string_view title, std::string_view body) override {
    std::lock_guard lock(mu_);
    notes_.push_back({std::to_string(int(kind)), std::string(title) + "|" + std::string(body)});
  }
  Settings settings() const override {
    auto app = app_.lock();
    return app ? app_state_settings(*app) : Settings{};
  }
  std::shared_ptr<AppState> app_state() const override { return app_.lock(); }
  std::shared_ptr<engine::EngineContext> context() const override { return engine_context(app_.lock()); }
  std::optional<std::filesystem::path> vad_model_path() const override { return vad_model; }

  // The detector's model the calls load (none: the energy detector).
  std::optional<std::filesystem::path> vad_model;

  std::vector<Emitted> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<Emitted> notes() const {
    std::lock_guard lock(mu_);
    return notes_;
  }
  std::vector<Emitted> named(std::string_view name) const {
    std::vector<Emitted> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  // Waits (real time, bounded) until `n` events of the name whose payload
  // contains `part` have been emitted.
  bool wait_for(std::string_view name, std::size_t n, std::string_view part = "",
                std::chrono::milliseconds limit = 10s) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      std::size_t c = 0;
      for (auto& e : events_)
        if (e.name == name && e.payload.find(part) != std::string::npos) ++c;
      return c >= n;
    });
  }

 private:
  std::weak_ptr<AppState> app_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Emitted> events_;
  std::vector<Emitted> notes_;
};

// One scripted answer: its items in order (after `delay` on the session's
// clock), or an error before the answer starts.
struct Answer {
  std::vector<LlmStreamItem> items;
  runtime::Duration delay{0};
  std::optional<AppError> start_error;
};

inline Answer text_answer(std::string text, std::optional<TokenUsage> usage = TokenUsage{10, 5}) {
  return Answer{{LlmStreamEvent(llm::TextDelta{std::move(text)}), LlmStreamEvent(llm::Finished{usage, StopReason::Stop})}};
}
inline Answer tool_answer(std::string id, std::string name, std::string args, std::string text = "") {
  Answer a;
  if (!text.empty()) a.items.push_back(LlmStreamEvent(llm::TextDelta{text}));
  a.items.push_back(LlmStreamEvent(llm::ToolCallStart{id, name, 0}));
  a.items.push_back(LlmStreamEvent(llm::ToolCallArgsDelta{args, 0}));
  a.items.push_back(LlmStreamEvent(llm::Finished{TokenUsage{3, 2}, StopReason::ToolCalls}));
  return a;
}

class ScriptedModel final : public LanguageModel {
 public:
  explicit ScriptedModel(runtime::Runtime& rt) : rt_(rt) {}
  std::string provider_name() const override { return "test_llm"; }
  Async<Result<LlmEventStream>> chat_stream(ChatRequest request) const override {
    Answer answer;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
      if (!answers_.empty()) {
        answer = std::move(answers_.front());
        answers_.pop_front();
      } else {
        answer = text_answer("Bine.");
      }
    }
    cv_.notify_all();
    if (answer.start_error) co_return *answer.start_error;
    auto [tx, rx] = runtime::unbounded_channel<LlmStreamItem>();
    auto body = [](runtime::Runtime* rt, runtime::Sender<LlmStreamItem> tx, Answer a) -> Async<void> {
      if (a.delay.count() > 0) co_await runtime::sleep_for(rt->clock(), a.delay);
      for (auto& item : a.items) tx.try_send(std::move(item));
    };
    rt_.spawn(body(&rt_, std::move(tx), std::move(answer))).detach();
    co_return LlmEventStream(std::move(rx));
  }
  Async<Result<std::vector<ModelEntry>>> llm_models() const override { co_return std::vector<ModelEntry>{}; }

  void push(Answer a) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(a));
  }
  std::vector<ChatRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  bool wait_requests(std::size_t n, std::chrono::milliseconds limit = 10s) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
  }

 private:
  runtime::Runtime& rt_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::deque<Answer> answers_;
  mutable std::vector<ChatRequest> requests_;
};

// How the call ended, as the teardown was given it, with what the test
// wants to see of the session.
struct Ended {
  CallStatus status = CallStatus::live;
  std::optional<std::string> note;
  CallEndReason reason;
  std::vector<ChatMessage> history;
  engine::CallSession::LoopCounters loop;
  std::vector<engine::ModelUsage> llm_usage;
};

class TestTransport final : public engine::CallTransport {
 public:
  void send_audio(std::span<const std::int16_t>) override {}
  void clear() override {}
  void end(CallStatus, std::string_view) override {}
};

struct World {
  runtime::ManualClock clock;
  runtime::Runtime rt{runtime::RuntimeOptions{2, 2, &clock}};
  std::shared_ptr<AppState> app;
  std::shared_ptr<RecordingHost> host;
  std::shared_ptr<ScriptedModel> model;
  engine::EngineEnv env;

  std::mutex end_mu;
  std::condition_variable end_cv;
  std::optional<Ended> ended;

  // `scripted_model`: the scripted model answers as `local_openai`; without
  // it the hub's own clients answer (at the addresses of
  // CORVANE_PROVIDER_BASES).
  explicit World(bool scripted_model = true) {
    SecretVault vault = secret_vault_with_store(std::make_shared<MemorySecretStore>());
    auto conn = db::db_open_memory(db::kSchemaVersion);
    EXPECT_TRUE(conn.ok());
    auto s = app_state_new(std::move(conn).value(), DataDirs{}, vault);
    EXPECT_TRUE(s.ok());
    app = std::move(s).value();
    host = std::make_shared<RecordingHost>(app);
    model = std::make_shared<ScriptedModel>(rt);
    auto m = model;
    if (scripted_model) app->providers->register_llm("local_openai",
                                 [m](const ProviderContext&, const StageConfig&) -> Result<std::shared_ptr<LanguageModel>> {
                                   return std::shared_ptr<LanguageModel>(m);
                                 });
    env.rt = &rt;
    env.host = host;
    env.teardown = [this](std::unique_ptr<engine::CallSession> s, CallStatus status, std::optional<std::string> note,
                          CallEndReason reason) -> Async<void> {
      co_await s->writer->drain();
      std::lock_guard lock(end_mu);
      ended = Ended{status, note, reason, s->history, s->loop, s->llm_usage};
      end_cv.notify_all();
    };
  }
  ~World() { rt.shutdown(); }

  static AgentInput agent(std::string first_message = "Bună ziua, sunt Ana.") {
    AgentInput a;
    a.name = "Ana";
    a.prompt = "Ești recepționera clinicii.";
    a.first_message = std::move(first_message);
    a.llm = StageConfig{StageKind::local, "local_openai", "m1", std::nullopt};
    a.advanced.opening = OpeningMode::fixed;
    return a;
  }

  // An agent as the editor sends it for a test call: complete, so that it
  // passes the check every stored agent passes.
  static AgentInput draft() {
    AgentInput a = agent();
    a.stt = StageConfig{StageKind::cloud, "deepgram", "nova-3", std::nullopt};
    a.tts = StageConfig{StageKind::cloud, "elevenlabs", "eleven_flash_v2_5", std::string("v1")};
    return a;
  }

  engine::CallStartRequest chat(AgentInput a) {
    engine::CallStartRequest r;
    r.agent = std::move(a);
    r.source = CallSource::test_chat;
    r.transport = std::make_shared<TestTransport>();
    return r;
  }

  bool wait_end(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(end_mu);
    return end_cv.wait_for(lock, limit, [&] { return ended.has_value(); });
  }

  std::vector<CallTurn> turns(const std::string& call_id) {
    auto t = db::db_call_turns(*app->db, call_id);
    EXPECT_TRUE(t.ok());
    return t.ok() ? t.value() : std::vector<CallTurn>{};
  }
};

}  // namespace corvane::session_testing
