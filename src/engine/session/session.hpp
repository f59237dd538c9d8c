#pragma once
// The call session: the start request a door hands over, the session record
// the session task owns for the whole call, the handle the door keeps, and
// the one mailbox through which the call leg, the worker tasks and the ticks
// reach the session task.
//
// Ownership: `call_session_build` makes the `CallSession` and moves it into
// the session task; from then on only that task (and the handlers it calls,
// one at a time) touches it, so it needs no lock. Worker tasks talk back
// through the mailbox; they share with the session only the chains, the
// live state and the engine's context.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "engine/context.hpp"
#include "engine/hooks/hooks.hpp"
#include "engine/languages/catalogue.hpp"
#include "engine/live_calls.hpp"
#include "engine/memory/caller_memory.hpp"
#include "engine/monitor/monitor.hpp"
#include "engine/session/chain.hpp"
#include "engine/session/voice.hpp"
#include "engine/session/writer.hpp"
#include "engine/tools/tool_set.hpp"
#include "base/app_error.hpp"
#include "models/agent/agent_input.hpp"
#include "models/call/call_record.hpp"
#include "models/call/call_turn.hpp"
#include "providers/chat_records.hpp"
#include "providers/provider.hpp"
#include "runtime/channel.hpp"
#include "runtime/task.hpp"
#include "util/owner_lock.hpp"

namespace corvane {
namespace runtime {
class Runtime;
}
}  // namespace corvane

namespace corvane::engine {

// ---- messages of the call leg ----

// How long caller audio may be held up before the time without it counts
// toward the end of the turn: a network that holds packets back (a lost TCP
// segment on a carrier's stream waits out a retransmission, 200 ms at the
// least plus the round trip; Wi-Fi and mobile links stall as long) delivers
// them late, in a burst, and the sentence goes on.
inline constexpr auto kCallerGapGrace = std::chrono::milliseconds(400);
// On a leg whose audio runs without pauses the caller's silence comes as
// frames, so time without any is the network's alone: it counts toward the
// end of the turn only once the stream has been dead this long (a TCP
// connection retransmitting for that long, 200 ms doubling five times, is
// plainly broken).
inline constexpr auto kSteadyStallLimit = std::chrono::milliseconds(5000);

namespace transport {
struct Audio {
  std::vector<std::int16_t> samples;  // 16 kHz mono
  // The time before these samples that no audio of the stream covers, as
  // the sender's own clock tells (RTP timestamps): it sent nothing
  // (`paused_ms`: silence suppression, keypad events) or its packets never
  // came (`missing_ms`). A leg whose audio runs without pauses (a carrier's
  // media stream) leaves both at 0: its samples follow the ones before,
  // however late they arrive.
  std::uint32_t paused_ms = 0;
  std::uint32_t missing_ms = 0;
  // The first samples of a stream (a new one after the far end restarted
  // or moved it, or timestamps that don't follow on): what came before
  // tells nothing of the time before them.
  bool stream_start = false;
  // No samples: the sender says it is silent from its last audio on
  // (comfort noise).
  bool silent = false;
  // The leg carries the caller's audio without pauses (a carrier's media
  // stream sends silence too, every 20 ms): time without its frames is the
  // network's, never the caller's.
  bool steady = false;
  // When the frame reached the session's inbox (stamped there): a session
  // still starting, or behind, takes it later than it came.
  std::optional<runtime::TimePoint> received;
};
struct Text {
  std::string text;
};
struct Mark {};
struct OperatorHangup {};
struct CallerHangup {};
struct RemoteEnd {
  EndReasonKind kind = EndReasonKind::connection_lost;
};
struct MediaStarted {
  std::shared_ptr<CallTransport> transport;
};
struct Dtmf {
  std::string digits;
};
}  // namespace transport

using TransportMessage = std::variant<transport::Audio, transport::Text, transport::Mark, transport::OperatorHangup,
                                      transport::CallerHangup, transport::RemoteEnd, transport::MediaStarted,
                                      transport::Dtmf>;

// ---- events of the worker tasks ----

// The end of one model round (or of a scripted line), as the reply task
// reports it.
struct ToolRun {
  ToolCall call;
  std::string result;
  bool ok = false;
};

// The call continues in another language, with the speech chains made for
// it (none: the stage keeps its chain).
struct LanguageSwitchNote {
  std::string code;
  std::shared_ptr<TtsChain> tts;
  std::shared_ptr<SttFallbackChain> stt;
};

struct TurnRecord {
  ChatMessage message;
  std::string spoken_text;
  std::vector<ToolRun> tool_runs;
  std::optional<std::uint32_t> first_output_ms;
  bool llm_on_backup = false;
  std::optional<std::uint32_t> first_audio_ms;
  bool tts_on_backup = false;
  std::uint64_t at_ms = 0;
  std::optional<LanguageSwitchNote> language_switch;
};

// The model's decision to end the call: a transfer target, or none to hang up.
struct ClosingRequest {
  std::optional<std::string> target;
  std::optional<std::string> note;
};

struct TtsUsage {
  LinkIdentity link;
  std::uint64_t characters = 0;
  std::uint64_t audio_ms = 0;
};

namespace reply {
struct Phase {
  CallPhase phase = CallPhase::thinking;
  std::optional<std::string> detail;
};
struct TextSoFar {
  std::string text;
};
struct Segment {
  std::string text;
};
struct Audio {
  std::vector<std::int16_t> samples;
};
struct Done {
  std::shared_ptr<TurnRecord> record;
};
struct LlmTiming {
  ModelUsage usage;
};
struct TtsTiming {
  TtsUsage usage;
};
struct Final {
  std::optional<ClosingRequest> closing;
};
struct Failed {
  std::uint8_t stage = 1;  // 0 speech-to-text, 1 language model, 2 text-to-speech
  AppError error;
};
}  // namespace reply

using ReplyEvent = std::variant<reply::Phase, reply::TextSoFar, reply::Segment, reply::Audio, reply::Done,
                                reply::LlmTiming, reply::TtsTiming, reply::Final, reply::Failed>;

namespace event {
struct Transcript {
  std::string text;
  std::uint64_t utterance_start_ms = 0;
  std::uint64_t utterance_seq = 0;  // which transcription of the session
  std::uint32_t transcription_ms = 0;
  LinkIdentity link;
  std::uint64_t audio_ms = 0;
  std::uint32_t source_kind = 0;  // 1: the local whisper engine
  float score = 0;
  std::uint64_t tokens = 0;
};
struct SttFailed {
  AppError error;
  std::uint64_t utterance_seq = 0;  // which transcription of the session
};
struct StageSwitched {
  StageSwitchNotice notice;
};
struct Reply {
  std::uint64_t generation = 0;
  ReplyEvent event;
};
struct SpeechClip {
  std::string text;
  std::vector<std::int16_t> samples;
  LinkIdentity link;
  std::string language_code;
  std::string key;  // the filler kind: reply, tool, or a tool's name
};
}  // namespace event

using SessionEvent =
    std::variant<event::Transcript, event::SttFailed, event::StageSwitched, event::Reply, event::SpeechClip>;

// ---- the mailbox ----

// The call leg's side is gone: nothing more will come from it.
struct LegClosed {};

using MailboxItem = std::variant<TransportMessage, SessionEvent, LegClosed>;
using MailboxSender = runtime::Sender<MailboxItem>;
using MailboxReceiver = runtime::Receiver<MailboxItem>;

// The sending side the door and the live-call registry hold. Commands map
// to call-leg messages (text → Text, hangup → OperatorHangup, end(kind) →
// RemoteEnd(kind)); the last holder going posts `LegClosed`.
class SessionInbox final : public SessionCommandSender {
 public:
  // `clock` (the session's) stamps the audio with when it came; none
  // leaves it unstamped.
  explicit SessionInbox(MailboxSender tx, boost::asio::any_io_executor loop = {},
                        const runtime::Clock* clock = nullptr)
      : tx_(std::move(tx)), loop_(std::move(loop)), clock_(clock) {}
  ~SessionInbox() override;
  bool send(SessionCommand command) override;
  // Any call-leg message (audio, media started, hang-ups).
  bool post(TransportMessage message);
  // The call loop the session runs on (none when it runs on the network
  // threads): a call leg whose socket runs there too hands its frames over
  // without waking another thread.
  const boost::asio::any_io_executor& loop() const { return loop_; }

 private:
  MailboxSender tx_;
  boost::asio::any_io_executor loop_;
  const runtime::Clock* clock_;
};

// ---- the start request and the handle ----

struct CallStartRequest {
  AgentInput agent;
  std::optional<std::string> agent_id;
  std::optional<std::string> from_number;
  std::optional<std::string> to_number;
  std::optional<std::string> media_token;
  std::optional<std::string> trunk;
  std::optional<std::string> forwarded_from;
  // The call leg when the door already has it (chat tests); otherwise it
  // arrives with `MediaStarted`.
  std::shared_ptr<CallTransport> transport;
  CallDirection direction = CallDirection::inbound;
  bool voice_input = false;   // caller audio: speech-to-text, detector, recording
  bool voice_output = false;  // the agent speaks: text-to-speech
  CallSource source = CallSource::test_chat;
};

struct CallSessionHandle {
  std::string session_key;  // random UUID, the registry key
  std::string call_id;
  std::optional<std::string> media_token;
  std::shared_ptr<SessionInbox> commands;
  std::shared_ptr<LiveCallState> live_state;
  CallSource source = CallSource::test_chat;
  // The session task: dropping it cancels the call; a door that lets the
  // call run on by itself detaches it.
  runtime::JoinHandle<void> task;
};

// ---- what the session is given besides the request ----

class CallSession;

// Closes a finished call (row, registry, events, summary, webhook, handoff).
// The status, note and reason are those of the call's one end request.
using SessionTeardown = std::function<boost::asio::awaitable<void>(
    std::unique_ptr<CallSession> session, CallStatus status, std::optional<std::string> note, CallEndReason reason)>;

// What every session of the process runs on.
struct EngineEnv {
  runtime::Runtime* rt = nullptr;
  std::shared_ptr<EngineHost> host;
  // Installed by the program at start-up; a session without it logs an error
  // at its end and leaves the call row live.
  SessionTeardown teardown;
};

// ---- languages ----

// The prompt material of every language a call may change to: the system
// prompt and tool set of the language the call started in, and those made
// for each language profile with instructions of its own (keyed by code).
// A language without its own material gets the starting prompt with the
// speaking instruction swapped.
using LanguageContexts = ReplyContext<std::shared_ptr<const SessionToolSet>>;

// What a call whose agent speaks further languages keeps about them: the
// starting language, the profiles, what is installed, the call's own speech
// stages, and the prompt material of each language. Made once the
// conversation is prepared and never changed after; the language the call
// speaks now is the session's `language_code`.
struct SessionLanguageState {
  CallLanguageSet set;
  bool fallback_local = false;
  LanguageContexts contexts;
};

// ---- the session record ----

struct EndRequest {
  CallStatus status = CallStatus::hangup;
  std::optional<std::string> note;
  CallEndReason reason;
};

namespace closing {
struct End {
  CallStatus status = CallStatus::resolved;
  CallEndReason reason;
};
struct Transfer {
  std::string target;
  std::optional<std::string> note;
  CallEndReason reason;
};
}  // namespace closing
using ClosingAction = std::variant<closing::End, closing::Transfer>;

// What the reply task reports that the session has not yet committed.
using PendingOutput = std::variant<reply::Segment, reply::Audio, reply::Done, reply::Final>;

struct ReplyInFlight {
  runtime::JoinHandle<void> task;
  std::uint64_t generation = 0;
  std::string text_so_far;
  std::deque<PendingOutput> pending;
  std::uint64_t first_text_ms = 0;
  bool audio_started = false;
  bool scripted = false;
  std::uint8_t segment_kind = 2;  // 0 greeting, 1 never interruptible, 2 reply, 3 filler
  std::optional<std::uint64_t> overtaken_at_ms;
  bool has_speech = false;
};

struct SessionError {
  AppError error;
  std::uint8_t stage = 1;
  // The first link of the stage's chain (for speech, of the chain the call
  // started with): the provider the failure alert names.
  std::optional<LinkIdentity> link;
};

class CallSession {
 public:
  EngineEnv env;
  std::shared_ptr<EngineContext> context;
  ProviderContext providers;
  std::string call_id;
  // Held from before the row is written until it is closed: the start-up
  // recovery of another process on the data folder leaves the call alone.
  std::shared_ptr<OwnerLock> owner;
  std::string session_key;
  AgentInput agent;
  std::optional<std::string> agent_id;
  std::string language_code = "ro";
  std::uint8_t language_index = 0;
  std::optional<std::string> from_number;
  std::optional<std::string> to_number;
  std::optional<std::string> forwarded_from;
  CallSource source = CallSource::test_chat;
  bool voice_input = false;
  bool voice_output = false;
  std::shared_ptr<LlmChain> llm;
  std::shared_ptr<LiveCallState> live_state;
  MailboxSender events_tx;  // the session's own sender: the mailbox stays open
  std::shared_ptr<CallTransport> transport;
  std::shared_ptr<CallWriter> writer;
  // Carrier and SIP calls: the call monitor's end of the call.
  std::unique_ptr<MonitorTap> monitor;
  std::uint32_t end_of_turn_ms = 700;

  runtime::TimePoint started{};
  runtime::TimePoint last_playout_end{};
  runtime::TimePoint last_caller_activity{};
  runtime::TimePoint last_level_event{};
  runtime::TimePoint caller_speech_end{};
  std::optional<runtime::TimePoint> caller_turn_end;
  std::optional<runtime::TimePoint> reply_hold_until;
  std::optional<runtime::TimePoint> tool_started;

  std::optional<ClosingAction> pending_transfer;
  std::optional<EndRequest> pending_end;
  std::optional<ReplyInFlight> reply;
  std::uint64_t reply_counter = 0;
  std::optional<SessionError> failure;
  bool error_state = false;

  CallPhase phase = CallPhase::connecting;
  std::vector<ChatMessage> history;
  // The caller turn whose line ends the history: where it stands in it and
  // when the turn started.
  struct CallerLine {
    std::size_t index = 0;
    std::uint64_t at_ms = 0;
  };
  std::optional<CallerLine> last_caller_line;
  // The caller's last line waits for its answer until the caller's earlier
  // words still being transcribed have come (transcriptions race: a later
  // line's may come first).
  bool reply_waiting = false;
  std::vector<std::string> deferred_caller_texts;
  std::shared_ptr<const SessionToolSet> tool_set = std::make_shared<SessionToolSet>();
  // Only for an agent with language profiles.
  std::shared_ptr<const SessionLanguageState> language_state;
  // Speech chains a change of language replaced; kept until the call ends.
  std::vector<std::shared_ptr<TtsChain>> replaced_tts;
  std::vector<std::shared_ptr<SttFallbackChain>> replaced_stt;

  // Conversation context.
  std::string prompt_vars;
  std::optional<std::string> caller_memory;
  // The caller's earlier calls, kept when the agent has language profiles
  // so that each language renders its own memory block.
  std::vector<CallerMemoryEntry> caller_memory_calls;
  std::optional<std::string> pre_call_text;
  std::string stt_context_text;
  std::vector<SttTerm> stt_terms;

  // Caller audio, agent speech and their timing (voice calls).
  VoiceState voice;

  // Counters.
  std::uint32_t caller_turns = 0;
  std::uint32_t agent_turns = 0;
  std::uint32_t transcriptions_in_flight = 0;
  std::uint32_t reprompt_count = 0;
  bool closing_armed = false;
  bool filler_played = false;
  std::uint8_t expected_answer = 0;  // 0 none, 1 dictation, 2 short answer
  bool caller_dictating = false;

  // Latency and usage, kept for the teardown's figures.
  struct LatencySample {
    std::uint32_t ms = 0;
    runtime::TimePoint at{};
  };
  std::vector<LatencySample> llm_ms_primary, llm_ms_backup, tts_ms_primary, tts_ms_backup, stt_ms_primary,
      stt_ms_backup;
  std::vector<ModelUsage> llm_usage;
  std::vector<TtsUsage> tts_usage;
  std::vector<StageSwitchNotice> switches;

  // What the event loop has served (ticks, and items taken from the queue).
  struct LoopCounters {
    std::uint64_t ticks = 0;
    std::uint64_t items = 0;
    std::uint64_t items_before_first_tick = 0;
  } loop;

  // Milliseconds since the build.
  std::uint64_t elapsed_ms() const;
  runtime::Clock& clock() const;
  std::uint8_t ui_language() const;
};

// ---- entry points ----

// Builds the session of one call and spawns its task: the language-model
// chain (and the speech chains a voice call needs), the `live` call row, the
// registry entry, `call:started` and `data:changed`, the new-call
// notification for carrier and SIP calls. Fails only before the call row
// exists (a chain, or the insert), leaving nothing behind. Runs without
// waiting on anything asynchronous; its blocking work is the insert and, for
// an automatic-language agent without profiles, reading the local models
// folder.
Result<CallSessionHandle> call_session_build(const EngineEnv& env, CallStartRequest request);

// The task body: media wait, pre-call webhook, conversation, opening, the
// event loop, and the teardown at the first end request.
boost::asio::awaitable<void> call_session_task(std::unique_ptr<CallSession> session, MailboxReceiver mailbox);

// The language byte of a language code; none for any other text.
std::optional<std::uint8_t> session_language_index(std::string_view code);

// The speaking speed a call uses for the agent's `tts_speed`: within
// 0.8..1.6 when it is a finite number above 0, else 1.0.
float session_speech_speed(float tts_speed);

}  // namespace corvane::engine
