// agent_stage_status: the context gathered with its time limits, the
// candidates' model lists and the three stage cards.
#include <future>

#include "app/settings_change.hpp"
#include "engine/session/chain.hpp"
#include "provider_commands/world.hpp"
#include "providers/defaults.hpp"
#include "runtime/channel.hpp"

namespace corvane::provider_commands_test {
namespace {

// Runs the agent_stage_status command, and the profile and translation commands that share its key
// checks, by name in a World, and compares their JSON answers. A test saves keys, points provider
// addresses at a FakeProvider and passes an engine of three stages; the cards come back in the
// order stt, llm, tts. Message texts follow the interface language, so it is set before they are
// compared. The installed probe and chain builder don't belong to a World, so they are put back
// after use. The two tests about time limits move a ManualClock and don't sleep through the limit.
njson stage(const char* provider, const char* model = "") {
  // The kind follows from the id: "local_piper" gives "local" and "openai" gives "cloud", so the
  // two can't disagree in a test.
  return njson{{"kind", std::string_view(provider).starts_with("local_") ? "local" : "cloud"},
               {"provider", provider},
               {"model", model}};
}

njson engine(njson stt, njson llm, njson tts) { return njson{{"stt", stt}, {"llm", llm}, {"tts", tts}}; }

// Reads the whole settings record, changes one field and writes it back, so the other settings
// keep their values. A failed ASSERT here returns from this helper only; the calling test runs on.
void set_local_address(World& w, const std::string& address) {
  Settings s = app_state_settings(*w.state);
  s.local_llm_endpoint = address;
  ASSERT_TRUE(w.state->settings.write(s));
}

class StageStatus : public ::testing::Test {
 protected:
  // Runs even when a test stops at a failed ASSERT, so a probe installed by one test can't answer
  // in the next. By then the locals of the test body, the World among them, are gone.
  void TearDown() override {
    local_server_probe_install({});
    local_catalogue_hooks_install({});
  }
};

TEST_F(StageStatus, AllStagesUsableAskNobody) {
  testing::FakeProvider fake;
  WorldOptions o;
  o.bases["openai"] = fake.base() + "/v1";
  World w(o);
  set_local_address(w, "  ");
  w.put("provider:openai", "sk-1");
  auto checks = w.run("agent_stage_status", {{"engine", engine(stage("openai"), stage("openai"), stage("openai"))},
                                             {"language", "ro-RO"}});
  ASSERT_EQ(checks.size(), 3u);
  const char* order[] = {"stt", "llm", "tts"};
  for (int i = 0; i < 3; ++i) {
    // Whole objects are compared, so an extra field would fail too. njson::array() is spelled out
    // because empty braces would give null, and a card without fixes carries an empty array.
    EXPECT_EQ(checks[i], (njson{{"stage", order[i]}, {"usable", true}, {"problem", nullptr}, {"fixes", njson::array()},
                                {"backup", nullptr}}));
  }
  // The fake records what reaches it, so an empty record shows that a saved key which was never
  // tested counts as usable without asking the provider.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(StageStatus, AMissingKeyOffersAnotherReadyProviderFirst) {
  // Each {{"id", ...}} is an object with one pair, and the braces around the two make an array, so
  // the body reads {"data": [{"id": ...}, {"id": ...}]}.
  testing::FakeProvider fake(testing::FakeProviderOptions{njson::array(
      {route("GET", "/v1/models", {{"json", {{"data", {{{"id", "gpt-transcribe"}}, {{"id", "gpt-6-luna"}}}}}}})})});
  WorldOptions o;
  o.bases["openai"] = fake.base() + "/v1";
  World w(o);
  set_local_address(w, "");
  w.put("provider:openai", "sk-1");
  ui_language_set(UiLanguage::En);
  auto checks = w.run("agent_stage_status", {{"engine", engine(stage("groq"), stage("openai"), stage("openai"))},
                                             {"language", "auto"}});
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[0]["usable"], false);
  EXPECT_EQ(checks[0]["problem"], "Groq has no saved API key.");
  // The order is part of the contract: the switch to a ready provider comes first with a complete
  // stage_config, and the way to the keys page comes last with a null one.
  ASSERT_EQ(checks[0]["fixes"].size(), 2u);
  EXPECT_EQ(checks[0]["fixes"][0]["kind"], "use");
  EXPECT_EQ(checks[0]["fixes"][0]["label"], "Use OpenAI");
  EXPECT_EQ(checks[0]["fixes"][0]["stage_config"]["provider"], "openai");
  EXPECT_EQ(checks[0]["fixes"][0]["stage_config"]["kind"], "cloud");
  // Checks that some model was chosen, not which one. A null here would make get throw and fail
  // the test.
  EXPECT_FALSE(checks[0]["fixes"][0]["stage_config"]["model"].get<std::string>().empty());
  EXPECT_EQ(checks[0]["fixes"][1], (njson{{"label", "Add the Groq key"}, {"kind", "open_providers"},
                                          {"stage_config", nullptr}}));
  // One stage's missing key doesn't spread: the language model on OpenAI stays usable.
  EXPECT_EQ(checks[1]["usable"], true);
  // The candidate's live list was asked for once.
  EXPECT_EQ(requests_to(fake, "/v1/models").size(), 1u);
}

// A key the provider refused at its last test is as good as none: each stage
// on it says so, also once the vault is read afresh as after a restart, and
// offers the test again and a change of key; another key saved is not
// tested yet and reads as it did before any test.
TEST_F(StageStatus, AKeyRefusedAtItsLastTestMakesItsStagesNotReady) {
  testing::FakeProvider fake(testing::FakeProviderOptions{
      njson::array({route("GET", "/v1/models", {{"status", 401}, {"json", {{"error", {{"message", "bad"}}}}}})})});
  WorldOptions o;
  o.bases["openai"] = fake.base() + "/v1";
  World w(o);
  set_local_address(w, "");
  w.put("provider:openai", "sk-refused-0123456789");
  ui_language_set(UiLanguage::En);
  const njson all_openai = engine(stage("openai"), stage("openai"), stage("openai"));
  auto ready = w.run("agent_stage_status", {{"engine", all_openai}, {"language", "en-US"}});
  ASSERT_EQ(ready.size(), 3u);
  for (const njson& c : ready) EXPECT_EQ(c["usable"], true) << "not tested yet: as before";
  // This call returns the error and also leaves the mark that the later cards read; without it
  // they would stay usable as in the loop above.
  ASSERT_EQ(w.run("provider_test", {{"id", "openai"}})["code"], "unauthorized");

  // Puts a fresh vault over the same store and arms one read failure, which clear_faults takes
  // back at once. What remains is a vault with nothing in memory, so the refusal must come from
  // what was stored. In the opposite order the next read would fail.
  w.vault_unreadable_once();
  w.store->clear_faults();
  auto checks = w.run("agent_stage_status", {{"engine", all_openai}, {"language", "en-US"}});
  ASSERT_EQ(checks.size(), 3u) << checks.dump();
  for (const njson& c : checks) {
    EXPECT_EQ(c["usable"], false) << c.dump();
    EXPECT_EQ(c["problem"], "OpenAI: the last key test failed (401)");
    // Must stop the test when it fails: with fewer than two fixes, size() - 2 would wrap around to
    // a huge index. Fixes before the last two aren't checked.
    ASSERT_GE(c["fixes"].size(), 2u) << c.dump();
    const njson& fixes = c["fixes"];
    EXPECT_EQ(fixes[fixes.size() - 2], (njson{{"label", "Test again"}, {"kind", "test_key"}, {"stage_config", nullptr}}));
    EXPECT_EQ(fixes[fixes.size() - 1], (njson{{"label", "Change key"}, {"kind", "open_providers"}, {"stage_config", nullptr}}));
  }
  // The same stored refusal now reads in Italian, so the sentence is made when the card is asked
  // for, not when the key test failed.
  ui_language_set(UiLanguage::It);
  EXPECT_EQ(w.run("agent_stage_status", {{"engine", all_openai}, {"language", "en-US"}})[1]["problem"],
            "OpenAI: l'ultimo test della chiave non è riuscito (401)");

  // An error record has only code and message, so the presence of "id" tells that the key was
  // saved.
  ASSERT_TRUE(w.run("provider_set_key", {{"id", "openai"}, {"key", "sk-another-0123456789"}, {"region", nullptr}})
                  .contains("id"));
  for (const njson& c : w.run("agent_stage_status", {{"engine", all_openai}, {"language", "en-US"}})) {
    EXPECT_EQ(c["usable"], true) << c.dump();
  }
}

// The language profiles and the prompt translation read the keys refused at
// their last test as the agent's stages do: an English profile on OpenAI's
// refused key isn't ready and says why; a translation on it is refused
// before any request, and one with a backup whose key works goes there.
TEST_F(StageStatus, ProfilesAndTheTranslationReadTheRefusedKeys) {
  // The whole translation in one chunk that also says stop. The route sends it as one event and
  // closes the stream with [DONE].
  const njson chunk = {{"id", "c1"}, {"object", "chat.completion.chunk"},
                       {"choices", {{{"index", 0}, {"delta", {{"role", "assistant"}, {"content", "You are an assistant."}}},
                                     {"finish_reason", "stop"}}}}};
  testing::FakeProvider fake(testing::FakeProviderOptions{njson::array(
      {route("GET", "/v1/models", {{"status", 401}, {"json", {{"error", {{"message", "bad"}}}}}}),
       route("POST", "/groq/chat/completions", {{"sse", {{{"data", chunk.dump()}}, {{"data", "[DONE]"}}}}})})});
  WorldOptions o;
  // Both providers share one fake and differ in their path, so a recorded path tells which of them
  // was asked.
  o.bases["openai"] = fake.base() + "/v1";
  o.bases["groq"] = fake.base() + "/groq";
  World w(o);
  set_local_address(w, "");
  w.put("provider:openai", "sk-refused-0123456789");
  w.put("provider:groq", "gsk-good-0123456789");
  ui_language_set(UiLanguage::En);
  ASSERT_EQ(w.run("provider_test", {{"id", "openai"}})["code"], "unauthorized");

  AgentInput input;
  input.name = "T";
  input.prompt = "Ești un asistent.";
  input.llm = StageConfig{StageKind::cloud, "openai", "gpt-4o-mini", std::nullopt};
  LanguageProfile english;
  english.language = AgentLanguage::en_US;
  english.stt = StageConfig{StageKind::cloud, "openai", "whisper-1", std::nullopt};
  english.tts = StageConfig{StageKind::cloud, "openai", "tts-1", "alloy"};
  input.languages = {english};
  // Written from the real types, so the JSON has the shape the commands expect; it stays editable
  // because a backup is added further down.
  njson agent = njson::parse(json::to_text(input));
  const njson status = w.run("agent_language_status", {{"agent", agent}});
  ASSERT_EQ(status.size(), 1u) << status.dump();
  EXPECT_EQ(status[0]["language"], "en-US");
  EXPECT_EQ(status[0]["stt_problem"], "OpenAI: the last key test failed (401)") << status.dump();
  EXPECT_EQ(status[0]["voice_problem"], "OpenAI: the last key test failed (401)") << status.dump();

  // The key test above has already sent a request, so the later checks compare with this count and
  // not with zero.
  const std::size_t asked = fake.requests().size();
  EXPECT_EQ(w.run("agent_translate_prompt", {{"agent", agent}, {"language", "en-US"}}),
            (njson{{"code", "provider"},
                   {"message", "The agent's language model can't be used right now: OpenAI: the last key test failed "
                               "(401)"}}));
  EXPECT_EQ(fake.requests().size(), asked);
  // The program's chains: the backup is built where the refused key is not.
  engine::llm_chain_builder_install(engine::fallback_llm_chain_builder(w.rt, w.state->providers));
  agent["fallbacks"]["llm"] = stage("groq", "llama-3.3-70b-versatile");
  EXPECT_EQ(w.run("agent_translate_prompt", {{"agent", agent}, {"language", "en-US"}}), "You are an assistant.");
  // The builder above was made with this World's runtime and hub, which end with the test, so it
  // must be replaced before then. The check before this is an EXPECT so that a mismatch still gets
  // here.
  engine::llm_chain_builder_install(engine::single_link_llm_chain);
  EXPECT_EQ(requests_to(fake, "/groq/chat/completions").size(), 1u);
  EXPECT_EQ(fake.requests().size(), asked + 1);
}

TEST_F(StageStatus, TheLocalServerIsProbedForItsModels) {
  testing::FakeProvider fake(testing::FakeProviderOptions{njson::array({route(
      "GET", "/v1/models", {{"json", {{"data", {{{"id", "llama3"}}, {{"id", "nomic-embed-text"}}}}}}})})});
  World w;
  // The address ends in a slash, yet the models must be asked for at /v1/models, the only route
  // the fake has.
  set_local_address(w, fake.base() + "/v1/");
  w.put("provider:openai", "sk-1");
  ui_language_set(UiLanguage::En);
  auto checks = w.run("agent_stage_status", {{"engine", engine(stage("openai"), stage("local_openai", "llama3"),
                                                               stage("openai"))},
                                             {"language", "en-US"}});
  EXPECT_EQ(checks[1]["usable"], true);
  // This model is in the server's answer but counts as absent: it makes embeddings and can't hold
  // a chat.
  checks = w.run("agent_stage_status", {{"engine", engine(stage("openai"), stage("local_openai", "nomic-embed-text"),
                                                          stage("openai"))},
                                        {"language", "en-US"}});
  EXPECT_EQ(checks[1]["problem"], "The model “nomic-embed-text” doesn't exist on the local LLM server.");
}

TEST_F(StageStatus, AServerThatDoesNotAnswerIsGivenUpAfterItsLimit) {
  // Declared before the World, whose runtime uses it: locals end in reverse order, so the clock
  // outlives the runtime.
  runtime::ManualClock clock;
  World w(WorldOptions{{}, &clock});
  set_local_address(w, "http://127.0.0.1:11434/v1");
  // A probe that never answers.
  auto [never_tx, never_rx] = runtime::oneshot<LocalServerProbe>();
  auto rx = std::make_shared<runtime::Receiver<LocalServerProbe>>(std::move(never_rx));
  local_server_probe_install([rx](ProviderHttp, std::string) -> Async<LocalServerProbe> {
    auto got = rx->recv();
    auto item = co_await std::move(got);
    // A closed channel would give no item and so a default probe at once. never_tx stays alive to
    // keep the probe waiting.
    co_return item.value_or(LocalServerProbe{});
  });
  ui_language_set(UiLanguage::En);
  // run blocks until the command has answered, so it gets its own thread while this one moves the
  // clock.
  auto answer = std::async(std::launch::async, [&] {
    return w.run("agent_stage_status", {{"engine", engine(stage("local_whisper"), stage("local_openai"),
                                                          stage("local_piper"))},
                                        {"language", "ro-RO"}});
  });
  // The limit must be armed before the clock moves; otherwise it would be counted from the later
  // time and the steps below would fall short.
  ASSERT_TRUE(clock.wait_pending(1));
  clock.advance(std::chrono::milliseconds(1499));
  // At 1499 ms the command must still be waiting, and the last millisecond ends it, so the limit
  // is 1500 ms. The 50 ms are real time, given to a wrong early answer to show itself.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock.advance(std::chrono::milliseconds(1));
  auto checks = answer.get();
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[1]["problem"], "The local LLM server (Ollama / LM Studio) isn't responding.");
  EXPECT_EQ(checks[1]["fixes"].back()["kind"], "open_local_models");
  EXPECT_EQ(checks[0]["problem"], "No Whisper model downloaded.");
  EXPECT_EQ(checks[2]["problem"], "No Piper voice downloaded.");
  // Comes after the cards are out: a late answer must do no harm to a command that has stopped
  // waiting.
  never_tx.send(LocalServerProbe{true, {"late"}});
}

TEST_F(StageStatus, ALateModelListGivesWayToTheCatalogue) {
  runtime::ManualClock clock;
  runtime::Runtime rt(runtime::RuntimeOptions{1, 1, &clock});
  auto [tx, rx_owned] = runtime::oneshot<Result<std::vector<ModelEntry>>>();
  auto rx = std::make_shared<runtime::Receiver<Result<std::vector<ModelEntry>>>>(std::move(rx_owned));
  // The receiver is a parameter and not a capture: a coroutine copies its parameters into its own
  // frame, while captures stay in the lambda object.
  auto slow = [](std::shared_ptr<runtime::Receiver<Result<std::vector<ModelEntry>>>> r)
      -> Async<Result<std::vector<ModelEntry>>> {
    auto got = r->recv();
    auto item = co_await std::move(got);
    if (!item) co_return app_error_new(codes::internal, "gone");
    co_return std::move(*item);
  };
  auto task = rt.spawn(provider_models_within_budget(rt, "groq", PipelineStage::llm, slow(rx)));
  ASSERT_TRUE(clock.wait_pending(1));
  clock.advance(std::chrono::milliseconds(2500));
  KnownModelList got = task.wait();
  EXPECT_EQ(got.provider, "groq");
  // No value, which differs from a known but empty list.
  EXPECT_EQ(got.models, std::nullopt);
  // A failed listing is nothing as well.
  auto failing = []() -> Async<Result<std::vector<ModelEntry>>> { co_return app_error_new(codes::network, "down"); };
  EXPECT_EQ(rt.block_on(provider_models_within_budget(rt, "groq", PipelineStage::llm, failing())).models,
            std::nullopt);
  // tx and rx were declared after the runtime and end before it, so its work is stopped while they
  // still exist.
  rt.shutdown();
}

}  // namespace
}  // namespace corvane::provider_commands_test
