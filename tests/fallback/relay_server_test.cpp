// An answer continued on the backup through the real chat-completions client
// and the fake chat-completions server: the backup's request carries what
// was said and the system note.
#include <gtest/gtest.h>

#include "common/fake_provider.hpp"
#include "i18n/language.hpp"
#include "platform/secret_store_memory.hpp"
#include "providers/factories.hpp"
#include "providers/fallback.hpp"
#include "providers/fallback_relay.hpp"
#include "providers/hub.hpp"
#include "providers/llm_stream_common.hpp"
#include "runtime/runtime.hpp"

namespace corvane {
namespace {

using njson = nlohmann::json;

TEST(FallbackRelayServer, BackupRequestCarriesTheSpokenTextAndTheNote) {
  ui_language_set(UiLanguage::En);
  // Both models sit on the same fake server, and the model name picks the answer: m1 breaks off
  // with "boom", m2 greets again and then says something new.
  testing::FakeProvider fake({.providers = {"openai_chat"},
                              .settings = {{"openai_chat",
                                            {{"answers",
                                              // The error chunk comes before the third piece: "Bună ziua. Cu ce" is all
                                              // that is sent.
                                              {{"m1", {{"text", {"Bună ziua. ", "Cu ce", " vă"}},
                                                       {"error_after", 3},
                                                       {"error_message", "boom"}}},
                                               {"m2", {{"text", {"Bună ziua! ", "Vă pot ajuta cu o programare?"}}}}}}}}}});
  // Declared outside the block below so the collected results outlive the runtime, which is
  // destroyed before the checks start.
  std::vector<std::string> lines;
  std::vector<FallbackSwitch> switches;
  {
    runtime::Runtime rt;
    auto hub = std::make_shared<ProviderHub>(HttpClient(), BaseOverrides{});
    ProviderContext ctx = provider_context_build(*hub, secret_vault_with_store(std::make_shared<MemorySecretStore>()),
                                                 fake.base() + "/v1");
    StageFallbacks fallbacks;
    // Same provider as the primary, only the model differs, so the model field of a recorded
    // request tells which link sent it.
    fallbacks.llm = StageConfig{StageKind::local, "local_openai", "m2", std::nullopt};
    auto chain = rt.block_on(fallback_build_llm_chain(
        rt, StageConfig{StageKind::local, "local_openai", "m1", std::nullopt}, fallbacks, false, 0, hub, ctx));
    ASSERT_TRUE(chain.ok()) << chain.error().text();
    ChatRequest request;
    request.messages.push_back(ChatMessage{ChatRole::user, "salut", {}, {}, {}});
    // The coroutine captures nothing and takes the chain and request by value, so its frame keeps
    // both alive across each suspension.
    lines = rt.block_on([](std::shared_ptr<LlmFallbackChain> c, ChatRequest r) -> Async<std::vector<std::string>> {
      auto start = fallback_llm_stream(std::move(c), std::move(r));
      Result<LlmEventStream> stream = co_await std::move(start);
      std::vector<std::string> out;
      if (!stream) {
        out.push_back("error: " + stream.error().text());
        co_return out;
      }
      for (;;) {
        auto next = stream->recv();
        std::optional<LlmStreamItem> item = co_await std::move(next);
        // An empty optional marks the end of the stream; an error arrives as an ordinary item and
        // does not stop the loop.
        if (!item) break;
        if (const auto* e = std::get_if<AppError>(&*item)) {
          out.push_back("error: " + e->text());
        } else {
          out.push_back(llm_event_line(std::get<LlmStreamEvent>(*item)));
        }
      }
      co_return out;
    }(*chain, request));
    switches = fallback_switches_snapshot(**chain);
  }
  ui_language_set(UiLanguage::Ro);

  // Stops the test before the indexing below could run past the end; the exact count is checked
  // afterwards.
  ASSERT_GE(lines.size(), 3u);
  // "Cu ce" had arrived too, but the relay held it back as an unfinished sentence, so it shows up
  // in no line.
  EXPECT_EQ(lines[0], "text: Bună ziua. ");
  // The backup's "Bună ziua! " is skipped as a repeat of "Bună ziua. ": the differing end mark
  // does not make it new.
  EXPECT_EQ(lines[1], "text: Vă pot ajuta cu o programare?");
  EXPECT_TRUE(lines[2].starts_with("done: stop")) << lines[2];
  EXPECT_EQ(lines.size(), 3u);
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].code, "provider");
  // English because the interface language was En while the chain ran.
  EXPECT_EQ(switches[0].reason, "The model returned an error: boom");

  std::vector<njson> chats;
  for (auto& r : fake.requests())
    if (r["path"].get<std::string>().ends_with("/chat/completions")) chats.push_back(r);
  // One request per link: the failed primary is not asked a second time.
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_EQ(chats[0]["json"]["model"], "m1");
  EXPECT_EQ(chats[0]["json"]["messages"].size(), 1u);
  const njson& backup = chats[1]["json"];
  EXPECT_EQ(backup["model"], "m2");
  const njson& messages = backup["messages"];
  // The original user message, the text already spoken, and the note.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0]["content"], "salut");
  EXPECT_EQ(messages[1]["role"], "assistant");
  // Only what was sent on counts as said, without its trailing space; the held-back "Cu ce" is
  // left out so the backup does not build on words nobody heard.
  EXPECT_EQ(messages[1]["content"], "Bună ziua.");
  // The note travels as a user message, although its text calls itself a system note.
  EXPECT_EQ(messages[2]["role"], "user");
  // Romanian even with the interface set to English: the note does not follow the interface
  // language here.
  EXPECT_EQ(messages[2]["content"],
            "[Notă de sistem: răspunsul tău de mai sus s-a întrerupt din cauza unei probleme tehnice; clientul l-a "
            "auzit deja în întregime. Continuă răspunsul exact de unde a rămas, fără să repeți nimic din el și fără "
            "să pomenești întreruperea.]");
}

}  // namespace
}  // namespace corvane
