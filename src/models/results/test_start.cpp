/*
 * Builds the answers a client needs to join a voice test or listen to a call, and the translated
 * refusals given instead. An answer joins the caller's ids and token with a loopback address made
 * from the port and the shared sample rate. Nothing here opens a socket or checks that the server
 * runs or the call is live, so the caller must decide between answer and refusal first.
 */
#include "models/results/test_start.hpp"

#include <fmt/format.h>

namespace corvane {

// The wordings stand in the order Romanian, English, Italian, Spanish, here and in the two entries
// below; a new text must keep that order.
CORVANE_TEXT(kVoiceTestServerDown, "models/results.voice_test_server_down",
             "Serverul local nu rulează; testul vocal nu poate porni.",
             "The local server isn't running; the voice test can't start.",
             "Il server locale non è in esecuzione; la prova vocale non può partire.",
             "El servidor local no está en ejecución; la prueba de voz no puede empezar.");
CORVANE_TEXT(kMonitorServerDown, "models/results.monitor_server_down",
             "Serverul local nu rulează; apelul nu poate fi ascultat.",
             "The local server isn't running; the call can't be listened to.",
             "Il server locale non è in esecuzione; non puoi ascoltare la chiamata.",
             "El servidor local no está en ejecución; no puedes escuchar la llamada.");
CORVANE_TEXT(kMonitorNotPhoneCall, "models/results.monitor_not_phone_call",
             "Apelul s-a încheiat sau nu e un apel telefonic (testele nu se ascultă).",
             "The call has ended or isn't a phone call (tests can't be listened to).",
             "La chiamata è terminata o non è una chiamata telefonica (le prove non si possono ascoltare).",
             "La llamada ha terminado o no es una llamada telefónica (las pruebas no se pueden escuchar).");

CORVANE_JSON_FIELDS(VoiceTestStart, "VoiceTestStart",
    json::field<&VoiceTestStart::session_id>("session_id"),
    json::field<&VoiceTestStart::call_id>("call_id"),
    json::field<&VoiceTestStart::ws_url>("ws_url"),
    json::field<&VoiceTestStart::token>("token"),
    json::field<&VoiceTestStart::sample_rate>("sample_rate"))
CORVANE_JSON_REGISTER(VoiceTestStart);

// A chat test answer has ids only, with no socket address, token or audio rate.
CORVANE_JSON_FIELDS(ChatTestStart, "ChatTestStart",
    json::field<&ChatTestStart::session_id>("session_id"),
    json::field<&ChatTestStart::call_id>("call_id"))
CORVANE_JSON_REGISTER(ChatTestStart);

CORVANE_JSON_FIELDS(MonitorListen, "MonitorListen",
    json::field<&MonitorListen::call_id>("call_id"),
    json::field<&MonitorListen::ws_url>("ws_url"),
    json::field<&MonitorListen::token>("token"),
    json::field<&MonitorListen::sample_rate>("sample_rate"),
    json::field<&MonitorListen::channels>("channels"))
CORVANE_JSON_REGISTER(MonitorListen);

std::string voice_test_ws_url(std::uint16_t port) { return fmt::format("ws://127.0.0.1:{}/local/voice", port); }
std::string monitor_ws_url(std::uint16_t port) { return fmt::format("ws://127.0.0.1:{}/local/monitor", port); }

VoiceTestStart voice_test_start(std::string session_id, std::string call_id, std::uint16_t port,
                                std::string token) {
  // Filled by position, so the order must match the members of VoiceTestStart; swapped ids would
  // compile unnoticed.
  return VoiceTestStart{std::move(session_id), std::move(call_id), voice_test_ws_url(port), std::move(token),
                        kLiveSocketSampleRate};
}

MonitorListen monitor_listen(std::string call_id, std::uint16_t port, std::string token) {
  // The closing 2 is the channel count and equals the default in MonitorListen; change both
  // together.
  return MonitorListen{std::move(call_id), monitor_ws_url(port), std::move(token), kLiveSocketSampleRate, 2};
}

// The wording is looked up on each call, not once at start.
AppError voice_test_server_down_error() {
  return app_error_with_message(codes::internal, i18n::tr(kVoiceTestServerDown));
}
AppError monitor_server_down_error() { return app_error_with_message(codes::internal, i18n::tr(kMonitorServerDown)); }
// Uses not_found where the two server refusals use internal, so the code alone tells a call that
// can't be heard from a server that is down.
AppError monitor_not_phone_call_error() {
  return app_error_with_message(codes::not_found, i18n::tr(kMonitorNotPhoneCall));
}

}  // namespace corvane
