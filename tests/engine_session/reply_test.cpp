// The reply loop and the reply lifecycle: rounds and their limit, the
// close-without-reply guard, tool turns, stale events, deferred caller texts,
// speech that crashes, and provider failures.
#include "engine_session/session_world.hpp"

#include "db/calls.hpp"
#include "engine/session/voice_out.hpp"
#include "engine/util.hpp"

namespace corvane::session_testing {
namespace {

using engine::SessionCommand;

// Each test gets a fresh fixture, and so its own World. The tests come in two styles: whole calls
// built by start() and driven through the command channel, and handlers called directly on a
// session made by bare_session().
class Reply : public ::testing::Test {
 protected:
  // The speech task and the interface language outlive a single test, so both are put back here.
  // Without this, the throwing speech task of CrashedSpeechBecomesAnInternalError would stay
  // installed for whichever test runs next.
  void TearDown() override {
    engine::session_speech_task_install({});
    ui_language_set(UiLanguage::Ro);
  }
  World w;

  // Starts a chat whose greeting asks a question, and waits until it is heard.
  engine::CallSessionHandle start(AgentInput agent) {
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so does not
    // compile in a function that returns a handle.
    auto handle = engine::call_session_build(w.env, w.chat(std::move(agent)));
    EXPECT_TRUE(handle.ok());
    EXPECT_TRUE(w.host->wait_for("call:turn", 1, "\"role\":\"agent\""));
    return std::move(handle).value();
  }
  // Waits for the end of the call, not just for the command to be sent, so that afterwards the
  // test can read w.ended, the stored turns and the model's requests without racing the session.
  void stop(engine::CallSessionHandle& h) {
    h.commands->send(SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped});
    EXPECT_TRUE(w.wait_end());
  }
};

// The caller's text is sent with two leading spaces and one trailing space; both the model's
// message and the stored turn must hold it trimmed. The one request carries system prompt,
// greeting and caller text, in that order.
TEST_F(Reply, CallerTextGetsTheModelsAnswerWithTheWholeConversation) {
  auto h = start(World::agent("Bună ziua! Cu ce vă ajut?"));
  w.model->push(text_answer("Sigur, vă programez mâine."));
  h.commands->send(SessionCommand{SessionCommand::Kind::text, "  Vreau o programare. ", {}});
  // Waits for the text of the answer, not for the agent role: the greeting has already produced a
  // turn with that role and would satisfy the wait too early.
  ASSERT_TRUE(w.host->wait_for("call:turn", 1, "Sigur, vă programez mâine."));
  stop(h);
  auto req = w.model->requests();
  ASSERT_EQ(req.size(), 1u);
  ASSERT_EQ(req[0].messages.size(), 3u);
  EXPECT_EQ(req[0].messages[0].role, ChatRole::system);
  EXPECT_EQ(req[0].messages[1].content, "Bună ziua! Cu ce vă ajut?");
  EXPECT_EQ(req[0].messages[2].content, "Vreau o programare.");
  EXPECT_EQ(req[0].max_tokens, 700u);
  auto turns = w.turns(h.call_id);
  ASSERT_EQ(turns.size(), 3u);
  EXPECT_EQ(turns[0].role, TurnRole::agent);
  EXPECT_EQ(turns[1].role, TurnRole::caller);
  EXPECT_EQ(turns[1].text, "Vreau o programare.");
  EXPECT_EQ(turns[2].role, TurnRole::agent);
  EXPECT_TRUE(turns[2].meta.llm_ms.has_value());
  EXPECT_EQ(w.ended->llm_usage.size(), 1u);
}

TEST_F(Reply, SixRoundsOfToolCallsAndNoSeventhRequest) {
  auto h = start(World::agent());
  // Eight answers are queued for a limit of six, so the requests cannot stop merely because the
  // model ran out of answers. Every answer asks for a tool again, which would keep the loop going
  // if nothing bounded it.
  for (int i = 0; i < 8; ++i) w.model->push(tool_answer("c" + std::to_string(i), "nu_exista", "{}"));
  h.commands->send(SessionCommand{SessionCommand::Kind::text, "Caută ceva.", {}});
  ASSERT_TRUE(w.host->wait_for("call:state", 1, "\"phase\":\"listening\""));
  ASSERT_TRUE(w.host->wait_for("call:turn", 6, "\"role\":\"tool\""));
  stop(h);
  EXPECT_EQ(w.model->requests().size(), 6u);
  // Each later request carries the tool answers of the rounds before it.
  auto last = w.model->requests().back();
  // Request n carries the results of the n-1 rounds before it, so the sixth has five. The sixth
  // round's own result still becomes a tool turn, as the wait above shows, but is not sent to the
  // model.
  EXPECT_EQ(std::count_if(last.messages.begin(), last.messages.end(),
                          [](const ChatMessage& m) { return m.role == ChatRole::tool; }),
            5);
}

// The greeting's question is still open after "Nu știu încă.", so the first hang-up without any
// text is refused and the model is asked again. A second one in the same reply is accepted,
// otherwise a model that insists could never close the call.
TEST_F(Reply, SilentHangUpAtAnOpenQuestionIsSentBackOnce) {
  auto agent = World::agent("Bună ziua! Pe ce dată doriți programarea?");
  agent.advanced.goodbye_message = "La revedere!";
  auto h = start(agent);
  w.model->push(tool_answer("c1", "inchide_apelul", "{}"));
  w.model->push(tool_answer("c2", "inchide_apelul", "{}"));
  h.commands->send(SessionCommand{SessionCommand::Kind::text, "Nu știu încă.", {}});
  ASSERT_TRUE(w.wait_end());
  auto req = w.model->requests();
  ASSERT_EQ(req.size(), 2u);
  ASSERT_EQ(req[1].messages.back().role, ChatRole::tool);
  // The refusal reaches the model as the tool's answer, so it is the last message of the second
  // request. Comparing rfind(text, 0) with 0 is a prefix test; the rest of the wording is left
  // free.
  EXPECT_EQ(req[1].messages.back().content.rfind("Apelul NU s-a închis: ai folosit inchide_apelul", 0), 0u);
  // The second request closes the call; the goodbye is said first.
  EXPECT_EQ(w.ended->status, CallStatus::resolved);
  // A refused first attempt leaves no mark on the outcome: the call counts as resolved and closed
  // by the agent, the same status as an unguarded hang-up.
  EXPECT_EQ(w.ended->reason.kind, EndReasonKind::agent_hangup);
  auto turns = w.turns(h.call_id);
  ASSERT_FALSE(turns.empty());
  EXPECT_EQ(turns.back().text, "La revedere!");
}

// The greeting ends in a question here too, but the caller's goodbye settles it. The hang-up
// passes at the first attempt, hence one request where the guarded case needs two.
TEST_F(Reply, HangUpAfterTheCallersGoodbyeIsNotGuarded) {
  auto agent = World::agent("Bună ziua! Cu ce vă ajut?");
  agent.advanced.goodbye_message = "O zi bună!";
  auto h = start(agent);
  w.model->push(tool_answer("c1", "inchide_apelul", "{}"));
  h.commands->send(SessionCommand{SessionCommand::Kind::text, "Mulțumesc, la revedere!", {}});
  ASSERT_TRUE(w.wait_end());
  EXPECT_EQ(w.model->requests().size(), 1u);
  EXPECT_EQ(w.ended->status, CallStatus::resolved);
  EXPECT_EQ(w.turns(h.call_id).back().text, "O zi bună!");
}

// When the model says something along with the hang-up, that text is the farewell: the configured
// goodbye is not added, and the text also becomes the detail of the end reason.
TEST_F(Reply, TextWithHangUpSpeaksNoExtraGoodbye) {
  auto agent = World::agent("Bună ziua! Cu ce vă ajut?");
  agent.advanced.goodbye_message = "O zi bună!";
  auto h = start(agent);
  w.model->push(tool_answer("c1", "inchide_apelul", "{}", "Vă mulțumesc, o zi frumoasă."));
  h.commands->send(SessionCommand{SessionCommand::Kind::text, "Asta era tot.", {}});
  ASSERT_TRUE(w.wait_end());
  auto turns = w.turns(h.call_id);
  // Only agent turns are compared, since the list also holds the caller's turn. The two expected
  // lines are the greeting and the model's farewell; a third would be the extra goodbye.
  std::vector<std::string> agent_lines;
  for (auto& t : turns)
    if (t.role == TurnRole::agent) agent_lines.push_back(t.text);
  ASSERT_EQ(agent_lines.size(), 2u);
  EXPECT_EQ(agent_lines[1], "Vă mulțumesc, o zi frumoasă.");
  EXPECT_EQ(w.ended->reason.detail, "Vă mulțumesc, o zi frumoasă.");
}

// The request fails before any stream event arrives. On a test call the error ends the call, and
// its message is passed on unchanged as the note.
TEST_F(Reply, ModelFailureOnATestCallEndsWithError) {
  auto h = start(World::agent());
  Answer broken;
  broken.start_error = app_error_new("provider", "Modelul a răspuns cu o eroare.");
  w.model->push(broken);
  h.commands->send(SessionCommand{SessionCommand::Kind::text, "Alo?", {}});
  ASSERT_TRUE(w.wait_end());
  EXPECT_EQ(w.ended->status, CallStatus::error);
  EXPECT_EQ(w.ended->note, "Modelul a răspuns cu o eroare.");
  EXPECT_EQ(w.ended->reason.kind, EndReasonKind::error);
}

TEST_F(Reply, StreamErrorDropsTheRoundWithoutAgentTurn) {
  auto h = start(World::agent());
  Answer a;
  // Unlike a start error, this one comes after part of the text has streamed. The partial "Încep
  // să" must not be stored as something the agent said.
  a.items = {LlmStreamEvent(llm::TextDelta{"Încep să"}), AppError{"network", "Legătura s-a rupt."}};
  w.model->push(a);
  h.commands->send(SessionCommand{SessionCommand::Kind::text, "Alo?", {}});
  ASSERT_TRUE(w.wait_end());
  EXPECT_EQ(w.ended->status, CallStatus::error);
  auto turns = w.turns(h.call_id);
  EXPECT_EQ(turns.size(), 2u);  // greeting and the caller, nothing of the broken round
}

// ---- handlers on a session record of their own ----

struct Bare {
  // Owns the session. Tests take a reference through it, so the Bare must stay in scope for as
  // long as that reference is used.
  std::unique_ptr<engine::CallSession> s;
};

// Fills in by hand the fields the handlers under test need, without building a call. Handlers then
// run on the test's own thread, so their changes to the session can be checked as soon as they
// return.
Bare bare_session(World& w, CallSource source = CallSource::test_chat) {
  auto s = std::make_unique<engine::CallSession>();
  db::NewCall row;
  row.agent_name = "Ana";
  row.source = source;
  // The row is inserted first because the database assigns the id, and the session's turns are
  // later looked up under that id.
  auto stored = db::db_call_insert(*w.app->db, row);
  EXPECT_TRUE(stored.ok());
  s->env = w.env;
  s->context = engine_context(w.app);
  s->call_id = stored->id;
  s->agent = World::agent();
  s->source = source;
  s->live_state = std::make_shared<engine::LiveCallState>();
  // The receiving end goes out of scope when this function returns, so nothing reads what a
  // handler posts to events_tx. Tests have to pass follow-up events to the handler themselves.
  auto [tx, rx] = runtime::unbounded_channel<engine::MailboxItem>();
  s->events_tx = tx;
  s->writer = engine::CallWriter::start(w.rt);
  s->started = w.clock.now();
  return Bare{std::move(s)};
}

// The generation ties events to a reply: an event counts as current only if it carries the same
// number. A scripted reply is a fixed line, during which caller texts are deferred.
engine::ReplyInFlight in_flight(std::uint64_t generation, bool scripted = false) {
  engine::ReplyInFlight r;
  r.generation = generation;
  r.scripted = scripted;
  return r;
}

engine::SessionEvent reply_event(std::uint64_t generation, engine::ReplyEvent e) {
  return engine::event::Reply{generation, std::move(e)};
}

// One result of 5000 characters is kept at three lengths: 300 in the turn's text, 2000 in the
// turn's metadata and all 5000 in the history, which is what the model is given.
TEST_F(Reply, LongToolResultIsCutInTheTurnButWholeInTheHistory) {
  auto b = bare_session(w);
  auto& s = *b.s;
  s.reply = in_flight(5);
  std::string result(5000, 'r');
  auto record = std::make_shared<engine::TurnRecord>();
  record->message.role = ChatRole::assistant;
  record->message.tool_calls = {ToolCall{"t1", "cauta", "{\"q\":1}"}};
  record->tool_runs = {engine::ToolRun{record->message.tool_calls[0], result, true}};
  record->at_ms = 1200;
  engine::session_event_handle(s, reply_event(5, engine::reply::Done{record}));
  // Turns reach the database through the session's writer, so it has to be drained before they are
  // read back; otherwise the list could still be empty.
  w.rt.block_on(s.writer->drain());
  auto turns = w.turns(s.call_id);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].role, TurnRole::tool);
  EXPECT_EQ(turns[0].text, "cauta → " + std::string(300, 'r'));
  EXPECT_EQ(turns[0].meta.tool_result->size(), 2000u);
  EXPECT_EQ(turns[0].meta.tool_args, "{\"q\":1}");
  EXPECT_EQ(turns[0].meta.tool_ok, true);
  EXPECT_EQ(turns[0].at_ms, 1200);
  // The assistant message with the tool call comes first and its result second, linked by the call
  // id "t1". Chat models expect a tool result to follow the call it answers.
  ASSERT_EQ(s.history.size(), 2u);
  EXPECT_EQ(s.history[1].content.size(), 5000u);
  EXPECT_EQ(s.history[1].tool_call_id, "t1");
}

TEST_F(Reply, StaleEventsAreDroppedButTheirUsageIsKept) {
  auto b = bare_session(w);
  auto& s = *b.s;
  // Reply 5 is in flight while the events below carry generation 4, as if they were left over from
  // a reply already replaced.
  s.reply = in_flight(5);
  auto record = std::make_shared<engine::TurnRecord>();
  record->spoken_text = "vechi";
  engine::session_event_handle(s, reply_event(4, engine::reply::Done{record}));
  engine::session_event_handle(s, reply_event(4, engine::reply::Final{std::nullopt}));
  // Timing events are counted whatever their generation: the tokens and the synthesized speech
  // were used even though the reply was abandoned.
  engine::session_event_handle(s, reply_event(4, engine::reply::LlmTiming{engine::ModelUsage{{"x", "m"}, TokenUsage{1, 2}}}));
  engine::session_event_handle(s, reply_event(4, engine::reply::TtsTiming{engine::TtsUsage{{"y", "v"}, 10, 300}}));
  EXPECT_TRUE(s.history.empty());
  // The stale Final must not finish the newer reply. Were it accepted, reply 5 would be cleared
  // while still running.
  ASSERT_TRUE(s.reply.has_value());
  EXPECT_EQ(s.llm_usage.size(), 1u);
  EXPECT_EQ(s.tts_usage.size(), 1u);
}

TEST_F(Reply, HangUpWinsOverDeferredCallerTexts) {
  auto b = bare_session(w);
  auto& s = *b.s;
  s.reply = in_flight(3, true);  // a scripted line is being said
  // The scripted line is still being said, so this text is put aside instead of starting a reply
  // of its own.
  engine::caller_turn_begin(s, "Încă o întrebare", std::nullopt, 500, std::nullopt);
  ASSERT_EQ(s.deferred_caller_texts.size(), 1u);
  // Finishing the reply would normally be the moment to answer the deferred text. The closing
  // request takes precedence: the end is scheduled and no new reply starts.
  engine::session_event_handle(s, reply_event(3, engine::reply::Final{engine::ClosingRequest{}}));
  EXPECT_FALSE(s.reply.has_value());  // no reply for the deferred text
  ASSERT_TRUE(s.pending_end.has_value());
  EXPECT_EQ(s.pending_end->status, CallStatus::resolved);
  EXPECT_EQ(s.pending_end->reason.kind, EndReasonKind::agent_hangup);
}

// Ignores audio and only reports that transfers are possible. Both sessions below use it, so the
// source of the call is the one thing that decides between rescue and error.
class TransferringTransport final : public engine::CallTransport {
 public:
  void send_audio(std::span<const std::int16_t>) override {}
  void clear() override {}
  void end(CallStatus, std::string_view) override {}
  bool can_transfer() const override { return true; }
};

TEST_F(Reply, StageFailureRescuesACarrierCallToTheOwner) {
  Settings settings = app_state_settings(*w.app);
  // The spaces around the number are deliberate: the transfer target must come out trimmed.
  settings.alert_phone = " +40700111222 ";
  ASSERT_TRUE(app_state_save_settings(*w.app, settings).ok());

  auto carrier = bare_session(w, CallSource::twilio);
  carrier.s->transport = std::make_shared<TransferringTransport>();
  engine::stage_failure_handle(*carrier.s, app_error_new("timeout", "Modelul nu a răspuns la timp. Încearcă."), 1);
  ASSERT_TRUE(carrier.s->pending_transfer.has_value());
  auto* t = std::get_if<engine::closing::Transfer>(&*carrier.s->pending_transfer);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->target, "+40700111222");
  EXPECT_EQ(t->reason.kind, EndReasonKind::rescued);
  // The detail is the first sentence of the error without its full stop: "Modelul nu a răspuns la
  // timp. Încearcă." becomes "Modelul nu a răspuns la timp".
  EXPECT_EQ(t->reason.detail, "Modelul nu a răspuns la timp");
  EXPECT_TRUE(carrier.s->error_state);
  EXPECT_FALSE(carrier.s->pending_end.has_value());

  // A test chat has no real caller to rescue, so the same kind of failure ends it with an error
  // even though its transport could transfer.
  auto test = bare_session(w, CallSource::test_chat);
  test.s->transport = std::make_shared<TransferringTransport>();
  engine::stage_failure_handle(*test.s, app_error_new("timeout", "Modelul nu a răspuns la timp."), 2);
  ASSERT_TRUE(test.s->pending_end.has_value());
  EXPECT_EQ(test.s->pending_end->status, CallStatus::error);
  EXPECT_FALSE(test.s->pending_transfer.has_value());
}

TEST_F(Reply, CrashedSpeechBecomesAnInternalError) {
  engine::session_speech_task_install(
      [](engine::SpeechTaskInput) -> Async<Result<std::optional<engine::SpeechOutcome>>> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
        // exception is thus raised while the task runs, not by the call that creates it.
        throw std::runtime_error("tts exploded");
        co_return std::optional<engine::SpeechOutcome>();
      });
  engine::ReplyStart start;
  start.rt = &w.rt;
  auto [tx, rx] = runtime::unbounded_channel<engine::MailboxItem>();
  start.events_tx = tx;
  // Language index 1 is English, as in the transfer announcement at the end of the file, and the
  // expected message below is the English one.
  LanguageOverride en(1);
  auto r = w.rt.block_on(engine::session_speak_text(start, nullptr, std::nullopt, "Bună ziua. Ce faceți?"),
                         runtime::SpawnOptions{std::uint8_t(1)});
  // The exception must come back as a failed result rather than escape through block_on. Only the
  // start of the message is fixed; what follows the colon is not checked.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "internal");
  EXPECT_EQ(r.error().message.rfind("Speech synthesis stopped unexpectedly: ", 0), 0u);
}

// `schimba_limba` in a Romanian chat whose agent also speaks English: the
// result the model gets, whether `raspuns` is said, whether the model is
// asked again, and the prompt of the next reply.
TEST_F(Reply, LanguageChangeTable) {
  struct Case {
    const char* limba;
    const char* raspuns;
    // The result is checked by its start and its end, so wording between the two can change
    // without breaking the table.
    std::string result_start;
    std::string result_end;
    bool ok;
    // One if the change is accepted, since raspuns already answers the caller; two if it is
    // refused, since the model must then answer in the language that stays.
    std::size_t requests;  // of the caller's line
    const char* next_prompt_start;
  };
  // The four outcomes: a change to a language with a profile, given as "EN " to show that case and
  // spaces do not matter; the language already spoken; an unknown code; and a known language this
  // agent does not speak.
  const Case cases[] = {
      {"EN ", "Hello! How can I help?", "Gata: apelul continuă în engleză; vocea și transcrierea au fost schimbate.",
       " Replica ta a fost deja rostită clientului: „Hello! How can I help?”. Nu o repeta.", true, 1,
       "You book appointments.\n\nYou are \"Ana\""},
      {"ro", "Sigur, continuăm.", "Apelul e deja în română.",
       "Apelul e deja în română. Replica ta a fost deja rostită clientului: „Sigur, continuăm.”. Nu o repeta.", true, 1,
       "Ești recepționera clinicii."},
      {"xx", "Bonjour !",
       "Codul de limbă „xx” nu e cunoscut. Folosește un cod ISO 639-1 (de exemplu en). Apelul rămâne în română.",
       "Apelul rămâne în română.", false, 2, "Ești recepționera clinicii."},
      {"fr", "Bonjour !", "Nu vorbești ", "Rămâi în română, spune-i clientului pe scurt, în română, că nu vorbești "
       "French (fr), și continuă.", false, 2, "Ești recepționera clinicii."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limba);
    // A World per case, so that the counts of requests, states and turns start from zero each
    // time.
    World world;
    auto agent = World::agent("Bună ziua! Cu ce vă ajut?");
    LanguageProfile en;
    en.language = AgentLanguage::en_US;
    en.prompt = "You book appointments.";
    agent.languages = {en};
    auto handle = engine::call_session_build(world.env, world.chat(agent));
    ASSERT_TRUE(handle.ok());
    ASSERT_TRUE(world.host->wait_for("call:state", 1, "\"phase\":\"listening\""));
    json::Value args = json::Value::object();
    args["limba"] = c.limba;
    args["raspuns"] = c.raspuns;
    world.model->push(tool_answer("c1", "schimba_limba", json::dump(args)));
    handle->commands->send(SessionCommand{SessionCommand::Kind::text, "Do you speak another language?", {}});
    ASSERT_TRUE(world.model->wait_requests(c.requests));
    // The second listening phase marks the end of the first reply. Sending "Thanks." earlier could
    // land in a reply still running and upset the request counts: for "fr" two requests are
    // expected first, then a third.
    ASSERT_TRUE(world.host->wait_for("call:state", 2, "\"phase\":\"listening\""));
    handle->commands->send(SessionCommand{SessionCommand::Kind::text, "Thanks.", {}});
    ASSERT_TRUE(world.model->wait_requests(c.requests + 1));
    handle->commands->send(SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped});
    ASSERT_TRUE(world.wait_end());

    auto requests = world.model->requests();
    ASSERT_EQ(requests.size(), c.requests + 1) << "the model is asked again only after a refusal";
    // The last request belongs to "Thanks.", so its system message shows which prompt the language
    // change left in force: the profile's after "EN ", the agent's own in the other cases.
    EXPECT_EQ(requests.back().messages[0].content.rfind(c.next_prompt_start, 0), 0u)
        << requests.back().messages[0].content;
    const auto turns = world.turns(handle->call_id);
    // Points into turns, which therefore has to stay alive and unmodified until the last check.
    const CallTurn* tool = nullptr;
    bool raspuns_said = false;
    for (const auto& t : turns) {
      if (t.role == TurnRole::tool && t.meta.tool_name == "schimba_limba") tool = &t;
      if (t.role == TurnRole::agent && t.text == c.raspuns) raspuns_said = true;
    }
    ASSERT_NE(tool, nullptr);
    ASSERT_TRUE(tool->meta.tool_result.has_value());
    const std::string& result = *tool->meta.tool_result;
    EXPECT_EQ(result.rfind(c.result_start, 0), 0u) << result;
    // Must stop the test if the result is too short: the unsigned subtraction below would wrap
    // round and substr would throw.
    ASSERT_GE(result.size(), std::string(c.result_end).size());
    EXPECT_EQ(result.substr(result.size() - std::string(c.result_end).size()), c.result_end) << result;
    EXPECT_EQ(tool->meta.tool_ok, std::optional<bool>(c.ok));
    EXPECT_EQ(raspuns_said, c.ok);
    bool announced = false;
    for (const auto& e : world.host->named("call:state"))
      if (e.payload.find("Limba apelului: engleză") != std::string::npos) announced = true;
    // Asking for "ro" succeeds but changes nothing, so success alone is not enough for an
    // announcement; only the real switch to English makes one.
    EXPECT_EQ(announced, std::string(c.limba) == "EN ");
  }
}

// Once a call left the language it started in, its fillers are those of the
// profile of the language it speaks now; a language without a profile has
// none, and back in the starting language the agent's own apply.
TEST(LanguageFillers, FollowTheLanguageTheCallSpeaks) {
  engine::CallSession s;
  s.agent.advanced.conversation.filler_phrases = {"Stați puțin."};
  s.agent.advanced.conversation.fillers_for_tools = false;
  LanguageProfile en;
  en.language = AgentLanguage::en_US;
  en.filler_phrases = {"Hold on, please."};
  auto state = std::make_shared<engine::SessionLanguageState>();
  // The call starts in Romanian and has a profile for English only. Italian therefore yields an
  // empty list instead of falling back to the agent's Romanian phrases, which would be in the
  // wrong language.
  state->set.base_code = "ro";
  state->set.profiles = {en};
  s.language_state = state;
  struct Case {
    const char* code;
    std::uint8_t index;
    std::vector<std::string> replies;
  };
  const Case cases[] = {
      {"ro", 0, {"Stați puțin."}},
      {"en", 1, {"Hold on, please."}},
      {"it", 2, {}},
  };
  for (const Case& c : cases) {
    // The code and the index describe the same language and are set together, so the session never
    // holds a mismatched pair.
    s.language_code = c.code;
    s.language_index = c.index;
    std::vector<std::string> replies;
    for (const auto& item : engine::filler_items_collect(s)) replies.push_back(item.text);
    EXPECT_EQ(replies, c.replies) << c.code;
  }
}

// The rule behind the hang-up guard. A question is open only once the caller has spoken after it,
// and a goodbye from the caller closes it.
TEST_F(Reply, OpenQuestionTable) {
  auto msg = [](ChatRole role, std::string text) { return ChatMessage{role, std::move(text), {}, {}, {}}; };
  EXPECT_FALSE(engine::conversation_has_open_question({}));
  EXPECT_FALSE(engine::conversation_has_open_question({msg(ChatRole::assistant, "Ce doriți?")}));
  EXPECT_TRUE(engine::conversation_has_open_question(
      {msg(ChatRole::assistant, "Ce doriți?"), msg(ChatRole::user, "nu știu")}));
  EXPECT_FALSE(engine::conversation_has_open_question(
      {msg(ChatRole::assistant, "Ce doriți?"), msg(ChatRole::user, "Bine, la revedere")}));
  EXPECT_FALSE(engine::conversation_has_open_question(
      {msg(ChatRole::assistant, "Vă mulțumesc."), msg(ChatRole::user, "papagal")}));
  // No question mark is needed: a request such as "Spuneți-mi numele." also counts as open. So
  // does a caller who has spoken and had no answer at all, as in the next check.
  EXPECT_TRUE(engine::conversation_has_open_question(
      {msg(ChatRole::assistant, "Spuneți-mi numele."), msg(ChatRole::user, "Ion")}));
  EXPECT_TRUE(engine::conversation_has_open_question({msg(ChatRole::user, "Alo")}));
}

TEST_F(Reply, TransferAnnouncementByLanguage) {
  EXPECT_EQ(engine::transfer_announcement(1), "I'm transferring you to a colleague now. Please stay on the line.");
  // Index 7 gets the Romanian text, so a caller in that language still hears an announcement
  // before the transfer.
  EXPECT_EQ(engine::transfer_announcement(7), "Vă transfer acum către un coleg. Vă rog să rămâneți la telefon.");
}

}  // namespace
}  // namespace corvane::session_testing
