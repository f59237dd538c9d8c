/*
 * Closes a finished call. The teardown coroutine owns the session from start to end: it stops
 * reply and transport, gathers recording, cost and latency, closes the database row, tells the
 * host, then runs the follow-ups that need the closed row (verdict, summary, webhook, handoff).
 * Database writes go through the call's ordered writer, so they land behind the turn inserts
 * queued earlier. The stored call record is passed along and filled in by the summary and verdict
 * steps, so the later hooks see their results. Failed writes are logged rather than thrown, and
 * only a failed row close cuts the sequence short.
 */
#include "engine/session/teardown.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "db/calls.hpp"
#include "db/sequences.hpp"
#include "engine/redact.hpp"
#include "engine/session/lifecycle.hpp"
#include "engine/session/summary.hpp"
#include "engine/session/voice_build.hpp"
#include "engine/util.hpp"
#include "i18n/text.hpp"
#include "base/log.hpp"
#include "models/call/latency_fill.hpp"
#include "models/call/live_events.hpp"
#include "models/events/event_sink.hpp"
#include "providers/ids.hpp"
#include "runtime/runtime.hpp"
#include "util/text_cut.hpp"

namespace corvane::engine {

// The placeholder takes the agent's name when the host notification is built.
CORVANE_TEXT(kCallFailedTitle, "engine.call_failed_title", "Apel eșuat · {}", "Call failed · {}",
             "Chiamata non riuscita · {}", "Llamada fallida · {}");
// Stands in wherever an error has no text of its own: a call with error status but no note, or a
// summary asked for without a model.
CORVANE_TEXT(kUnknownError, "engine.unknown_error", "Eroare necunoscută", "Unknown error", "Errore sconosciuto",
             "Error desconocido");

namespace {

constexpr std::string_view kModule = "engine/session";

// Gates the host notification and the provider alerts. A source named in neither of these two
// predicates counts as neither real nor test.
bool is_real_call(CallSource source) { return source == CallSource::twilio || source == CallSource::sip; }
bool is_test_call(CallSource source) { return source == CallSource::test_voice || source == CallSource::test_chat; }

// The first sentence of an error text for an alert: cut at ". ", trailing
// dots removed, at most 120 characters with "…" when cut.
std::string alert_sentence(std::string_view text) {
  // Without ". " the find gives npos and the whole text is kept. "Timeout... Retry later" is cut
  // at the last dot to "Timeout..", and the loop then leaves "Timeout".
  std::string_view first = text.substr(0, text.find(". "));
  while (!first.empty() && first.back() == '.') first.remove_suffix(1);
  return util::truncate_with_ellipsis(first, 120);
}

// Times before 1970 become 0, so the stored value is never negative.
std::int64_t epoch_ms(runtime::WallTime t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

UsageEngine usage_engine(const LinkIdentity& link) { return UsageEngine{link.provider, link.model, link.variant, link.local}; }

// Runs a database write through the call's ordered writer, after the writes
// queued before it (the turn inserts), and gives its result; on the blocking
// pool when the call has no writer left.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> ordered_write(CallSession& s, F f) {
  using R = std::invoke_result_t<F&>;
  // Shared between this coroutine and the posted job. It stays empty until the job has produced
  // its result, which is how the code below tells a finished write from one that did not run.
  auto slot = std::make_shared<std::optional<R>>();
  // The job takes a copy of f, because the original must still be usable for the blocking pool if
  // the post is refused or the slot stays empty.
  if (s.writer && s.writer->post([slot, f]() mutable { slot->emplace(f()); })) {
    co_await s.writer->drain();
    if (*slot) co_return std::move(**slot);
  }
  auto blocking = s.env.rt->spawn_blocking(std::move(f));
  co_return co_await std::move(blocking);
}

// Expects the switches sorted by time. Builds one chain of recorded switches plus the samples of
// each stage, and leaves the calculation to call_latency_fill.
std::optional<CallLatency> session_latency(const CallSession& s, const std::vector<StageSwitchNotice>& switches) {
  LatencyInputs in;
  in.call_start = s.started;
  std::vector<RecordedSwitch> recorded;
  for (const auto& sw : switches) {
    // The stage number is capped at 2 before the cast, so a stray value such as 5 is recorded as
    // 2.
    recorded.push_back(RecordedSwitch{static_cast<PipelineStage>(std::min<std::uint8_t>(sw.stage, 2)),
                                      stage_config_of(sw.to), sw.cause, sw.at});
  }
  in.chains.push_back(std::move(recorded));
  auto fill = [&](PipelineStage stage, const std::vector<CallSession::LatencySample>& primary,
                  const std::vector<CallSession::LatencySample>& backup) {
    std::optional<runtime::TimePoint> last_switch;
    for (const auto& sw : switches) {
      // Each match overwrites the one before, so with time-sorted input the latest switch of this
      // stage remains.
      if (sw.stage == static_cast<std::uint8_t>(stage)) last_switch = sw.at;
    }
    StageSamples& out = in.samples[static_cast<std::size_t>(stage)];
    std::vector<CallSession::LatencySample> all = primary;
    all.insert(all.end(), backup.begin(), backup.end());
    // Primary and backup samples are kept in separate lists, so they are merged back into time
    // order here. The stable sort puts the primary sample first when two times are equal.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    for (const auto& sample : all) {
      out.all.push_back(sample.ms);
      // A sample taken at the very moment of the switch counts as after it. With a switch at 10 s
      // and samples at 8, 10 and 12 s, all three go to the full list and the last two here. A
      // stage without a switch leaves this list empty.
      if (last_switch && sample.at >= *last_switch) out.after_last_switch.push_back(sample.ms);
    }
  };
  fill(PipelineStage::stt, s.stt_ms_primary, s.stt_ms_backup);
  fill(PipelineStage::llm, s.llm_ms_primary, s.llm_ms_backup);
  fill(PipelineStage::tts, s.tts_ms_primary, s.tts_ms_backup);
  return call_latency_fill(in);
}

}  // namespace

std::string_view call_status_log_word(CallStatus status) {
  switch (status) {
    case CallStatus::live:
      return "Live";
    case CallStatus::resolved:
      return "Resolved";
    case CallStatus::transferred:
      return "Transferred";
    case CallStatus::error:
      return "Error";
    case CallStatus::hangup:
      return "Hangup";
  }
  // Reached only by a value outside the enumerators, which is logged as an error.
  return "Error";
}

// Collects what the pricing needs, one entry per recorded usage.
CallUsage session_usage(const CallSession& s) {
  CallUsage u;
  for (const SttUsage& t : s.voice.stt_usage) u.stt.push_back(SttUse{usage_engine(t.link), t.audio_ms});
  for (const ModelUsage& m : s.llm_usage) {
    // An entry without token counts is still listed, with both counts unset rather than 0, so
    // unknown usage stays distinct from none.
    LlmUse use{usage_engine(m.link), std::nullopt, std::nullopt};
    if (m.tokens) {
      use.input_tokens = m.tokens->input_tokens;
      use.output_tokens = m.tokens->output_tokens;
    }
    u.llm.push_back(std::move(use));
  }
  for (const TtsUsage& t : s.tts_usage) u.tts.push_back(TtsUse{usage_engine(t.link), t.characters, t.audio_ms});
  return u;
}

// Decides without side effects which alerts a call end causes. The first case that applies wins: a
// recorded failure, then an error status without one, each giving a single failure alert. Only
// otherwise are provider switches turned into fallback alerts.
CallEndAlerts call_end_alerts_plan(const std::optional<SessionError>& failure, std::uint32_t agent_replies,
                                   CallStatus status, const std::optional<std::string>& note, bool rescued,
                                   const std::vector<StageSwitchNotice>& switches) {
  CallEndAlerts plan;
  if (failure) {
    CallAlert a;
    a.kind = CallAlert::Kind::failure;
    a.rescued = rescued;
    a.message = alert_sentence(failure->error.message);
    a.stage = failure->stage;
    if (failure->link && !failure->link->provider.empty()) a.provider = failure->link->provider;
    a.cause = alert_cause_of_code(failure->error);
    plan.raise.push_back(std::move(a));
    return plan;
  }
  if (status == CallStatus::error) {
    const AppError e = app_error_new(codes::internal, note ? *note : i18n::tr(kUnknownError));
    CallAlert a;
    a.kind = CallAlert::Kind::failure;
    a.rescued = rescued;
    a.message = alert_sentence(e.message);
    a.cause = alert_cause_of_code(e);
    plan.raise.push_back(std::move(a));
    return plan;
  }
  // Stays unset when the agent never replied, since such a call proves nothing about the
  // providers. After at least one reply it is true without switches and false with them.
  if (agent_replies > 0) plan.clear = switches.empty();
  std::set<std::pair<std::uint8_t, std::string>> seen;
  for (const auto& sw : switches) {
    // One alert per stage and abandoned provider. If a stage goes from A to B, back to A, then
    // from A to C, the alerts name A and B, and the third switch is skipped with A's first cause
    // kept.
    if (!seen.insert({sw.stage, sw.from.provider}).second) continue;
    CallAlert a;
    a.kind = CallAlert::Kind::fallback;
    // A provider the lookup doesn't know is shown by its raw id.
    const ProviderDescriptor* backup = provider_lookup(sw.to.provider);
    a.backup_label = backup ? std::string(backup->name) : sw.to.provider;
    a.message = sw.cause;
    a.provider = sw.from.provider;
    a.stage = sw.stage;
    a.cause = alert_cause_of_code(sw.code);
    plan.raise.push_back(std::move(a));
  }
  return plan;
}

// Carries out the plan: the clear, if set, goes first, then the raises in plan order.
void call_end_alerts(CallSession& s, CallStatus status, const std::optional<std::string>& note, bool rescued,
                     const std::vector<StageSwitchNotice>& switches) {
  const CallEndAlerts plan = call_end_alerts_plan(s.failure, s.agent_turns, status, note, rescued, switches);
  if (plan.clear) call_hooks_alert_clear(*s.context, *plan.clear);
  for (const CallAlert& a : plan.raise) call_hooks_alert_raise(*s.context, a);
}

// The record in memory gets the verdict even when the write fails, so the webhook and handoff
// still carry it.
boost::asio::awaitable<void> call_verdict_store(CallSession& s, CallRecord& call, CallOutcome outcome,
                                                std::optional<std::string> reason) {
  auto db = s.context->db();
  const std::string id = s.call_id;
  // Named before the co_await: g++ 12 destroys a capturing temporary in the
  // co_await expression twice.
  auto job = [db, id, outcome, reason] { return db::db_call_outcome_set(*db, id, outcome, reason); };
  auto write = ordered_write(s, std::move(job));
  Status stored = co_await std::move(write);
  if (!stored) log::warn(kModule, "verdict apel {}: {}", s.call_id, stored.error().message);
  call.outcome = outcome;
  call.outcome_reason = std::move(reason);
}

// Asks the model for a summary and, after a normal end, a verdict. On failure it logs and returns
// with the record unchanged, so the teardown goes on.
boost::asio::awaitable<void> call_summary_run(CallSession& s, CallStatus status, CallRecord& call) {
  const bool with_verdict = status == CallStatus::resolved || status == CallStatus::hangup;
  auto [system, user] = summary_request_build(s.history, s.agent, with_verdict);
  std::optional<CallSummary> parsed;
  std::optional<AppError> failed;
  // Only an answer that can't be parsed leads to another attempt. A model or stream error sets
  // failed and ends the loop at once.
  for (int attempt = 0; attempt < kSummaryAttempts && !parsed && !failed; ++attempt) {
    ChatRequest request;
    request.messages = {system, user};
    request.temperature = kSummaryTemperature;
    request.max_tokens = kSummaryMaxTokens;
    if (!s.llm) {
      failed = app_error_new(codes::internal, i18n::tr(kUnknownError));
      break;
    }
    auto start = s.llm->stream(std::move(request));
    auto stream = co_await std::move(start);
    if (!stream) {
      failed = stream.error();
      break;
    }
    std::string answer;
    while (auto item = co_await stream.value().recv()) {
      if (const AppError* e = std::get_if<AppError>(&*item)) {
        failed = *e;
        break;
      }
      if (const auto* delta = std::get_if<llm::TextDelta>(&std::get<LlmStreamEvent>(*item))) answer += delta->text;
    }
    // The break on a stream error leaves only the inner loop; without this check a half-received
    // answer would be parsed.
    if (failed) break;
    parsed = summary_answer_parse(answer);
    if (!parsed) log::debug(kModule, "rezumat: răspuns fără JSON valid ({} caractere)", answer.size());
  }
  // Attempts used up without a parsable answer and without another error.
  if (!parsed && !failed) failed = summary_format_error();
  if (failed) {
    log::warn(kModule, "rezumat apel {}: {}", s.call_id, failed->message);
    co_return;
  }
  CallSummary summary = std::move(*parsed);
  // A verdict the model gives unasked is dropped, so transferred and failed calls get none from
  // here.
  if (!with_verdict) {
    summary.verdict.reset();
    summary.reason.reset();
  }
  // Must come before the write and the copy into the record, or unredacted text would reach the
  // database and the webhook.
  if (s.agent.privacy.redact_sensitive) {
    if (summary.summary) summary.summary = redact_personal_data(*summary.summary);
    if (summary.reason) summary.reason = redact_personal_data(*summary.reason);
    for (auto& f : summary.extracted) f.value = redact_personal_data(f.value);
  }
  auto db = s.context->db();
  const std::string id = s.call_id;
  // Captures copies, because summary is read again after the write.
  auto job = [db, id, text = summary.summary, fields = summary.extracted] {
    return db::db_call_summary_set(*db, id, text, fields);
  };
  auto write = ordered_write(s, std::move(job));
  Status stored = co_await std::move(write);
  if (!stored) log::warn(kModule, "rezumat: {}", stored.error().message);
  call.summary = summary.summary;
  call.extracted = summary.extracted;
  if (summary.verdict) co_await call_verdict_store(s, call, *summary.verdict, std::move(summary.reason));
}

// The session is held by the coroutine frame, so the reference s stays valid across every co_await
// below.
boost::asio::awaitable<void> call_session_teardown(std::unique_ptr<CallSession> session, CallStatus status,
                                                   std::optional<std::string> note, CallEndReason reason) {
  CallSession& s = *session;
  runtime::Clock& clock = s.clock();
  const auto elapsed = clock.now() - s.started;
  // 1.
  log::info(kModule, "apel {}: încheiat după {} s, stare {} — motiv: {}", s.call_id,
            std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), call_status_log_word(status),
            end_reason_text(reason));
  // 2, 3.
  if (s.reply) reply_cancel(s);
  session_call_state(s, CallPhase::ending);
  // 4, 5.
  if (s.transport) s.transport->end(status, note ? std::string_view(*note) : std::string_view());
  auto recording_finish = voice_recording_finish(s);
  // Awaited before the row is closed, because the path is stored with it.
  std::optional<std::string> recording = co_await std::move(recording_finish);
  // The detector's model frees its inference session (milliseconds of
  // unmapping): on the blocking pool, where many calls ending at once can't
  // hold the network threads and the live calls' ticks.
  if (auto model = std::exchange(s.voice.detector.silero, std::nullopt)) {
    // Capturing model by reference works because this coroutine stays suspended, with model alive,
    // until the release is done.
    auto release = s.env.rt->spawn_blocking([&model] { model.reset(); });
    co_await std::move(release);
  }
  // 6. Listeners hear the final status; dropping the tap ends their sockets.
  if (auto tap = std::move(s.monitor)) monitor_tap_end(*tap, status);
  // 7, 8.
  const Settings settings = s.env.host ? s.env.host->settings() : s.context->settings();
  db::CallFinish finish;
  finish.status = status;
  finish.cost_usd = call_cost_compute(session_usage(s), settings.pricing);
  // 9, 10.
  std::vector<StageSwitchNotice> switches = s.switches;
  // A sorted copy. Both the latency calculation and the choice of the first switch per provider
  // rely on this order.
  std::stable_sort(switches.begin(), switches.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  finish.latency = session_latency(s, switches);
  // 11, 12.
  const bool rescued = status == CallStatus::transferred && reason.kind == EndReasonKind::rescued;
  finish.ended_at = epoch_ms(clock.wall_now());
  finish.error = note;
  finish.end_reason = reason;
  finish.recording_path = std::move(recording);
  // 13.
  auto db = s.context->db();
  const std::string id = s.call_id;
  // The owner lets go once the row is closed (or could not be: the next
  // start closes it then).
  auto job = [db, id, finish, owner = s.owner] {
    auto closed = db::db_call_finish(*db, id, finish);
    if (owner) owner->release();
    return closed;
  };
  auto write = ordered_write(s, std::move(job));
  Result<CallRecord> stored = co_await std::move(write);
  if (!stored) log::error(kModule, "motor: nu am putut încheia apelul {}: {}", s.call_id, stored.error().message);
  // 14.
  (void)s.context->sessions()->live_call_remove(s.call_id);
  // 15, 16.
  CallEndedEvent ended;
  ended.call_id = s.call_id;
  ended.source = s.source;
  ended.status = status;
  // The clock is read again, so this includes the time spent on the steps above and can exceed the
  // duration logged at the start.
  ended.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - s.started).count();
  ended.error = note;
  ended.end_reason = reason;
  if (s.env.host) {
    if (auto env = events_envelope_call_ended(ended)) s.env.host->emit(env->name, std::move(env->value));
    emit_data_changed(*s.env.host, DataEntity::calls, s.call_id);
  }
  // 17, 18.
  if (is_real_call(s.source)) {
    if (status == CallStatus::error && s.env.host) {
      s.env.host->notify(NotifyKind::error, i18n::tr(kCallFailedTitle, s.agent.name),
                         note ? *note : i18n::tr(kUnknownError));
    }
    call_end_alerts(s, status, note, rescued, switches);
  }
  // 19.
  if (!stored) co_return;
  CallRecord call = std::move(stored).value();
  // 20, 21.
  const bool ended_normally = status == CallStatus::resolved || status == CallStatus::hangup;
  // Nothing was said, so the verdict is set without asking the model. A transferred or failed call
  // with no caller turns gets neither verdict nor summary.
  if (ended_normally && s.caller_turns == 0) co_await call_verdict_store(s, call, CallOutcome::no_conversation, std::nullopt);
  // With no_personal_data set the conversation is not sent for a summary, which also means no
  // verdict for a call with caller turns.
  if (s.caller_turns > 0 && !s.agent.privacy.no_personal_data) co_await call_summary_run(s, status, call);
  // 22.
  if (s.agent.webhooks.post_call_url) {
    auto webhook = call_hooks_post_call_webhook(*s.context, call, s.agent, is_test_call(s.source));
    co_await std::move(webhook);
  }
  // 23, 24.
  call_hooks_after_call_handoff(*s.context, call, s.agent, s.caller_turns);
  // A second notice, because summary and verdict may have changed the row since the first.
  if (s.env.host) emit_data_changed(*s.env.host, DataEntity::calls, s.call_id);
  // 25: the session is released with `session`.
}

}  // namespace corvane::engine
