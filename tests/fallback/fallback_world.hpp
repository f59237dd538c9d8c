#pragma once
// What the fallback tests share: a runtime on a manual clock, a hub whose
// registered factories make scripted in-process providers, and a consumer
// that collects a stream's items.
//
// A scripted language model answers nothing by itself: each chat_stream
// call is recorded and waits until the test answers it (an error, or a
// stream the test feeds). No timer is involved, so the only timers on the
// clock are those of the code under test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/wait_until.hpp"
#include "i18n/language.hpp"
#include "base/log.hpp"
#include "platform/secret_store_memory.hpp"
#include "providers/fallback.hpp"
#include "providers/fallback_relay.hpp"
#include "providers/hub.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

namespace corvane::fallback_testing {

using namespace std::chrono_literals;
namespace rt = corvane::runtime;

// Polls `cond` for up to 10 s of real time (for effects of other threads
// that no clock or channel reports).
inline bool eventually(const std::function<bool()>& cond) { return testing::wait_until(cond, 10s); }

inline LlmStreamItem text(std::string t) { return LlmStreamEvent(llm::TextDelta{std::move(t)}); }
inline LlmStreamItem finished(StopReason r = StopReason::Stop) { return LlmStreamEvent(llm::Finished{std::nullopt, r}); }
inline LlmStreamItem tool_start(std::string id, std::string name, std::uint32_t index) {
  return LlmStreamEvent(llm::ToolCallStart{std::move(id), std::move(name), index});
}
inline LlmStreamItem tool_args(std::string t, std::uint32_t index) {
  return LlmStreamEvent(llm::ToolCallArgsDelta{std::move(t), index});
}
inline LlmStreamItem turn_content(std::string marker) {
  json::Value v = json::Value::object();
  v["marker"] = std::move(marker);
  return LlmStreamEvent(llm::ProviderTurnContent{std::move(v)});
}

// One chat_stream call of a scripted model, waiting for the test's answer.
struct Call {
  ChatRequest request;
  std::optional<rt::OneshotSender<Result<LlmEventStream>>> gate;

  // Answers with a stream holding `items`; the returned sender feeds it
  // further (dropping it ends the stream).
  rt::Sender<LlmStreamItem> stream(std::vector<LlmStreamItem> items) {
    auto [tx, rx] = rt::bounded_channel<LlmStreamItem>(64);
    for (auto& item : items) EXPECT_TRUE(tx.try_send(std::move(item)));
    EXPECT_TRUE(gate->send(Result<LlmEventStream>(std::move(rx))));
    return std::move(tx);
  }
  // Answers with a complete stream.
  void complete(std::vector<LlmStreamItem> items) { stream(std::move(items)).close(); }
  void fail(AppError e) { EXPECT_TRUE(gate->send(Result<LlmEventStream>(std::move(e)))); }
  // Whether the caller still waits for the answer.
  bool waited_for() const { return !gate->receiver_closed(); }
};

// The calls of one scripted model, in order.
class Script {
 public:
  void add(std::shared_ptr<Call> c) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(std::move(c));
    }
    cv_.notify_all();
  }
  // The call number `n` (from 0), waiting for it up to 10 s.
  Call& call(std::size_t n) {
    std::unique_lock lock(mu_);
    bool ok = cv_.wait_for(lock, 10s, [&] { return calls_.size() > n; });
    if (!ok) throw std::runtime_error("no call " + std::to_string(n));
    return *calls_[n];
  }
  std::size_t count() const {
    std::lock_guard lock(mu_);
    return calls_.size();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Call>> calls_;
};

class ScriptedLlm : public LanguageModel {
 public:
  ScriptedLlm(std::string id, std::shared_ptr<Script> script) : id_(std::move(id)), script_(std::move(script)) {}
  std::string provider_name() const override { return id_; }
  Async<Result<LlmEventStream>> chat_stream(ChatRequest request) const override {
    auto [tx, rx] = rt::oneshot<Result<LlmEventStream>>();
    auto call = std::make_shared<Call>();
    call->request = std::move(request);
    call->gate.emplace(std::move(tx));
    script_->add(call);
    auto wait = rx.recv();
    std::optional<Result<LlmEventStream>> answer = co_await std::move(wait);
    if (!answer) co_return app_error_new(codes::internal, "unanswered");
    co_return std::move(*answer);
  }
  Async<Result<std::vector<ModelEntry>>> llm_models() const override { co_return std::vector<ModelEntry>{}; }

 private:
  std::string id_;
  std::shared_ptr<Script> script_;
};

class NamedStt : public SpeechToText {
 public:
  explicit NamedStt(std::string id) : id_(std::move(id)) {}
  std::string provider_name() const override { return id_; }
  Async<Result<Transcript>> transcribe(AudioClip, TranscribeOptions) const override { co_return Transcript{id_}; }
  Async<Result<std::vector<ModelEntry>>> stt_models() const override { co_return std::vector<ModelEntry>{}; }

 private:
  std::string id_;
};

class NamedTts : public TextToSpeech {
 public:
  explicit NamedTts(std::string id) : id_(std::move(id)) {}
  std::string provider_name() const override { return id_; }
  Async<Result<AudioStream>> synthesize(std::string, SynthesisOptions) const override {
    co_return app_error_new(codes::internal, "not used");
  }
  Async<Result<std::vector<VoiceEntry>>> tts_voices(std::string) const override { co_return std::vector<VoiceEntry>{}; }
  Async<Result<std::vector<ModelEntry>>> tts_models() const override { co_return std::vector<ModelEntry>{}; }

 private:
  std::string id_;
};

// What a consumer read from a stream.
class Collector {
 public:
  void add(LlmStreamItem item) {
    {
      std::lock_guard lock(mu_);
      items_.push_back(std::move(item));
    }
    cv_.notify_all();
  }
  void end() {
    {
      std::lock_guard lock(mu_);
      ended_ = true;
    }
    cv_.notify_all();
  }
  bool wait_items(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return items_.size() >= n; });
  }
  bool wait_end() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return ended_; });
  }
  std::vector<LlmStreamItem> items() const {
    std::lock_guard lock(mu_);
    return items_;
  }
  bool ended() const {
    std::lock_guard lock(mu_);
    return ended_;
  }
  std::vector<std::string> lines() const;

  // fallback_llm_stream's own error (set before the end).
  std::optional<AppError> start_error;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<LlmStreamItem> items_;
  bool ended_ = false;
};

inline Async<void> collect(LlmEventStream stream, std::shared_ptr<Collector> out) {
  for (;;) {
    auto next = stream.recv();
    std::optional<LlmStreamItem> item = co_await std::move(next);
    if (!item) break;
    out->add(std::move(*item));
  }
  out->end();
}

// The items in one line each: "text: …", "tool: id name #i", "args: … #i",
// "turn: marker", "done: reason", "error: [code] message".
inline std::vector<std::string> lines(const std::vector<LlmStreamItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (const auto* e = std::get_if<AppError>(&item)) {
      out.push_back("error: " + e->text());
      continue;
    }
    const auto& ev = std::get<LlmStreamEvent>(item);
    if (const auto* t = std::get_if<llm::TextDelta>(&ev)) out.push_back("text: " + t->text);
    if (const auto* t = std::get_if<llm::ToolCallStart>(&ev))
      out.push_back("tool: " + t->id + " " + t->name + " #" + std::to_string(t->index));
    if (const auto* t = std::get_if<llm::ToolCallArgsDelta>(&ev))
      out.push_back("args: " + t->text + " #" + std::to_string(t->index));
    if (const auto* t = std::get_if<llm::ProviderTurnContent>(&ev))
      out.push_back("turn: " + t->value["marker"].get<std::string>());
    if (const auto* t = std::get_if<llm::Finished>(&ev)) out.push_back("done: " + std::to_string(int(t->reason)));
  }
  return out;
}

inline std::vector<std::string> Collector::lines() const { return fallback_testing::lines(items()); }

inline StageConfig cloud(std::string provider, std::string model = "", std::optional<std::string> voice = {}) {
  return StageConfig{StageKind::cloud, std::move(provider), std::move(model), std::move(voice)};
}

// A runtime on a manual clock, a hub and a context on a memory vault
// (no key stored).
struct World {
  rt::ManualClock clock;
  std::unique_ptr<rt::Runtime> runtime = std::make_unique<rt::Runtime>(rt::RuntimeOptions{.clock = &clock});
  std::shared_ptr<ProviderHub> hub = std::make_shared<ProviderHub>(HttpClient(), BaseOverrides{});
  ProviderContext context = provider_context_build(*hub, secret_vault_with_store(std::make_shared<MemorySecretStore>()), "");
  std::map<std::string, std::shared_ptr<Script>> scripts;
  std::map<std::string, std::shared_ptr<std::atomic<int>>> builds;

  World() { ui_language_set(UiLanguage::En); }
  ~World() {
    runtime.reset();
    ui_language_set(UiLanguage::Ro);
  }

  std::atomic<int>& build_count(const std::string& id) {
    auto& c = builds[id];
    if (!c) c = std::make_shared<std::atomic<int>>(0);
    return *c;
  }

  // A scripted language model registered under `id`; `fails` makes every
  // build of it fail with that error instead.
  std::shared_ptr<Script> llm(const std::string& id, std::optional<AppError> fails = std::nullopt) {
    auto script = std::make_shared<Script>();
    scripts[id] = script;
    auto count = builds[id] = std::make_shared<std::atomic<int>>(0);
    hub->register_llm(id, [id, script, count, fails](const ProviderContext&,
                                                      const StageConfig&) -> Result<std::shared_ptr<LanguageModel>> {
      ++*count;
      if (fails) return *fails;
      return std::shared_ptr<LanguageModel>(std::make_shared<ScriptedLlm>(id, script));
    });
    return script;
  }
  void stt(const std::string& id, std::optional<AppError> fails = std::nullopt) {
    auto count = builds[id] = std::make_shared<std::atomic<int>>(0);
    hub->register_stt(id, [id, count, fails](const ProviderContext&,
                                             const StageConfig&) -> Result<std::shared_ptr<SpeechToText>> {
      ++*count;
      if (fails) return *fails;
      return std::shared_ptr<SpeechToText>(std::make_shared<NamedStt>(id));
    });
  }
  void tts(const std::string& id, std::optional<AppError> fails = std::nullopt) {
    auto count = builds[id] = std::make_shared<std::atomic<int>>(0);
    hub->register_tts(id, [id, count, fails](const ProviderContext&,
                                             const StageConfig&) -> Result<std::shared_ptr<TextToSpeech>> {
      ++*count;
      if (fails) return *fails;
      return std::shared_ptr<TextToSpeech>(std::make_shared<NamedTts>(id));
    });
  }

  std::shared_ptr<LlmFallbackChain> llm_chain(StageConfig primary, std::optional<StageConfig> backup,
                                              bool local = false, ChainLanguage lang = 0) {
    StageFallbacks f;
    f.llm = std::move(backup);
    auto built = runtime->block_on(fallback_build_llm_chain(*runtime, std::move(primary), f, local, lang, hub, context));
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().text());
    return built.ok() ? built.value() : nullptr;
  }

  // Starts an answer in a consumer task that collects its items; dropping
  // `consumer` drops the stream.
  struct Answer {
    std::shared_ptr<Collector> items = std::make_shared<Collector>();
    rt::JoinHandle<void> consumer;
  };
  Answer answer(std::shared_ptr<LlmFallbackChain> chain, ChatRequest request) {
    Answer a;
    a.consumer = runtime->spawn(start_and_collect(std::move(chain), std::move(request), a.items));
    return a;
  }

  static Async<void> start_and_collect(std::shared_ptr<LlmFallbackChain> chain, ChatRequest request,
                                       std::shared_ptr<Collector> out) {
    auto op = fallback_llm_stream(std::move(chain), std::move(request));
    Result<LlmEventStream> started = co_await std::move(op);
    if (!started) {
      out->start_error = started.error();
      out->end();
      co_return;
    }
    auto reading = collect(std::move(started).value(), out);
    co_await std::move(reading);
  }
};

inline ChatRequest hello_request() {
  ChatRequest r;
  r.model = "ignored";
  r.messages.push_back(ChatMessage{ChatRole::system, "Be brief.", {}, {}, {}});
  r.messages.push_back(ChatMessage{ChatRole::user, "salut", {}, {}, {}});
  return r;
}

}  // namespace corvane::fallback_testing
