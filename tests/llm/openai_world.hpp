#pragma once
// The OpenAI-compatible clients against the chat-completions fake: a
// fakeprov running the openai_chat module with the test's settings, a vault
// on a memory store, a hub whose HTTP client may run on a manual clock, and
// helpers that build a client through the factory and read its answer as
// lines ("text: …", "done: stop 1/2", "error: [code] message").
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/fake_provider.hpp"
#include "i18n/language.hpp"
#include "platform/secret_store_memory.hpp"
#include "providers/factories.hpp"
#include "providers/hub.hpp"
#include "providers/llm_stream_common.hpp"
#include "providers/openai/client.hpp"
#include "runtime/runtime.hpp"
#include "secrets/vault.hpp"

namespace corvane::openai_test {

using njson = nlohmann::json;

inline ChatMessage user(std::string text) {
  return ChatMessage{ChatRole::user, std::move(text), {}, std::nullopt, std::nullopt};
}

inline LlmTool lookup_tool() {
  return LlmTool{"lookup", "Finds a booking", json::Value{{"type", "object"}, {"properties", json::Value::object()}}};
}

inline ChatRequest ask(std::string model, std::string text = "salut") {
  ChatRequest r;
  r.model = std::move(model);
  r.messages.push_back(user(std::move(text)));
  return r;
}

struct World {
  explicit World(njson settings = njson::object(), runtime::Clock* clock = nullptr)
      : fake({.providers = {"openai_chat"}, .settings = {{"openai_chat", std::move(settings)}}}),
        hub(HttpClient(HttpClientOptions{.clock = clock}), BaseOverrides{}) {
    ui_language_set(UiLanguage::En);
    vault = secret_vault_with_store(std::make_shared<MemorySecretStore>());
    ctx = provider_context_build(hub, vault, fake.base() + "/v1");
    for (const char* id : {"groq", "deepseek", "openai"}) {
      const std::string prefix = std::string(id) == "groq" ? "/openai/v1" : std::string(id) == "openai" ? "/v1" : "";
      ctx.base_overrides[id] = fake.base() + prefix;
    }
  }
  ~World() { ui_language_set(UiLanguage::Ro); }

  void key(std::string_view provider, std::string_view value) {
    ASSERT_TRUE(secret_set(vault, fmt::format("provider:{}", provider), value).ok());
  }

  std::shared_ptr<LanguageModel> build(const std::string& provider) {
    StageKind kind = provider.starts_with("local_") ? StageKind::local : StageKind::cloud;
    auto built = llm_provider_build(hub, ctx, StageConfig{kind, provider, "", std::nullopt});
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().text());
    return built.ok() ? std::move(built).value() : nullptr;
  }

  Result<LlmEventStream> open(const LanguageModel& model, ChatRequest request) {
    return rt.block_on([](const LanguageModel* m, ChatRequest r) -> Async<Result<LlmEventStream>> {
      auto ask = m->chat_stream(std::move(r));
      co_return co_await std::move(ask);
    }(&model, std::move(request)));
  }

  // The next item as a line; nothing once the stream has ended.
  std::optional<std::string> next(LlmEventStream& stream) {
    auto item = rt.block_on([](LlmEventStream* s) -> Async<std::optional<LlmStreamItem>> {
      auto recv = s->recv();
      co_return co_await std::move(recv);
    }(&stream));
    if (!item) return std::nullopt;
    if (const auto* e = std::get_if<AppError>(&*item)) return "error: " + e->text();
    return llm_event_line(std::get<LlmStreamEvent>(*item));
  }

  // The whole answer as lines, or the one error line of a refused request.
  std::vector<std::string> answer(const LanguageModel& model, ChatRequest request) {
    auto stream = open(model, std::move(request));
    if (!stream) return {"error: " + stream.error().text()};
    std::vector<std::string> lines;
    while (auto line = next(stream.value())) lines.push_back(std::move(*line));
    return lines;
  }

  Result<std::vector<ModelEntry>> models(const LanguageModel& model) {
    return rt.block_on([](const LanguageModel* m) -> Async<Result<std::vector<ModelEntry>>> {
      auto list = m->llm_models();
      co_return co_await std::move(list);
    }(&model));
  }

  // Requests the fake received on paths ending in `suffix`.
  std::vector<njson> requests(std::string_view suffix) const {
    std::vector<njson> out;
    for (auto& r : fake.requests())
      if (r["path"].get<std::string>().ends_with(suffix)) out.push_back(r);
    return out;
  }

  testing::FakeProvider fake;
  runtime::Runtime rt;
  ProviderHub hub;  // after the runtime: its connections go before the I/O context does
  SecretVault vault;
  ProviderContext ctx;
};

}  // namespace corvane::openai_test
