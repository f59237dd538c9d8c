#pragma once
// The session side of a call, run by the session task one handler at a
// time: call-leg messages (all but audio and keypad digits), worker events
// with their staleness rule, caller turns, replies and scripted lines, the
// output commit, turn records, `call:state`, the goodbye, provider failures
// and the end request.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/session/session.hpp"

namespace corvane::engine {

// ---- turn records, call state, goodbye ----

// Redacts when the agent asks for it, updates the live texts, and stores the
// turn through the call's writer (`call:turn` leaves once it is stored); with
// `no_personal_data` nothing is stored and the event carries idx 0.
void session_turn_save(CallSession& s, TurnRole role, std::string text, std::uint64_t at_ms, TurnMeta meta);
// Publishes the phase (`call:state`); the same phase without a detail again
// publishes nothing.
void session_call_state(CallSession& s, CallPhase phase, std::optional<std::string> detail = std::nullopt);
// The goodbye line of the call's language (possibly empty).
std::string session_goodbye(const CallSession& s);
// The locale tag of the call's language.
std::optional<std::string> session_locale_tag(const CallSession& s);
// A caller's or agent's words as a log line may show them: omitted with
// `no_personal_data`, redacted with `redact_sensitive`.
std::string session_log_words(const CallSession& s, std::string_view words);

// ---- ending ----

// Records the end of the call; the first request wins.
void request_end(CallSession& s, CallStatus status, std::optional<std::string> note, CallEndReason reason);
// The call leg reports that the call is over.
void session_remote_end(CallSession& s, EndReasonKind kind);

// ---- messages and events ----

void session_transport_message(CallSession& s, TransportMessage message);
void session_event_handle(CallSession& s, SessionEvent event);

// ---- turns and replies ----

// Records a caller turn and starts or defers the reply. `typed_end` is the
// last key press of a keypad turn: the turn ends there when it comes after
// the caller's last speech.
void caller_turn_begin(CallSession& s, std::string shown, std::optional<std::string> llm_text, std::uint64_t at_ms,
                       std::optional<std::uint32_t> stt_ms,
                       std::optional<runtime::TimePoint> typed_end = std::nullopt);
// Back to listening, or answers a caller line left without a reply.
void listen_if_idle(CallSession& s);
// Answers the caller's last line; its answer is not heard while the
// caller's later words are still being transcribed.
void caller_line_reply_start(CallSession& s);
// Answers the caller's last line once the earlier words it waited for have
// been transcribed.
void caller_line_answer_if_due(CallSession& s);

void reply_start(CallSession& s);
void scripted_line_start(CallSession& s, std::string text, std::optional<ClosingAction> closing,
                         std::uint8_t segment_kind);
void reply_output_commit(CallSession& s);
// The 20 ms tick: commits held output (the audio steps come with voice calls).
void playout_tick(CallSession& s);
// True when the 20 ms tick and the filler check would change nothing: no
// reply in flight (so no output to commit and no filler due) and no agent
// audio queued or paused. A step added to the tick that acts without a
// reply or queued audio must be reflected here.
bool playout_tick_idle(const CallSession& s);
// A provider stage failed: owner rescue for carrier and SIP calls when
// possible, else the call ends with `error`.
void stage_failure_handle(CallSession& s, AppError error, std::uint8_t stage);
// Cancels the reply in flight (its later events are stale).
void reply_cancel(CallSession& s);

}  // namespace corvane::engine
