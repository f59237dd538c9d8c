// Model lists of the OpenAI-compatible servers: which listed ids are chat,
// transcription and speech models, how the list answer is read, and how
// failures are worded for the local server and for the others.
#include <gtest/gtest.h>

#include "common/reserved_port.hpp"
#include "llm/openai_world.hpp"
#include "providers/openai/models.hpp"

namespace corvane {
namespace {

using namespace openai_test;
using Ids = std::vector<std::string>;

// Every list passed through here is also checked entry by entry: the name repeats the id, there is
// no description, and the source is the API. EXPECT rather than ASSERT lets it go on and return
// all the ids.
Ids ids_of(const std::vector<ModelEntry>& entries) {
  Ids out;
  for (const auto& e : entries) {
    EXPECT_EQ(e.name, e.id);
    EXPECT_EQ(e.description, std::nullopt);
    EXPECT_EQ(e.source, ModelSource::api);
    out.push_back(e.id);
  }
  return out;
}

TEST(OpenAiModels, ChatModelRule) {
  struct Case {
    std::string provider;
    std::string id;
    bool chat;
  };
  // For openai an id must begin like a known chat family and contain no excluded word:
  // "gpt-4o-mini-tts" begins well but fails on "tts", and "davinci-002" fails at the start. For
  // the other providers here an unfamiliar name such as "qwen2.5:7b" passes, and only words like
  // "guard", "whisper" or "embed" rule it out, in either letter case.
  const Case cases[] = {
      {"openai", "gpt-4.1-mini", true},
      {"openai", "o3-mini", true},
      {"openai", "o1", true},
      {"openai", "o4-mini-2025", true},
      {"openai", "chatgpt-4o-latest", true},
      {"openai", "GPT-4O", true},  // compared in lower case
      {"openai", "gpt-4o-mini-tts", false},
      {"openai", "gpt-4o-realtime-preview", false},
      {"openai", "gpt-4o-transcribe", false},
      {"openai", "gpt-4o-search-preview", false},
      {"openai", "gpt-image-1", false},
      {"openai", "ft:gpt-4o", false},  // a prefix in front of gpt-
      {"openai", "text-embedding-3-small", false},
      {"openai", "davinci-002", false},
      {"openai", "omni-moderation-latest", false},
      {"openai", "sora-2", false},
      {"groq", "llama-3.3-70b-versatile", true},
      {"groq", "meta-llama/llama-guard-4-12b", false},
      {"groq", "whisper-large-v3", false},
      {"groq", "playai-tts", false},
      {"groq", "canopylabs/Orpheus-v1-english", false},
      {"deepseek", "deepseek-chat", true},
      {"local_openai", "nomic-EMBED-text", false},
      {"local_openai", "qwen2.5:7b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_chat_model(c.provider, c.id), c.chat) << c.provider << " " << c.id;
}

TEST(OpenAiModels, StageListsOfOneServer) {
  // One served list mixes chat, transcription and speech models, with a duplicate and near misses,
  // so each reader has to pick its own from the same input.
  World w(njson{{"models",
                 {"whisper-large-v3", "llama-3.3-70b-versatile", "meta-llama/llama-guard-4-12b", "playai-tts",
                  "Whisper-Upper", "whisper-large-v3", "gpt-4o-transcribe-diarize", "gpt-4o-mini-tts",
                  "gpt-realtime-tts", "qwen/qwen3-32b"}}});
  w.key("groq", "gsk");
  auto target = provider_base_url(w.ctx, "groq");
  ASSERT_TRUE(target.ok());
  // Runs a list function on the runtime. A failure is recorded and gives an empty list, so the
  // comparisons after it still run.
  auto list = [&](auto fn) {
    auto r = w.rt.block_on(fn(target.value()));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() ? ids_of(r.value()) : Ids{};
  };
  // "Whisper-Upper" is missing here and from the transcription list below: the chat rule ignores
  // case when it excludes, the transcription rule does not when it includes.
  EXPECT_EQ(list(openai_list_models), (Ids{"llama-3.3-70b-versatile", "qwen/qwen3-32b"}));
  EXPECT_EQ(list(openai_stt_models), (Ids{"whisper-large-v3"}));  // case-sensitive, diarize left out
  // The result is sorted, so "gpt-4o-mini-tts" comes before "playai-tts" although it was served
  // after it. "gpt-realtime-tts" is left out in spite of its ending.
  EXPECT_EQ(list(openai_tts_models), (Ids{"gpt-4o-mini-tts", "playai-tts"}));
  for (const auto& r : w.requests("/models")) {
    EXPECT_EQ(r["path"], "/openai/v1/models");
    EXPECT_EQ(r["headers"].value("authorization", ""), "Bearer gsk");
  }

  // The local server lists everything it has, through the client.
  auto local = w.build("local_openai");
  ASSERT_TRUE(local);
  auto all = w.models(*local);
  ASSERT_TRUE(all.ok());
  // Ten ids are served and "whisper-large-v3" is there twice, which leaves nine. No chat filter is
  // applied on this path.
  EXPECT_EQ(all->size(), 9u);
  // Groq's listing paths end in /v1/models as well, so the last request is taken, which is the
  // local one.
  EXPECT_FALSE(w.requests("/v1/models").back()["headers"].contains("authorization"));
}

TEST(OpenAiModels, ListAnswersReadLeniently) {
  struct Case {
    std::string body;
    std::optional<Ids> ids;  // none: the invalid-list error
  };
  // JSON of an unexpected shape gives an empty list; only text that is not JSON, the empty body
  // included, gives an error. In the first row b, a, b becomes a, b, and entries without a string
  // id are skipped one by one.
  const Case cases[] = {
      {R"({"data":[{"id":"b"},{"id":"a"},{"id":"b"},{"object":"model"},{"id":7},"c"]})", Ids{"a", "b"}},
      {R"({"object":"list"})", Ids{}},
      {R"({"data":{"id":"a"}})", Ids{}},
      {R"([{"id":"a"}])", Ids{}},
      {"<html>busy</html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    World w(njson{{"models_body", c.body}});
    auto local = w.build("local_openai");
    ASSERT_TRUE(local);
    auto r = w.models(*local);
    if (c.ids) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(ids_of(r.value()), *c.ids);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), app_error_new(codes::provider, "Local LLM sent an invalid model list."));
    }
  }
}

TEST(OpenAiModels, FailuresNameTheServer) {
  testing::ReservedPort refusing;
  const std::string closed = refusing.base();
  World w(njson{{"models_status", 401}, {"models_error", "Invalid API Key"}});
  w.key("groq", "gsk");
  auto groq = w.build("groq");
  ASSERT_TRUE(groq);
  // This request still reaches the fake, which answers 401; the addresses are changed only
  // afterwards.
  auto refused = w.models(*groq);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("Groq"), std::string::npos) << refused.error().text();

  w.ctx.local_llm_address = closed + "/v1";
  w.ctx.base_overrides["groq"] = closed;
  // Both clients are built again after the change, so that they carry the closed address.
  auto local = w.build("local_openai");
  groq = w.build("groq");
  ASSERT_TRUE(local && groq);
  auto r = w.models(*local);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), app_error_new(codes::network, "The local LLM server at " + closed +
                                                         "/v1 isn't responding. Start Ollama or LM Studio, or change "
                                                         "the address in Local models."));
  ui_language_set(UiLanguage::It);
  // The local client is built anew after the switch to Italian, so its label and its messages
  // belong to the same language.
  local = w.build("local_openai");
  r = w.models(*local);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Il server LLM locale su " + closed +
                                   "/v1 non risponde. Avvia Ollama o LM Studio oppure cambia l'indirizzo in Modelli "
                                   "locali.");
  r = w.models(*groq);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "network");
  // The wording for a cloud provider must not mention the local LLM server in this language
  // either.
  EXPECT_EQ(r.error().message.find("LLM"), std::string::npos) << r.error().text();
}

}  // namespace
}  // namespace corvane
