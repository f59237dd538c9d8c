/*
 * Starts and steers test sessions and acts on live calls. Starting a test resolves the agent,
 * opens the session, copies its identifiers into the answer and then hands the session's task over
 * to be kept running. Later requests find the session or call by its id and send a command through
 * its channel, so they don't touch the session's work directly. Voice tests and listening also
 * need the local server, because their answers carry a WebSocket address on it and a token.
 */
#include "commands/engine/call_commands.hpp"

#include <fmt/format.h>

#include "db/calls.hpp"
#include "engine/monitor/monitor.hpp"
#include "engine/session_start.hpp"
#include "engine/util.hpp"
#include "i18n/text.hpp"
#include "app/app_state.hpp"
#include "app/contexts/engine_context.hpp"
#include "app/server_state.hpp"
#include "util/text.hpp"

namespace corvane::engine {

using json::field;

// The strings are the JSON keys the receiver sees, so renaming a member leaves the format
// unchanged as long as its string stays.
CORVANE_JSON_FIELDS(TestVoiceStarted, "TestVoiceStarted",
                    field<&TestVoiceStarted::session_id>("session_id"),
                    field<&TestVoiceStarted::call_id>("call_id"),
                    field<&TestVoiceStarted::ws_url>("ws_url"),
                    field<&TestVoiceStarted::token>("token"),
                    field<&TestVoiceStarted::sample_rate>("sample_rate"))
CORVANE_JSON_REGISTER(TestVoiceStarted);

CORVANE_JSON_FIELDS(MonitorListenInfo, "MonitorListenInfo",
                    field<&MonitorListenInfo::call_id>("call_id"),
                    field<&MonitorListenInfo::ws_url>("ws_url"),
                    field<&MonitorListenInfo::token>("token"),
                    field<&MonitorListenInfo::sample_rate>("sample_rate"),
                    field<&MonitorListenInfo::channels>("channels"))
CORVANE_JSON_REGISTER(MonitorListenInfo);

CORVANE_JSON_FIELDS(TestChatStarted, "TestChatStarted",
                    field<&TestChatStarted::session_id>("session_id"),
                    field<&TestChatStarted::call_id>("call_id"))
CORVANE_JSON_REGISTER(TestChatStarted);

CORVANE_TEXT(kVoiceTestServerDown, "engine.voice_test_server_down",
             "Serverul local nu rulează; testul vocal nu poate porni.",
             "The local server isn't running; the voice test can't start.",
             "Il server locale non è in esecuzione; la prova vocale non può partire.",
             "El servidor local no está en ejecución; la prueba de voz no puede empezar.");
CORVANE_TEXT(kWriteAMessage, "engine.write_a_message", "Scrie un mesaj.", "Write a message.", "Scrivi un messaggio.",
             "Escribe un mensaje.");
CORVANE_TEXT(kTestSubject, "engine.test_subject", "Testul", "The test", "La prova", "La prueba");
CORVANE_TEXT(kMonitorServerDown, "engine.monitor_server_down",
             "Serverul local nu rulează; apelul nu poate fi ascultat.",
             "The local server isn't running; the call can't be listened to.",
             "Il server locale non è in esecuzione; non puoi ascoltare la chiamata.",
             "El servidor local no está en ejecución; no puedes escuchar la llamada.");
CORVANE_TEXT(kMonitorNotListenable, "engine.monitor_not_listenable",
             "Apelul s-a încheiat sau nu e un apel telefonic (testele nu se ascultă).",
             "The call has ended or isn't a phone call (tests can't be listened to).",
             "La chiamata è terminata o non è una chiamata telefonica (le prove non si possono ascoltare).",
             "La llamada ha terminado o no es una llamada telefónica (las pruebas no se pueden escuchar).");
CORVANE_TEXT(kActiveCallSubject, "engine.active_call_subject", "Apelul activ", "The active call",
             "La chiamata attiva", "La llamada activa");

namespace {

// White space in the Unicode sense at both ends.
bool blank(std::string_view text) { return util::trim(text).empty(); }

// Takes the task out of the handle, so call it after the last use of that task. With engine
// services present, their task list owns it; otherwise it is detached and runs on with no owner.
void keep_task(AppState& state, CallSessionHandle& handle) {
  if (auto services = engine_services(engine_context(state))) {
    services->tasks.add(std::move(handle.task));
  } else {
    handle.task.detach();
  }
}

}  // namespace

Result<TestVoiceStarted> test_voice_start(AppState& state, const TestStartRequest& request) {
  // Checked before anything else, so no session is started that the client would have no server to
  // connect to.
  const services::ServerStatus server = server_status_build(state);
  if (!server.running) {
    // The server's own error says more than the general message, so it is used when there is one.
    return app_error_new(codes::internal, server.error ? *server.error : i18n::tr(kVoiceTestServerDown));
  }
  const std::uint16_t port = server.port;
  EngineContext& context = engine_context(state);
  auto resolved = test_agent_resolve(context, request);
  if (!resolved) return resolved.error();
  // The agent is moved out of the result and on into the session, so neither resolved nor these
  // names can be used after the start.
  auto [agent_id, agent] = std::move(resolved).value();
  auto started = test_voice_session_start(context, std::move(agent_id), std::move(agent),
                                          test_caller_number(request.caller_number));
  if (!started) return started.error();
  VoiceTestStart s = std::move(started).value();
  // The address is on the loopback interface, so it works only for a client on this machine. The
  // answer is built before keep_task moves the task out of the same handle.
  TestVoiceStarted out{s.handle.session_key, s.handle.call_id, fmt::format("ws://127.0.0.1:{}/local/voice", port),
                       s.token, 16000};
  keep_task(state, s.handle);
  return out;
}

// Unlike the voice test, this doesn't ask for the local server: the session is given the sink
// passed in and the answer holds no address.
Result<TestChatStarted> test_chat_start(AppState& state, EventSink sink, const TestStartRequest& request) {
  EngineContext& context = engine_context(state);
  auto resolved = test_agent_resolve(context, request);
  if (!resolved) return resolved.error();
  auto [agent_id, agent] = std::move(resolved).value();
  auto handle = test_chat_session_start(context, std::move(sink), std::move(agent_id), std::move(agent), request.speak,
                                        test_caller_number(request.caller_number));
  if (!handle) return handle.error();
  TestChatStarted out{handle.value().session_key, handle.value().call_id};
  keep_task(state, handle.value());
  return out;
}

Status test_chat_send(AppState& state, const std::string& session_id, const std::string& text) {
  // Spaces and line breaks alone count as no message, and are refused before the session is looked
  // up.
  if (blank(text)) return app_error_new(codes::invalid_input, i18n::tr(kWriteAMessage));
  auto entry = test_session_find(*state.engine.sessions, session_id);
  // Three cases give the same "not found" answer: no such session, a session without a command
  // channel, and a channel that refuses the command. The order of the tests keeps the missing ones
  // from being dereferenced.
  if (!entry || !entry->commands ||
      !entry->commands->send(SessionCommand{SessionCommand::Kind::text, text, EndReasonKind::operator_hangup})) {
    return app_error_not_found(i18n::tr(kTestSubject));
  }
  return {};
}

// Reports nothing: a session that is unknown or already over is simply left alone, so stopping
// twice does no harm.
void test_stop(AppState& state, const std::string& session_id) {
  auto entry = test_session_find(*state.engine.sessions, session_id);
  if (!entry || !entry->commands) return;
  (void)entry->commands->send(SessionCommand{SessionCommand::Kind::end, {}, EndReasonKind::test_stopped});
}

std::vector<LiveCallSnapshot> active_calls(AppState& state) {
  // One copy of the settings serves every call in the list, so they are all shown under the same
  // rules even if the settings change meanwhile.
  const Settings settings = app_state_settings(state);
  auto db = state.db;
  // The sessions supply the call ids, and this callback loads the stored record for one of them. A
  // failed lookup is passed back as that call's error.
  return active_calls_collect(*state.engine.sessions, [&](const std::string& call_id) -> Result<CallRecord> {
    auto call = db::db_call_get(*db, call_id);
    if (!call) return call.error();
    return call_to_view(std::move(call).value(), settings);
  });
}

// Looks among live calls only, not test sessions. Success means the hang-up command was accepted;
// the call may still be ending when this returns.
Status call_hangup(AppState& state, const std::string& call_id) {
  auto entry = state.engine.sessions->live_call_find(call_id);
  if (!entry || !entry->commands ||
      !entry->commands->send(SessionCommand{SessionCommand::Kind::hangup, {}, EndReasonKind::operator_hangup})) {
    return app_error_not_found(i18n::tr(kActiveCallSubject));
  }
  return {};
}

Result<MonitorListenInfo> call_monitor_listen(AppState& state, const std::string& call_id) {
  const services::ServerStatus server = server_status_build(state);
  if (!server.running) {
    return app_error_new(codes::internal, server.error ? *server.error : i18n::tr(kMonitorServerDown));
  }
  const std::uint16_t port = server.port;
  // The token is asked for by call id, and its absence is the sign that the call can't be listened
  // to. The server check above comes first, so no token is requested when there is nowhere to use
  // it.
  auto token = state.engine.monitor->monitor_listen_token(call_id);
  if (!token) return app_error_new(codes::not_found, i18n::tr(kMonitorNotListenable));
  return MonitorListenInfo{call_id, fmt::format("ws://127.0.0.1:{}/local/monitor", port), std::move(*token),
                           kMonitorSampleRate, kMonitorChannels};
}

}  // namespace corvane::engine
