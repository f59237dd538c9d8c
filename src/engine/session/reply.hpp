#pragma once
// The reply task: one per reply, spawned by the session. It either speaks a
// scripted line or asks the language model for an answer (up to six rounds,
// running the answer's tool calls between them), cuts the answer into
// sentences for speech while it streams, and reports everything to the
// session through the mailbox. It never touches the session record.
//
// Also the opening-line generation and the test that tells whether the
// caller still has a question to answer.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/session/session.hpp"
#include "util/sentence_splitter.hpp"
#include "engine/tools/dispatch.hpp"
#include "runtime/channel.hpp"

namespace corvane::engine {

class TtsChain;  // the text-to-speech chain of a call with voice output

// What the synthesis task of one reply returns: the milliseconds to the
// first synthesised audio and whether a backup link produced it.
struct SpeechOutcome {
  std::uint32_t first_audio_ms = 0;
  bool on_backup = false;
};

struct ReplyStart {
  ProviderContext providers;
  std::vector<ChatMessage> history;
  std::shared_ptr<const SessionToolSet> tool_set;
  std::string goodbye_text;
  std::string language_code = "ro";
  std::optional<std::string> fixed_line;
  std::optional<std::string> voice;  // locale tag of the call language
  std::optional<std::string> agent_id;
  std::optional<std::string> transfer_number;
  std::shared_ptr<const AgentInput> agent;  // the agent's settings, for the tool dispatcher
  std::string call_id;
  runtime::TimePoint call_started{};
  std::shared_ptr<LlmChain> llm_chain;
  MailboxSender events_tx;
  std::shared_ptr<EngineContext> context;
  runtime::Runtime* rt = nullptr;
  std::shared_ptr<CallTransport> transport;
  std::uint64_t generation = 0;
  std::shared_ptr<TtsChain> speech_ctx;  // none: the reply is not spoken
  // The call's languages (none: the agent has no language profiles).
  std::shared_ptr<const SessionLanguageState> language_ctx;
  // The first link of the call's speech-to-text chain (none without one).
  std::optional<LinkIdentity> stt_identity;
  float temperature = 0;
  std::uint8_t language_index = 0;
};

// ---- hooks the call's tools and its speech are reached through ----

// The knowledge search and the MCP tool caller the calls' tools use; the
// program installs them when those services start (none: no document
// search, no MCP tools).
void session_tool_resources_install(std::shared_ptr<DocumentSearcherSlot> documents,
                                    std::shared_ptr<McpToolCaller> mcp);
std::shared_ptr<DocumentSearcherSlot> session_document_searcher();
// The installed MCP tool caller (none when no MCP client is installed); the
// after-call runs use the same one.
std::shared_ptr<McpToolCaller> session_mcp_caller();

// The synthesis task of one reply: speaks every sentence received in order
// and reports `Segment`, `Audio` and `TtsTiming` itself; returns when the
// sentence channel has ended.
struct SpeechTaskInput {
  std::optional<std::string> voice;
  runtime::Receiver<std::string> sentences;
  MailboxSender events_tx;
  std::uint64_t generation = 0;
  std::shared_ptr<TtsChain> chain;
};
using SpeechTask =
    std::function<boost::asio::awaitable<Result<std::optional<SpeechOutcome>>>(SpeechTaskInput input)>;
void session_speech_task_install(SpeechTask task);

// ---- streaming a reply into speech ----

struct SpeechHandle {
  runtime::Sender<std::string> sentences;
  runtime::JoinHandle<Result<std::optional<SpeechOutcome>>> task;
};

SpeechHandle session_tts_spawn(const ReplyStart& start, std::shared_ptr<TtsChain> chain,
                               std::optional<std::string> voice);
// Closes the sentences, waits for the task: its outcome; none when it was
// cancelled; `internal` "Speech synthesis stopped unexpectedly: …" when it
// crashed.
boost::asio::awaitable<Result<std::optional<SpeechOutcome>>> speech_task_finish(SpeechHandle handle);
boost::asio::awaitable<Result<std::optional<SpeechOutcome>>> session_speak_text(const ReplyStart& start,
                                                                              std::shared_ptr<TtsChain> chain,
                                                                              std::optional<std::string> voice,
                                                                              std::string text);

// ---- the task ----

struct ReplyFailure {
  std::uint8_t stage = 1;  // 1 language model, 2 text-to-speech
  AppError error;
};

boost::asio::awaitable<void> reply_task_run(ReplyStart start);
// The model's rounds; the closing request, or the failure.
boost::asio::awaitable<std::variant<std::optional<ClosingRequest>, ReplyFailure>> session_turn_loop(ReplyStart& start);
boost::asio::awaitable<std::variant<std::optional<SpeechOutcome>, ReplyFailure>> reply_speak_scripted(
    const ReplyStart& start, std::string line);

// The generated opening line: the cleaned text with the answering link and
// its token counts.
struct OpeningText {
  std::string text;
  ModelUsage usage;
};
boost::asio::awaitable<Result<OpeningText>> opening_generation_task(std::vector<ChatMessage> messages,
                                                                    std::shared_ptr<LlmChain> chain,
                                                                    float temperature);

// True when the caller's last message still waits for an answer to the
// agent's last question.
bool conversation_has_open_question(const std::vector<ChatMessage>& history);

// Whether an agent line asks something of the caller ("?" or a request
// phrase such as "spuneți-mi", "tell me").
bool agent_line_invites_answer(std::string_view line);
// Whether the caller's line says goodbye (whole words, folded).
bool caller_line_says_goodbye(std::string_view line);

// The model's answer when the language switch cannot take place: the
// requested language (its name), the component that is missing ("vocea",
// "transcrierea" and their twins), the current language (its name) and the
// requested code; worded in the call language `language_index`.
std::string language_switch_refusal_text(std::uint8_t language_index, std::string_view requested_name,
                                         std::string_view component, std::string_view current_name,
                                         std::string_view code);

// The announcement spoken before a transfer the model asked for without text.
std::string_view transfer_announcement(std::uint8_t language_index);

// Passes every switch of a chain to the session as `StageSwitched`.
SwitchObserver chain_switch_observer(MailboxSender events_tx);

}  // namespace corvane::engine
