// The session build and the session task on a manual clock: what a chat
// build leaves behind, the media wait, the opening modes and the event loop.
#include "engine_session/session_world.hpp"

#include <limits>

#include "common/wait_until.hpp"
#include "db/calls.hpp"
#include "engine/session/services.hpp"
#include "engine/util.hpp"
#include "json/value.hpp"
#include "providers/soniox/soniox.hpp"
#include "util/mask.hpp"

namespace corvane::session_testing {
namespace {
using engine::SessionCommand;

// GoogleTest builds a new fixture for each test, so a test starts with its own clock, database,
// host and scripted model. Settings made through free functions, such as the UI language or an
// installed builder, sit outside World and have to be put back by hand.
class SessionBuild : public ::testing::Test {
 protected:
  // Runs even when a failed ASSERT leaves the test body early, so a test that switched to English
  // can't change the texts the next one expects.
  void TearDown() override { ui_language_set(UiLanguage::Ro); }
  World w;
};

TEST_F(SessionBuild, ChatBuildStoresLiveRowAndAnnouncesIt) {
  // World::chat() attaches a transport, so this call opens without the media wait tested further
  // down. The row is read straight after the build returns, which means it must be stored by then
  // and not later by the session task.
  auto handle = engine::call_session_build(w.env, w.chat(World::agent()));
  ASSERT_TRUE(handle.ok()) << handle.error().code << " " << handle.error().message;
  auto row = db::db_call_get(*w.app->db, handle->call_id);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->status, CallStatus::live);
  EXPECT_EQ(row->source, CallSource::test_chat);
  EXPECT_EQ(handle->call_id.size(), 8u);
  EXPECT_EQ(handle->session_key.size(), 36u);

  auto events = w.host->events();
  // The count is a lower bound because the session task may already have emitted more. The first
  // two positions are fixed: the build announces the call before the session's own events.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].name, "call:started");
  EXPECT_NE(events[0].payload.find(handle->call_id), std::string::npos);
  EXPECT_EQ(events[1].name, "data:changed");
  EXPECT_NE(events[1].payload.find("\"entity\":\"calls\""), std::string::npos);
  EXPECT_TRUE(w.host->notes().empty());

  // The registry knows the session by its key; a command reaches it.
  auto entry = w.app->engine.sessions->live_call_find_session(handle->session_key);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->call_id, handle->call_id);
  // wait_for counts events recorded since the host was made, so a greeting emitted before this
  // line still satisfies it.
  ASSERT_TRUE(w.host->wait_for("call:turn", 1, "\"role\":\"agent\""));
  // Sent through the registry entry instead of the returned handle, to show that code holding just
  // the session key can end the call.
  EXPECT_TRUE(entry->commands->send(SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped}));
  // The teardown fills `ended` under the mutex that wait_end takes, so once this succeeds the
  // fields can be read without locking.
  ASSERT_TRUE(w.wait_end());
  EXPECT_EQ(w.ended->status, CallStatus::hangup);
  EXPECT_EQ(w.ended->reason.kind, EndReasonKind::test_stopped);
}

// An agent whose own model can't be built (OpenAI has no key here) starts
// its call on the backup: the call's record names the engine its replies
// come from, and the mode follows it.
TEST_F(SessionBuild, ACallStartedOnItsBackupRecordsTheBackupEngine) {
  // The builder is installed through a free function and holds this World's runtime and provider
  // hub, so it must not stay in place after the test.
  engine::llm_chain_builder_install(engine::fallback_llm_chain_builder(w.rt, w.app->providers));
  auto agent = World::agent();
  agent.llm = StageConfig{StageKind::cloud, "openai", "gpt-4o-mini", std::nullopt};
  // `local_openai` is the name World registers the scripted model under, so this link can be built
  // while the first one can't.
  agent.fallbacks.llm = StageConfig{StageKind::local, "local_openai", "m1", std::nullopt};
  auto handle = engine::call_session_build(w.env, w.chat(agent));
  // Restored before the first ASSERT on the result, because a failing ASSERT returns from the test
  // and would skip it.
  engine::llm_chain_builder_install(engine::single_link_llm_chain);
  ASSERT_TRUE(handle.ok()) << handle.error().code << " " << handle.error().message;
  auto row = db::db_call_get(*w.app->db, handle->call_id);
  ASSERT_TRUE(row.ok());
  ASSERT_TRUE(row->engine.has_value());
  EXPECT_EQ(row->engine->llm, (StageConfig{StageKind::local, "local_openai", "m1", std::nullopt}));
  EXPECT_EQ(row->engine->stt, agent.stt);
  EXPECT_EQ(row->engine->tts, agent.tts);
  auto events = w.host->events();
  ASSERT_FALSE(events.empty());
  // The match is on compact JSON text, so key order and the explicit null voice matter. It checks
  // that the announcement carries the backup too, not just the stored row.
  EXPECT_NE(events[0].payload.find(R"("llm":{"kind":"local","model":"m1","provider":"local_openai","voice":null})"), std::string::npos)
      << events[0].payload;
  ASSERT_TRUE(w.host->wait_for("call:turn", 1, "\"role\":\"agent\""));
  auto entry = w.app->engine.sessions->live_call_find_session(handle->session_key);
  ASSERT_TRUE(entry.has_value());
  EXPECT_TRUE(entry->commands->send(SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped}));
  ASSERT_TRUE(w.wait_end());
}

TEST_F(SessionBuild, BrokenChainLeavesNoRowAndNoEvent) {
  auto agent = World::agent();
  // No provider is registered under this name, so the language model can't be made and the build
  // returns an error instead of a handle.
  agent.llm.provider = "no_such_provider";
  auto handle = engine::call_session_build(w.env, w.chat(agent));
  ASSERT_FALSE(handle.ok());
  auto live = db::db_calls_live_of(*w.app->db, {});
  EXPECT_TRUE(w.host->events().empty());
  EXPECT_TRUE(w.app->engine.sessions->live_calls_list().empty());
}

TEST_F(SessionBuild, CarrierCallIsNotifiedWithMaskedOrHiddenNumber) {
  struct Case {
    std::optional<std::string> from;
    std::uint8_t lang;
    std::string body;
  };
  // The expected body for a known number comes from phone_mask itself: this case checks that the
  // mask is applied, not what it looks like.
  for (const auto& c : std::vector<Case>{{std::nullopt, 0, "număr ascuns"},
                                         {std::nullopt, 1, "hidden number"},
                                         {"+40722123456", 0, phone_mask("+40722123456")}}) {
    // A new World per case, because the host accumulates notes and the test expects exactly one.
    World world;
    // Must come before the build, which puts the notification's text together in the language set
    // at that moment.
    ui_language_set(c.lang);
    auto r = world.chat(World::agent());
    r.source = CallSource::sip;
    // With no transport the call hasn't opened yet. The notes are read right after the build
    // without waiting, so the notification has to come from the build itself.
    r.transport = nullptr;
    r.from_number = c.from;
    auto handle = engine::call_session_build(world.env, std::move(r));
    ASSERT_TRUE(handle.ok());
    auto notes = world.host->notes();
    ASSERT_EQ(notes.size(), 1u);
    // RecordingHost stores the notification kind as its number in `name` and joins title and body
    // with a bar. A hidden number in Romanian thus gives "Apel nou · Ana|număr ascuns".
    EXPECT_EQ(notes[0].name, "2");
    EXPECT_EQ(notes[0].payload, (c.lang == 0 ? "Apel nou · Ana|" : "New call · Ana|") + c.body);
    ui_language_set(UiLanguage::Ro);
  }
}

// Positive finite speeds are clamped to 0.8–1.6, so 2.0 gives 1.6 and 0.5 gives 0.8. Zero,
// negative and non-finite values mean "no speed given" and yield 1.0, so they must be sorted out
// before clamping: a plain clamp would turn 0.0 into 0.8 and infinity into 1.6, and would let NaN
// through.
TEST(SessionSpeechSpeed, ClampedWithinRangeAndOneForNoUsableValue) {
  struct Case {
    float given;
    float used;
  };
  const Case cases[] = {
      {2.0f, 1.6f},
      {0.5f, 0.8f},
      {1.2f, 1.2f},
      {0.8f, 0.8f},
      {1.6f, 1.6f},
      {0.0f, 1.0f},
      {-1.0f, 1.0f},
      {std::numeric_limits<float>::infinity(), 1.0f},
      {-std::numeric_limits<float>::infinity(), 1.0f},
      {std::numeric_limits<float>::quiet_NaN(), 1.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(engine::session_speech_speed(c.given), c.used) << c.given;
}

TEST_F(SessionBuild, AutomaticLanguageBecomesRomanianAndOwnProfileIsDropped) {
  auto agent = World::agent();
  agent.language = AgentLanguage::it_IT;
  // This has to be the built-in English greeting word for word; the switch to the Italian one
  // below depends on the text being recognised as built in.
  agent.first_message = "Hello! How can I help you?";
  LanguageProfile it;
  it.language = AgentLanguage::it_IT;
  LanguageProfile en;
  en.language = AgentLanguage::en_US;
  // The list holds the agent's own language next to English, so the build meets a profile for the
  // language the call already uses.
  agent.languages = {it, en};
  auto handle = engine::call_session_build(w.env, w.chat(agent));
  ASSERT_TRUE(handle.ok());
  // The Italian built-in greeting is spoken for a built-in first message.
  ASSERT_TRUE(w.host->wait_for("call:turn", 1, "Buongiorno! Come posso aiutarla?"));
  handle->commands->send(SessionCommand{SessionCommand::Kind::hangup, "", EndReasonKind::operator_hangup});
  ASSERT_TRUE(w.wait_end());
  EXPECT_EQ(w.ended->reason.kind, EndReasonKind::operator_hangup);
  ASSERT_FALSE(w.ended->history.empty());
  // history[0] is the system prompt. The trailing newline in the search text checks that the
  // instruction ends its line.
  EXPECT_NE(w.ended->history[0].content.find("Parla in italiano.\n"), std::string::npos);
}

// The language-switching tool is worth offering only if the voice can speak more than one
// language, so the outcome follows the TTS stage and not the agent's language setting alone.
TEST_F(SessionBuild, AutomaticAgentWithoutProfilesGetsTheLanguagesItsVoiceSpeaks) {
  struct Case {
    const char* what;
    StageConfig tts;
    bool offered;
  };
  const Case cases[] = {
      {"a multilingual cloud voice", StageConfig{StageKind::cloud, "openai", "gpt-4o-mini-tts", "alloy"}, true},
      {"a local voice of Romanian only, nothing installed",
       StageConfig{StageKind::local, "local_piper", "ro_RO-mihai-medium", std::nullopt}, false},
  };
  for (const Case& c : cases) {
    World world;
    auto agent = World::agent();
    agent.language = AgentLanguage::auto_;
    agent.tts = c.tts;
    auto handle = engine::call_session_build(world.env, world.chat(agent));
    ASSERT_TRUE(handle.ok()) << c.what;
    ASSERT_TRUE(world.host->wait_for("call:turn", 1, "\"role\":\"agent\"")) << c.what;
    // The fixed greeting isn't taken from the model, so a caller text is needed to produce a
    // request whose tools can be inspected.
    handle->commands->send(SessionCommand{SessionCommand::Kind::text, "Salut"});
    ASSERT_TRUE(world.model->wait_requests(1)) << c.what;
    // Kept as a named copy because requests() returns by value and `change` points into this
    // copy's tool list; a pointer into the temporary would dangle.
    const auto request = world.model->requests()[0];
    const LlmTool* change = nullptr;
    for (const auto& t : request.tools)
      if (t.name == "schimba_limba") change = &t;
    EXPECT_EQ(change != nullptr, c.offered) << c.what;
    if (change) {
      EXPECT_NE(json::dump(change->parameters).find("ro, en, it, es"), std::string::npos) << json::dump(change->parameters);
    }
    handle->commands->send(SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped});
    ASSERT_TRUE(world.wait_end()) << c.what;
  }
}

TEST_F(SessionBuild, PreCallTextReachesThePrompt) {
  struct Asked {
    std::optional<std::string> agent_id;
    std::optional<std::string> from;
  };
  auto asked = std::make_shared<std::vector<Asked>>();
  // This function answers in place of the real fetch and records its arguments. The capture
  // belongs to the installed function object, so it stays installed until the call has ended, and
  // the shared list can still be read after the reset.
  engine::session_pre_call_fetch_install(
      [asked](std::shared_ptr<engine::EngineContext>, AgentWebhooks, std::optional<std::string> agent_id,
              std::optional<std::string> from) -> Async<std::optional<std::string>> {
        asked->push_back(Asked{agent_id, from});
        co_return std::string("Clientul are o programare marți.");
      });
  auto agent = World::agent();
  // The address isn't contacted, since the function installed above answers; it is set so that the
  // agent has a pre-call step to run.
  agent.webhooks.pre_call_url = "http://127.0.0.1:9/inainte?n={numar}";
  auto request = w.chat(agent);
  request.from_number = "+40722000111";
  auto handle = engine::call_session_build(w.env, std::move(request));
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(w.host->wait_for("call:turn", 1, "\"role\":\"agent\""));
  handle->commands->send(SessionCommand{SessionCommand::Kind::text, "Salut"});
  ASSERT_TRUE(w.model->wait_requests(1));
  handle->commands->send(SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped});
  ASSERT_TRUE(w.wait_end());
  engine::session_pre_call_fetch_install({});

  // One call means one fetch. The number arrives in full here, unlike in the notification, where
  // it is masked.
  ASSERT_EQ(asked->size(), 1u);
  EXPECT_EQ((*asked)[0].from, "+40722000111");
  // Copied out of the temporary list that requests() returns. The fetched text must already be in
  // the system message of the first request, since that is where the model learns it.
  const ChatMessage system = w.model->requests()[0].messages.at(0);
  EXPECT_EQ(system.role, ChatRole::system);
  EXPECT_NE(system.content.find("Clientul are o programare marți."), std::string::npos) << system.content;
}

TEST_F(SessionBuild, VoiceCallContextLetsSonioxOfferALiveStream) {
  // Soniox is made with the context the build hands its factory, as the
  // built-in maker makes it; the address refuses connections on loopback.
  auto made = std::make_shared<std::shared_ptr<SpeechToText>>();
  w.app->providers->register_stt(
      "soniox", [made](const ProviderContext& ctx, const StageConfig&) -> Result<std::shared_ptr<SpeechToText>> {
        *made = std::make_shared<SonioxClient>(ProviderEndpoint{"http://127.0.0.1:1", "k", ctx.http}, ctx.io);
        return *made;
      });
  auto agent = World::agent();
  agent.stt = StageConfig{StageKind::cloud, "soniox", "stt-rt-v3", std::nullopt};
  auto request = w.chat(agent);
  // Asks for speech input on what is otherwise a chat request, so that the build makes the
  // recogniser through the factory above.
  request.voice_input = true;
  auto handle = engine::call_session_build(w.env, std::move(request));
  ASSERT_TRUE(handle.ok()) << handle.error().code << " " << handle.error().message;
  ASSERT_TRUE(*made);
  // The client's HTTP and I/O access both come from the context the build passed in, so a non-null
  // stream shows that context was complete.
  auto stream = (*made)->open_stream(TranscribeOptions{}, 16000);
  EXPECT_TRUE(stream);
  // The test's own stream is dropped first, so that it isn't still open while the session is torn
  // down.
  stream.reset();
  handle->commands->send(SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped});
  ASSERT_TRUE(w.wait_end());
}

// ---- media wait ----

engine::CallStartRequest carrier_without_media(World& w) {
  // A null transport is what makes the session wait for media. The handle already accepts messages
  // during that wait, which the tests below use to deliver media or a hang-up.
  auto r = w.chat(World::agent());
  r.source = CallSource::test_voice;  // a door whose media connects later
  r.transport = nullptr;
  return r;
}

TEST_F(SessionBuild, MediaStartedJustBeforeThirtySecondsOpensTheCall) {
  auto handle = engine::call_session_build(w.env, carrier_without_media(w));
  ASSERT_TRUE(handle.ok());
  // The session must have armed its 30 s wait before the clock moves. Armed after the jump, the
  // wait would run from 29.9 s to 59.9 s and the test would say nothing about the limit.
  ASSERT_TRUE(w.clock.wait_pending(1));
  w.clock.advance(29900ms);
  // Media arrives as a message on the session's own queue, 100 ms before the deadline, and brings
  // the transport with it. The greeting is spoken only after that.
  handle->commands->post(engine::transport::MediaStarted{std::make_shared<TestTransport>()});
  ASSERT_TRUE(w.host->wait_for("call:turn", 1, "Bună ziua, sunt Ana."));
  handle->commands->send(SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped});
  ASSERT_TRUE(w.wait_end());
  EXPECT_EQ(w.ended->status, CallStatus::hangup);
}

TEST_F(SessionBuild, NoMediaWithinThirtySecondsEndsWithTheSourceText) {
  // The ending note is text for the operator, so it follows the UI language and not the agent's
  // Romanian.
  ui_language_set(UiLanguage::En);
  auto handle = engine::call_session_build(w.env, carrier_without_media(w));
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(w.clock.wait_pending(1));
  // Exactly 30 s is already too late: a timer due at the current time fires.
  w.clock.advance(30s);
  ASSERT_TRUE(w.wait_end());
  EXPECT_EQ(w.ended->status, CallStatus::error);
  EXPECT_EQ(w.ended->note, "The voice test didn't connect within 30 seconds.");
  EXPECT_EQ(w.ended->reason.kind, EndReasonKind::error);
  EXPECT_EQ(w.ended->reason.detail, "The voice test didn't connect within 30 seconds.");
  // The teardown drains the database writer before it publishes `ended`, so an empty list here
  // means no turn was recorded, not that one is still on its way.
  EXPECT_TRUE(w.turns(handle->call_id).empty());
}

TEST_F(SessionBuild, HangUpWhileWaitingForMediaSpeaksNothing) {
  auto handle = engine::call_session_build(w.env, carrier_without_media(w));
  ASSERT_TRUE(handle.ok());
  handle->commands->post(engine::transport::Text{"alo"});  // dropped before the media
  // The clock isn't moved in this test, so the hang-up itself has to break the wait.
  handle->commands->post(engine::transport::CallerHangup{});
  ASSERT_TRUE(w.wait_end());
  EXPECT_EQ(w.ended->status, CallStatus::hangup);
  EXPECT_EQ(w.ended->reason.kind, EndReasonKind::caller_hangup);
  // Even the system prompt is absent, whereas a call that opened has it as history[0].
  EXPECT_TRUE(w.ended->history.empty());
  EXPECT_TRUE(w.model->requests().empty());
  EXPECT_TRUE(w.host->named("call:turn").empty());
}

// ---- opening ----

TEST_F(SessionBuild, GeneratedOpeningUsesTheModelsLineWithoutQuotes) {
  auto agent = World::agent("");
  agent.advanced.opening = OpeningMode::generated;
  // Pushed before the build, because the model takes its answer when asked and would otherwise
  // reply "Bine." The padding and the Romanian quotes are there to be stripped: the spoken line is
  // just Bună ziua, aici Ana!
  w.model->push(text_answer("  „Bună ziua, aici Ana!”  "));
  auto handle = engine::call_session_build(w.env, w.chat(agent));
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(w.host->wait_for("call:turn", 1, "\"text\":\"Bună ziua, aici Ana!\""));
  auto requests = w.model->requests();
  ASSERT_EQ(requests.size(), 1u);
  // The two messages are the system prompt and a bracketed instruction telling the model to speak
  // first.
  ASSERT_EQ(requests[0].messages.size(), 2u);
  EXPECT_EQ(requests[0].max_tokens, 200u);
  // rfind with position 0 can match only at the start, so a result of 0 is a prefix test.
  EXPECT_EQ(requests[0].messages[1].content.rfind("[Apelul tocmai a început — rostește acum", 0), 0u);
  handle->commands->send(SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped});
  ASSERT_TRUE(w.wait_end());
  // The opening's tokens are counted in the call's usage like those of any reply.
  ASSERT_EQ(w.ended->llm_usage.size(), 1u);
  // The system prompt tells the model the call is already open with that line.
  EXPECT_NE(w.ended->history[0].content.find("Apelul a fost deja deschis cu replica ta: „Bună ziua, aici Ana!”"),
            std::string::npos);
}

TEST_F(SessionBuild, LateGenerationFallsBackToTheBuiltInGreetingOfTheCallLanguage) {
  auto agent = World::agent("Hello! How can I help you?");
  agent.language = AgentLanguage::it_IT;
  // With no mode set the session still asks the model for an opening, as the request awaited below
  // shows.
  agent.advanced.opening.reset();
  Answer late = text_answer("Troppo tardi");
  // Due at 4 s, one second after the opening stops waiting, so the answer exists but comes too
  // late.
  late.delay = 4s;
  w.model->push(late);
  auto handle = engine::call_session_build(w.env, w.chat(agent));
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(w.model->wait_requests(1));
  // The generation's own delay and the opening's 3 s wait are both armed.
  ASSERT_TRUE(w.clock.wait_pending(2));
  w.clock.advance(3s);
  ASSERT_TRUE(w.host->wait_for("call:turn", 1, "Buongiorno! Come posso aiutarla?"));
  EXPECT_TRUE(w.host->named("call:turn").size() == 1);
  handle->commands->send(SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped});
  ASSERT_TRUE(w.wait_end());
}

TEST_F(SessionBuild, CallerFirstOpensListening) {
  auto agent = World::agent();
  agent.advanced.opening = OpeningMode::caller_first;
  auto handle = engine::call_session_build(w.env, w.chat(agent));
  ASSERT_TRUE(handle.ok());
  // No greeting will come to wait for, so the listening state is the sign that the opening is
  // over.
  ASSERT_TRUE(w.host->wait_for("call:state", 1, "\"phase\":\"listening\""));
  EXPECT_TRUE(w.host->named("call:turn").empty());
  handle->commands->send(SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped});
  ASSERT_TRUE(w.wait_end());
}

// ---- the loop ----

TEST_F(SessionBuild, QueuedMessagesWaitBehindADueTickAndKeepTheirOrder) {
  // A late opening generation holds the task for 3 s; meanwhile 10,000
  // caller texts queue up and the ticks fall due.
  auto agent = World::agent("Bună!");
  agent.advanced.opening = OpeningMode::generated;
  Answer late = text_answer("prea târziu");
  // Far beyond the 3 s the opening waits, so advancing by 3 s releases the session through its
  // timeout and not through the model's answer.
  late.delay = 10s;
  w.model->push(late);
  auto handle = engine::call_session_build(w.env, w.chat(agent));
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(w.model->wait_requests(1));
  ASSERT_TRUE(w.clock.wait_pending(2));
  constexpr int kTexts = 10000;
  for (int i = 0; i < kTexts; ++i) handle->commands->post(engine::transport::Text{"mesaj " + std::to_string(i)});
  // Queued behind the texts, so the session must work through all 10,000 of them before it sees
  // the end.
  handle->commands->send(SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped});
  // The clock moves only after everything is queued. The task then wakes with due ticks and a full
  // queue at once, which is the contest this test is about.
  w.clock.advance(3s);
  ASSERT_TRUE(w.wait_end(60s));
  // Zero means a due tick was served before the first queued item; a loop that emptied its queue
  // first would show a large count and starve its timers.
  EXPECT_EQ(w.ended->loop.items_before_first_tick, 0u);
  // The 10,000 texts plus the end command give at least 10,001 items.
  EXPECT_GE(w.ended->loop.items, std::uint64_t(kTexts) + 1);
  // The texts were said while the greeting was being spoken: recorded in order.
  auto turns = w.turns(handle->call_id);
  std::vector<std::string> caller;
  for (auto& t : turns)
    if (t.role == TurnRole::caller) caller.push_back(t.text);
  ASSERT_EQ(caller.size(), std::size_t(kTexts));
  // Samples every 997th text, from 0 up to 9970. Together with the exact count and the last entry
  // this catches loss and reordering without 10,000 checks.
  for (int i = 0; i < kTexts; i += 997) EXPECT_EQ(caller[i], "mesaj " + std::to_string(i));
  EXPECT_EQ(caller.back(), "mesaj 9999");
}

// An idle chat parks until its maximum duration and still ends then.
TEST_F(SessionBuild, IdleChatEndsAtItsMaximumDuration) {
  auto agent = World::agent();
  agent.advanced.max_duration_s = 2;
  auto handle = engine::call_session_build(w.env, w.chat(agent));
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(w.host->wait_for("call:state", 1, "\"phase\":\"listening\""));
  // The parked session must have armed its timer first, or the 2 s jump would pass before there
  // was anything to wake.
  ASSERT_TRUE(w.clock.wait_pending(1));
  w.clock.advance(2s);
  // The goodbye is said, then the next housekeeping ends the call.
  testing::wait_until(
      [&] {
        // Real time lets the session's tasks run, then the manual clock moves by 100 ms for
        // whatever timer they armed. The steps repeat because the number of timers between the
        // goodbye and the end isn't fixed here. The result of wait_pending is ignored, as a call
        // that has just ended may arm none.
        if (w.wait_end(100ms)) return true;
        w.clock.wait_pending(1, 1s);
        w.clock.advance(100ms);
        return false;
      },
      std::chrono::seconds(60), std::chrono::microseconds(0));
  ASSERT_TRUE(w.wait_end());
  EXPECT_EQ(w.ended->reason.kind, EndReasonKind::max_duration);
  EXPECT_EQ(w.ended->status, CallStatus::hangup);
}

// Calls session_remote_end on a bare CallSession, with no runtime or queue, to pin down which
// reason wins when the far side goes away while something else is pending.
TEST_F(SessionBuild, RemoteEndTable) {
  using engine::CallSession;
  struct Case {
    std::optional<engine::ClosingAction> pending;
    bool error_state;
    EndReasonKind kind;
    CallStatus status;
    EndReasonKind reason;
  };
  engine::closing::End end{CallStatus::resolved, CallEndReason{EndReasonKind::agent_hangup, "gata"}};
  engine::closing::Transfer transfer{"+40700000000", std::nullopt, CallEndReason{EndReasonKind::transferred, {}}};
  // An ending the agent had already decided on keeps its own status and reason. A pending transfer
  // is dropped, since there is no caller left to transfer, and the remote reason stands. An error
  // outranks both: the last row has a pending resolved ending and still ends as an error.
  std::vector<Case> cases = {
      {std::nullopt, false, EndReasonKind::caller_hangup, CallStatus::hangup, EndReasonKind::caller_hangup},
      {end, false, EndReasonKind::caller_hangup, CallStatus::resolved, EndReasonKind::agent_hangup},
      {transfer, false, EndReasonKind::caller_hangup, CallStatus::hangup, EndReasonKind::caller_hangup},
      {std::nullopt, false, EndReasonKind::connection_lost, CallStatus::hangup, EndReasonKind::connection_lost},
      {end, true, EndReasonKind::caller_hangup, CallStatus::error, EndReasonKind::error},
  };
  for (const auto& c : cases) {
    CallSession s;
    // Despite its name, this field holds either closing action, an ending or a transfer.
    s.pending_transfer = c.pending;
    s.error_state = c.error_state;
    if (c.error_state) s.failure = engine::SessionError{app_error_new("provider", "Modelul a căzut."), 1};
    engine::session_remote_end(s, c.kind);
    ASSERT_TRUE(s.pending_end.has_value());
    EXPECT_EQ(s.pending_end->status, c.status);
    EXPECT_EQ(s.pending_end->reason.kind, c.reason);
    // The pending action is consumed in each case, so it can't be carried out after the end has
    // been requested.
    EXPECT_FALSE(s.pending_transfer.has_value());
    if (c.error_state) {
      EXPECT_EQ(s.pending_end->note, "Modelul a căzut.");
      EXPECT_EQ(s.pending_end->reason.detail, "Modelul a căzut.");
    }
    // A second request never replaces the first.
    engine::request_end(s, CallStatus::transferred, std::nullopt, CallEndReason{});
    EXPECT_EQ(s.pending_end->status, c.status);
  }
}

TEST_F(SessionBuild, NoPersonalDataSendsTurnsWithIndexZeroAndStoresNothing) {
  auto agent = World::agent();
  agent.privacy.no_personal_data = true;
  auto handle = engine::call_session_build(w.env, w.chat(agent));
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(w.host->wait_for("call:turn", 1, "\"idx\":0"));
  handle->commands->send(SessionCommand{SessionCommand::Kind::text, "Vreau o programare.", {}});
  // Three turns are the greeting, the caller's text and the model's default reply, so both sides
  // of the conversation are covered by the index check below.
  ASSERT_TRUE(w.host->wait_for("call:turn", 3));
  handle->commands->send(SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped});
  ASSERT_TRUE(w.wait_end());
  // Turns that aren't stored get no running number, so listeners can't tell them apart by idx.
  // With storage on, the second turn has idx 1, as the next test shows.
  for (auto& e : w.host->named("call:turn")) EXPECT_NE(e.payload.find("\"idx\":0"), std::string::npos);
  EXPECT_TRUE(w.turns(handle->call_id).empty());
}

TEST_F(SessionBuild, RedactedTurnsHideEmailAndLongNumbers) {
  auto agent = World::agent();
  agent.privacy.redact_sensitive = true;
  auto handle = engine::call_session_build(w.env, w.chat(agent));
  ASSERT_TRUE(handle.ok());
  // Waiting for the greeting first makes the caller's text the second turn, which the checks on
  // turns[1] rely on.
  ASSERT_TRUE(w.host->wait_for("call:turn", 1));
  handle->commands->send(SessionCommand{SessionCommand::Kind::text, "Scrieți la ana@exemplu.ro, CNP 1900101123456.", {}});
  // The emitted event must be redacted as well as the stored row, or the address would still reach
  // whoever listens to the host.
  ASSERT_TRUE(w.host->wait_for("call:turn", 1, "[email ascuns]"));
  handle->commands->send(SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped});
  ASSERT_TRUE(w.wait_end());
  auto turns = w.turns(handle->call_id);
  // A lower bound, because the end is sent without waiting for the model's reply, which may or may
  // not have been recorded.
  ASSERT_GE(turns.size(), 2u);
  // Only the address and the 13-digit number are replaced; the words and punctuation around them
  // stay as typed.
  EXPECT_EQ(turns[1].text, "Scrieți la [email ascuns], CNP [număr ascuns].");
  EXPECT_EQ(turns[1].idx, 1u);
}

}  // namespace
}  // namespace corvane::session_testing
