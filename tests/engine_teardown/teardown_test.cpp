// The teardown of real chat sessions on a manual clock with a scripted model:
// what the row, the events, the hooks and the model see when a call ends.
#include <mutex>

#include "db/calls.hpp"
#include "engine/hooks/call_end_hooks.hpp"
#include "engine/session/teardown.hpp"
#include "engine_session/session_world.hpp"

namespace corvane::session_testing {
namespace {

using engine::SessionCommand;

// What the call-end hooks were handed.
struct HookLog {
  // Guards all the lists below, since the hooks may write while a test is reading.
  std::mutex mu;
  // The number is the turn count passed to the hook. One caller text gives 1 and a call with only
  // a greeting gives 0, so the greeting is not counted.
  std::vector<std::pair<CallRecord, std::uint32_t>> handoffs;
  // The flag tells whether the webhook was sent as a test.
  std::vector<std::pair<CallRecord, bool>> webhooks;
  std::vector<engine::CallAlert> alerts;
  std::vector<bool> clears;
};

// The hooks are set for the whole process and their lambdas capture nothing, so the log has to be
// reachable without a fixture and outlive each one. SetUp empties it between tests.
HookLog& hook_log() {
  static HookLog log;
  return log;
}

// Runs sessions built directly on the World's environment, with the real teardown but with
// recorders in place of the call-end hooks. Nothing is therefore delivered or raised; a test reads
// the log to see what would have been.
class Teardown : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(hook_log().mu);
      hook_log().handoffs.clear();
      hook_log().webhooks.clear();
      hook_log().alerts.clear();
      hook_log().clears.clear();
    }
    engine::call_end_hooks_edit([](engine::CallEndHooks& h) {
      h.after_call_handoff = [](engine::EngineContext&, const CallRecord& c, const AgentInput&, std::uint32_t turns) {
        std::lock_guard lock(hook_log().mu);
        hook_log().handoffs.emplace_back(c, turns);
      };
      // This hook is awaited, so the recorder is a coroutine that finishes at once. The record is
      // copied into the log because the session's own one is gone by the time a test looks.
      h.post_call_webhook_deliver = [](AppState&, const CallRecord& c, const AgentInput&,
                                       bool test) -> boost::asio::awaitable<void> {
        std::lock_guard lock(hook_log().mu);
        hook_log().webhooks.emplace_back(c, test);
        co_return;
      };
      h.alert_raise = [](AppState&, const engine::CallAlert& a) {
        std::lock_guard lock(hook_log().mu);
        hook_log().alerts.push_back(a);
      };
      h.alert_clear = [](AppState&, bool no_switch) {
        std::lock_guard lock(hook_log().mu);
        hook_log().clears.push_back(no_switch);
      };
    });
    w.env.teardown = engine::call_session_teardown;
  }
  void TearDown() override {
    // Clears the recorders, which would otherwise keep logging calls made by tests outside this
    // fixture.
    engine::call_end_hooks_edit([](engine::CallEndHooks& h) { h = {}; });
  }

  // Starts a chat session, waits for its greeting, sends the caller texts
  // (each answered), then ends it with `end` and waits for the task.
  std::string run_chat(AgentInput agent, const std::vector<std::string>& caller_texts, SessionCommand end,
                       const std::function<void(const std::string& call_id)>& before_end = {}) {
    auto handle = engine::call_session_build(w.env, w.chat(std::move(agent)));
    // GoogleTest's ASSERT macros can't be used in a function that returns a value, so a failed
    // build is reported here and left by the explicit return below.
    EXPECT_TRUE(handle.ok());
    if (!handle.ok()) return {};
    EXPECT_TRUE(w.host->wait_for("call:turn", 1, "\"role\":\"agent\""));
    // Starts at 1 for the greeting. With two texts the loop waits for agent turns 2 and 3, so a
    // text is sent only after the previous one was answered.
    std::size_t agent_turns = 1;
    for (const auto& text : caller_texts) {
      EXPECT_TRUE(handle->commands->send(SessionCommand{SessionCommand::Kind::text, text}));
      EXPECT_TRUE(w.host->wait_for("call:turn", ++agent_turns, "\"role\":\"agent\""));
    }
    // Runs while the session is still live and has answered everything, the last moment to change
    // something under it.
    if (before_end) before_end(handle->call_id);
    EXPECT_TRUE(handle->commands->send(std::move(end)));
    // The task ends after the teardown, so callers may read the row, the events and the hook log
    // straight away.
    handle->task.wait();
    return handle->call_id;
  }

  // Ending with this reason gives a row the status hangup.
  static SessionCommand stop() { return SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped}; }

  World w;
};

TEST_F(Teardown, SummarisedCallIsStoredAnnouncedAndHandedOver) {
  // Scripted answers are used in order: this one replies to the caller, the next one answers the
  // summary request.
  w.model->push(text_answer("Desigur, mâine la 10."));
  w.model->push(text_answer(
      R"(Gata: {"rezumat":"Programare mâine.","verdict":"partial","motiv":"fără oră\nrest","date":[{"eticheta":"Oră","valoare":"10"}]})"));
  const std::string id = run_chat(World::agent(), {"Vreau o programare."}, stop());

  auto row = db::db_call_get(*w.app->db, id);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->status, CallStatus::hangup);
  EXPECT_EQ(row->end_reason->kind, EndReasonKind::test_stopped);
  EXPECT_EQ(row->summary, "Programare mâine.");
  EXPECT_EQ(row->outcome, CallOutcome::partial);
  // The scripted reason has two lines and only the first is stored.
  EXPECT_EQ(row->outcome_reason, "fără oră");
  ASSERT_EQ(row->extracted.size(), 1u);
  // No key came with the field, so it is made from the label: Oră becomes ora.
  EXPECT_EQ(row->extracted[0].key, "ora");
  EXPECT_TRUE(row->ended_at.has_value());
  EXPECT_TRUE(row->latency.has_value());  // the model's first-output time

  // The summary request came last, from the Romanian prompt.
  auto requests = w.model->requests();
  // One request for the reply and one for the summary; the greeting asks nothing of the model.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].messages.size(), 2u);
  EXPECT_EQ(requests[1].messages[0].content.rfind("Analizezi transcrierea unui apel telefonic", 0), 0u);
  EXPECT_EQ(requests[1].max_tokens, 900u);
  EXPECT_TRUE(requests[1].tools.empty());

  {
    std::lock_guard lock(hook_log().mu);
    ASSERT_EQ(hook_log().handoffs.size(), 1u);
    EXPECT_EQ(hook_log().handoffs[0].second, 1u);
    // The hand-over comes after the summary, so it already sees the completed record.
    EXPECT_EQ(hook_log().handoffs[0].first.summary, "Programare mâine.");
    EXPECT_EQ(hook_log().handoffs[0].first.outcome, CallOutcome::partial);
    // No post-call address: no webhook. A test: no alert, no clear.
    EXPECT_TRUE(hook_log().webhooks.empty());
    EXPECT_TRUE(hook_log().alerts.empty());
    EXPECT_TRUE(hook_log().clears.empty());
  }
  EXPECT_TRUE(w.host->notes().empty());
  EXPECT_FALSE(w.app->engine.sessions->live_call_find(id).has_value());

  // The end in order: ending, call:ended, data:changed, data:changed last.
  auto events = w.host->events();
  std::vector<std::string> tail;
  // Only the last four events matter here, as the earlier ones belong to the running call. The
  // second data:changed belongs to the part after the final write: a call whose final write fails
  // sends only the first.
  for (auto it = events.end() - 4; it != events.end(); ++it) tail.push_back(it->name);
  EXPECT_EQ(tail, (std::vector<std::string>{"call:state", "call:ended", "data:changed", "data:changed"}));
  EXPECT_NE(events[events.size() - 4].payload.find("\"phase\":\"ending\""), std::string::npos);
  EXPECT_NE(events[events.size() - 3].payload.find(R"("source":"test_chat","status":"hangup")"), std::string::npos);
}

// The outcome is set without asking the model, whose request list stays empty. The hand-over still
// takes place, with 0 turns.
TEST_F(Teardown, NoCallerTurnMeansNoConversationAndNoSummary) {
  const std::string id = run_chat(World::agent(), {}, stop());
  auto row = db::db_call_get(*w.app->db, id);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->outcome, CallOutcome::no_conversation);
  EXPECT_EQ(row->outcome_reason, std::nullopt);
  EXPECT_EQ(row->summary, std::nullopt);
  EXPECT_TRUE(w.model->requests().empty());
  std::lock_guard lock(hook_log().mu);
  ASSERT_EQ(hook_log().handoffs.size(), 1u);
  EXPECT_EQ(hook_log().handoffs[0].second, 0u);
  EXPECT_EQ(hook_log().handoffs[0].first.outcome, CallOutcome::no_conversation);
}

TEST_F(Teardown, TransferredOrFailedCallsGetNoOutcome) {
  // The status the teardown is given decides; the session's own end
  // requests are the session's tests.
  struct Case {
    CallStatus status;
    std::vector<std::string> texts;
    std::optional<std::string> summary;
  } cases[] = {
      {CallStatus::error, {}, std::nullopt},
      {CallStatus::transferred, {}, std::nullopt},
      {CallStatus::transferred, {"Salut"}, "T"},  // summarised, the verdict dropped
      {CallStatus::error, {"Salut"}, "T"},
  };
  for (const auto& c : cases) {
    const CallStatus forced = c.status;
    // Passes everything through except the status, so each case ends in the status under test
    // although the session itself was simply stopped.
    w.env.teardown = [forced](std::unique_ptr<engine::CallSession> s, CallStatus, std::optional<std::string> note,
                              CallEndReason reason) {
      return engine::call_session_teardown(std::move(s), forced, std::move(note), std::move(reason));
    };
    // The cases share one model. Answers queued for a call without caller texts would stay unused
    // and be taken by the next case.
    if (!c.texts.empty()) {
      w.model->push(text_answer("Da."));
      w.model->push(text_answer(R"({"rezumat":"T","verdict":"reusit","motiv":"x"})"));
    }
    const std::string id = run_chat(World::agent(), c.texts, stop());
    auto row = db::db_call_get(*w.app->db, id);
    ASSERT_TRUE(row.ok());
    EXPECT_EQ(row->status, c.status);
    // Covers both ways an outcome could slip in: no_conversation for a silent call, and the
    // model's reusit for one with a text.
    EXPECT_EQ(row->outcome, std::nullopt);
    EXPECT_EQ(row->outcome_reason, std::nullopt);
    EXPECT_EQ(row->summary, c.summary);
  }
  // A test call that failed shows no notification and raises no alert.
  EXPECT_TRUE(w.host->notes().empty());
  std::lock_guard lock(hook_log().mu);
  EXPECT_TRUE(hook_log().alerts.empty());
}

// A carrier call whose model fails: the failure alert names the stage and
// the provider of the chain's first link.
TEST_F(Teardown, AFailedCarrierCallNamesTheFailingProvider) {
  Answer broken;
  // The error comes when the request starts, so the session gets no part of a reply.
  broken.start_error = app_error_new("rate_limited", "Prea multe cereri. Reîncearcă.");
  w.model->push(broken);
  engine::CallStartRequest start = w.chat(World::agent());
  // A test source raises no alerts, so the request is turned into a carrier call.
  start.source = CallSource::twilio;
  auto handle = engine::call_session_build(w.env, std::move(start));
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(w.host->wait_for("call:turn", 1, "\"role\":\"agent\""));
  ASSERT_TRUE(handle->commands->send(SessionCommand{SessionCommand::Kind::text, "Alo?"}));
  // No end command is sent; the model's failure ends the session by itself.
  handle->task.wait();
  std::lock_guard lock(hook_log().mu);
  ASSERT_EQ(hook_log().alerts.size(), 1u);
  const engine::CallAlert& a = hook_log().alerts[0];
  EXPECT_EQ(a.kind, engine::CallAlert::Kind::failure);
  // Stage 1 is the language model, the one that was made to fail here.
  EXPECT_EQ(a.stage, 1);
  EXPECT_EQ(a.provider, "local_openai");
  // The code rate_limited falls into class 2.
  EXPECT_EQ(a.cause, 2);
  // Only the first sentence of the error is kept, without its full stop.
  EXPECT_EQ(a.message, "Prea multe cereri");
}

TEST_F(Teardown, FailedFinalWriteStillEndsTheCallButStopsThere) {
  w.model->push(text_answer("Da."));
  const std::string id = run_chat(World::agent(), {"Salut"}, stop(), [&](const std::string& call_id) {
    // The row goes away under the session (live calls are never deleted
    // through the store).
    auto guard = w.app->db->lock();
    ASSERT_TRUE(guard.ok());
    // The turns go first, because they are found through the key of the call row; with that row
    // gone the subquery would match nothing.
    ASSERT_TRUE(guard->conn().execute("DELETE FROM call_turns WHERE call_key = (SELECT key FROM calls WHERE id = ?1)", call_id).ok());
    ASSERT_TRUE(guard->conn().execute("DELETE FROM calls WHERE id = ?1", call_id).ok());
  });
  // The end is still announced and the call leaves the live list, so the interface doesn't keep
  // showing it. Everything that needs the stored record, meaning the summary, the hand-over and
  // the webhook, is skipped.
  EXPECT_EQ(w.host->named("call:ended").size(), 1u);
  EXPECT_EQ(w.host->named("data:changed").size(), 2u);  // the start's and the end's first
  EXPECT_EQ(w.model->requests().size(), 1u);             // no summary request
  EXPECT_FALSE(w.app->engine.sessions->live_call_find(id).has_value());
  std::lock_guard lock(hook_log().mu);
  EXPECT_TRUE(hook_log().handoffs.empty());
  EXPECT_TRUE(hook_log().webhooks.empty());
}

TEST_F(Teardown, WebhookGetsTheCompletedRecordAsATest) {
  auto agent = World::agent();
  // Having an address is what makes the teardown call the webhook hook. The recorder stands in for
  // the delivery, so nothing is sent to it.
  agent.webhooks.post_call_url = "http://127.0.0.1:9/hook";
  w.model->push(text_answer("Da."));
  w.model->push(text_answer(R"({"rezumat":"S","verdict":"reusit"})"));
  run_chat(agent, {"Salut"}, stop());
  std::lock_guard lock(hook_log().mu);
  ASSERT_EQ(hook_log().webhooks.size(), 1u);
  EXPECT_TRUE(hook_log().webhooks[0].second);
  // The webhook runs after the summary has been merged in, so it gets the summary and outcome
  // along with the final status.
  EXPECT_EQ(hook_log().webhooks[0].first.summary, "S");
  EXPECT_EQ(hook_log().webhooks[0].first.outcome, CallOutcome::achieved);
  EXPECT_EQ(hook_log().webhooks[0].first.status, CallStatus::hangup);
}

TEST_F(Teardown, PrivacySwitches) {
  {
    auto agent = World::agent();
    agent.privacy.no_personal_data = true;
    w.model->push(text_answer("Da."));
    run_chat(agent, {"Salut"}, stop());
    // The one request is the reply to the caller. With this switch on, the transcript is not sent
    // for a summary.
    EXPECT_EQ(w.model->requests().size(), 1u);  // no summary asked
  }
  {
    auto agent = World::agent();
    agent.privacy.redact_sensitive = true;
    w.model->push(text_answer("Da."));
    w.model->push(text_answer(
        R"({"rezumat":"Scrie la ana@example.com","verdict":"nereusit","motiv":"card 4111 1111 1111 1111","date":[{"eticheta":"Email","valoare":"ana@example.com"}]})"));
    const std::string id = run_chat(agent, {"Salut"}, stop());
    auto row = db::db_call_get(*w.app->db, id);
    ASSERT_TRUE(row.ok());
    // Redaction has to reach each text taken from the model's answer: the summary, the reason and
    // the field values. The checks look only for what must be gone, not for what replaces it.
    EXPECT_EQ(row->summary->find("ana@example.com"), std::string::npos) << *row->summary;
    EXPECT_EQ(row->outcome_reason->find("4111"), std::string::npos) << *row->outcome_reason;
    ASSERT_EQ(row->extracted.size(), 1u);
    EXPECT_EQ(row->extracted[0].value.find("@"), std::string::npos);
  }
}

TEST_F(Teardown, AnswersWithoutJsonTwiceLeaveTheRowAlone) {
  w.model->push(text_answer("Da."));
  w.model->push(text_answer("Nu știu."));
  w.model->push(text_answer("Tot nu."));
  const std::string id = run_chat(World::agent(), {"Salut"}, stop());
  // One reply, one summary request and one repeat after the unreadable answer. A second unreadable
  // answer ends the attempts.
  EXPECT_EQ(w.model->requests().size(), 3u);
  auto row = db::db_call_get(*w.app->db, id);
  EXPECT_EQ(row->summary, std::nullopt);
  // The caller did speak, so the missing verdict does not turn into no_conversation.
  EXPECT_EQ(row->outcome, std::nullopt);
}

// ---- the alerts of a real call (planned, not raised) ----

engine::StageSwitchNotice sw(std::uint8_t stage, std::string from, std::string to, std::string code) {
  engine::StageSwitchNotice n;
  n.stage = stage;
  n.from.provider = std::move(from);
  n.to.provider = std::move(to);
  // Must stay above the next line, which moves the code away.
  n.cause = "cauza " + code;
  n.code = std::move(code);
  return n;
}

// Switches are grouped by stage and failed provider, and the first of a group supplies the alert.
// The two openai switches in stage 1 give one alert with gemini and timeout, while openai in stage
// 2 and groq in stage 1 get their own: four switches, three alerts.
TEST(CallEndAlertsPlan, OneFallbackAlertPerStageAndFailedProvider) {
  const std::vector<engine::StageSwitchNotice> switches = {
      sw(1, "openai", "gemini", "timeout"), sw(1, "openai", "anthropic", "rate_limited"),
      sw(2, "openai", "cartesia", "no_credit"), sw(1, "groq", "unknown_backup", "unauthorized")};
  auto plan = engine::call_end_alerts_plan(std::nullopt, 3, CallStatus::resolved, std::nullopt, false, switches);
  // The agent replied, so there is something to clear, but false says the call did need a switch.
  EXPECT_EQ(plan.clear, false);
  ASSERT_EQ(plan.raise.size(), 3u);
  EXPECT_EQ(plan.raise[0].kind, engine::CallAlert::Kind::fallback);
  // A known provider id is shown by its display name; an unknown one, as in the third alert, is
  // shown as it is.
  EXPECT_EQ(plan.raise[0].backup_label, "Google Gemini");
  EXPECT_EQ(plan.raise[0].provider, "openai");
  EXPECT_EQ(plan.raise[0].cause, 3);
  EXPECT_EQ(plan.raise[0].message, "cauza timeout");
  EXPECT_EQ(plan.raise[1].stage, 2);
  EXPECT_EQ(plan.raise[1].cause, 0);
  EXPECT_EQ(plan.raise[2].backup_label, "unknown_backup");
  EXPECT_EQ(plan.raise[2].cause, 1);

  // The second argument counts agent replies. With 0 the call proves nothing about the providers,
  // so earlier alerts stay.
  auto quiet = engine::call_end_alerts_plan(std::nullopt, 0, CallStatus::resolved, std::nullopt, false, {});
  EXPECT_FALSE(quiet.clear.has_value());  // no agent reply: nothing cleared
  EXPECT_TRUE(quiet.raise.empty());
  auto worked = engine::call_end_alerts_plan(std::nullopt, 1, CallStatus::hangup, std::nullopt, false, {});
  // A reply and no switch: true.
  EXPECT_EQ(worked.clear, true);
}

TEST(CallEndAlertsPlan, FailuresRaiseOneFailureAlert) {
  engine::SessionError failure{app_error_new("rate_limited", "Prea multe cereri. Reîncearcă. Detalii"), 1,
                               engine::LinkIdentity{"openai", "gpt-4o-mini", std::nullopt, false}};
  // The failure outweighs the rest: the switch in the list gets no alert of its own and nothing is
  // cleared. The call was transferred and the fifth argument is true, which comes back as rescued.
  auto a = engine::call_end_alerts_plan(failure, 2, CallStatus::transferred, std::nullopt, true,
                                        {sw(1, "openai", "gemini", "timeout")});
  EXPECT_FALSE(a.clear.has_value());
  ASSERT_EQ(a.raise.size(), 1u);
  EXPECT_EQ(a.raise[0].kind, engine::CallAlert::Kind::failure);
  EXPECT_TRUE(a.raise[0].rescued);
  EXPECT_EQ(a.raise[0].message, "Prea multe cereri");
  EXPECT_EQ(a.raise[0].cause, 2);
  EXPECT_EQ(a.raise[0].stage, 1);
  EXPECT_EQ(a.raise[0].provider, "openai");
  failure.link.reset();  // a stage without a chain names no provider
  EXPECT_EQ(engine::call_end_alerts_plan(failure, 2, CallStatus::error, std::nullopt, false, {}).raise[0].provider,
            std::nullopt);

  // A call with status error raises an alert even without a recorded failure or a note. It then
  // has a general message, the catch-all class 4 and no stage.
  auto e = engine::call_end_alerts_plan(std::nullopt, 2, CallStatus::error, std::nullopt, false, {});
  ASSERT_EQ(e.raise.size(), 1u);
  EXPECT_EQ(e.raise[0].message, "Eroare necunoscută");
  EXPECT_EQ(e.raise[0].cause, 4);
  EXPECT_EQ(e.raise[0].stage, std::nullopt);
  auto noted = engine::call_end_alerts_plan(std::nullopt, 2, CallStatus::error, std::string(200, 'x'), false, {});
  // The note serves as the message when there is no failure; 200 characters are cut to 120 and the
  // ellipsis is added after them.
  EXPECT_EQ(noted.raise[0].message, std::string(120, 'x') + "…");
}

}  // namespace
}  // namespace corvane::session_testing
