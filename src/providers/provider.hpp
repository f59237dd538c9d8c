#pragma once
// The three provider interfaces every speech-to-text, text-to-speech and
// language-model service is used through, the records that cross them, and
// the context a factory reads when it makes a provider object.
//
// A provider object is made once for one provider id by a factory
// (providers/factories.hpp), holds what every request needs (base address,
// key, the shared HTTP client, the speaking speed) and never changes
// afterwards: it is held by shared ownership and may be used from several
// tasks at once. Model, voice and language come with each request.
//
// Every operation other than `provider_name` and `open_stream` is a
// coroutine: calling it only creates the operation; the work is done when it
// is awaited.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace boost::asio {
class io_context;
}

#include "base/result.hpp"
#include "models/agent/advanced.hpp"
#include "models/results/model_lists.hpp"
#include "models/results/provider_results.hpp"
#include "providers/chat_records.hpp"
#include "models/stage.hpp"
#include "providers/transport_types.hpp"
#include "secrets/vault.hpp"

namespace corvane {

template <typename T>
using Async = boost::asio::awaitable<T>;

// One model of a provider's list and one voice of a speech provider.
using ModelEntry = ModelInfo;
using VoiceEntry = VoiceInfo;

// 16-bit signed mono samples and their rate; the input of `transcribe`.
struct AudioClip {
  std::vector<std::int16_t> samples;
  std::uint32_t sample_rate = 16000;
};

struct TranscribeOptions {
  std::string model;                    // empty: the client's own default
  std::optional<std::string> language;  // a tag such as "ro-RO"
  std::vector<SttTerm> vocabulary;
  std::optional<std::string> prompt;  // a hint for the services that take one
};

struct Transcript {
  std::string text;
  std::optional<std::uint64_t> duration_ms;  // of the transcribed audio
  std::optional<std::string> language;       // as the service reported it
  std::optional<float> confidence;           // a local engine's mean token log-probability
  std::uint64_t token_count = 0;             // tokens the recogniser decoded, where it says
  bool operator==(const Transcript&) const = default;
};

struct SynthesisOptions {
  std::string model;  // empty: the client's own default
  std::optional<std::string> voice;
  std::optional<std::string> language;
  std::uint32_t sample_rate = 16000;  // the rate the caller wants
};

// A live transcription stream opened on a speech-to-text object: samples are
// pushed as they arrive, each utterance is finished for its transcript.
class SttLiveStream {
 public:
  virtual ~SttLiveStream() = default;
  // Appends samples (at the rate the stream was opened with) to the
  // utterance being streamed; the first push after a cancel starts a new one.
  virtual void push_audio(std::span<const std::int16_t> samples) = 0;
  // Ends the streamed utterance; its transcript, or the stream's error
  // (the stream applies its own time limits).
  virtual Async<Result<Transcript>> finish_utterance() = 0;
  // Abandons the utterance being streamed without a result; the stream
  // stays usable.
  virtual void cancel_utterance() = 0;
};

class SpeechToText {
 public:
  virtual ~SpeechToText() = default;
  // The provider id the object was made for.
  virtual std::string provider_name() const = 0;
  virtual Async<Result<Transcript>> transcribe(AudioClip clip, TranscribeOptions options) const = 0;
  virtual Async<Result<std::vector<ModelEntry>>> stt_models() const = 0;
  // A live stream, for the services that offer one; none by default.
  virtual std::shared_ptr<SttLiveStream> open_stream(const TranscribeOptions& options,
                                                     std::uint32_t sample_rate) const {
    (void)options;
    (void)sample_rate;
    return nullptr;
  }
};

class TextToSpeech {
 public:
  virtual ~TextToSpeech() = default;
  virtual std::string provider_name() const = 0;
  // The audio as it arrives; an error instead when the request fails before
  // audio starts (a later failure is the stream's last item).
  virtual Async<Result<AudioStream>> synthesize(std::string text, SynthesisOptions options) const = 0;
  virtual Async<Result<std::vector<VoiceEntry>>> tts_voices(std::string model) const = 0;
  virtual Async<Result<std::vector<ModelEntry>>> tts_models() const = 0;
};

// The request of one answer; defined with the language-model clients.
struct ChatRequest;

class LanguageModel {
 public:
  virtual ~LanguageModel() = default;
  virtual std::string provider_name() const = 0;
  // The answer as it streams; an error instead when the request fails
  // before the answer starts.
  virtual Async<Result<LlmEventStream>> chat_stream(ChatRequest request) const = 0;
  virtual Async<Result<std::vector<ModelEntry>>> llm_models() const = 0;
};

// The ChatGPT account state shared by the hub and every context
// (providers/chatgpt/state.hpp).
class ChatGptAccount;

// What a factory reads, by value: one per call or command. Copies share the
// vault, the HTTP client and the account.
struct ProviderContext {
  SecretVault vault;
  std::string local_llm_address;  // the setting `local_llm_endpoint`
  ProviderHttp http;
  std::shared_ptr<ChatGptAccount> account_session;
  // Base-address overrides by provider id (and `chatgpt_auth`), copied from
  // the hub when the context was made.
  BaseOverrides base_overrides;
  float speed = 1.0f;  // speaking speed for text-to-speech
  // The network threads' context, for the objects that run a task of their
  // own (a live transcription stream); without it they offer no stream.
  boost::asio::io_context* io = nullptr;
  // Providers whose stored key the provider refused at its last test, with
  // the status it answered; filled where the stage checks are asked.
  std::map<std::string, std::uint32_t> refused_keys;
};

// A speaking speed as contexts keep it: limited to 0.8 .. 1.6; 1.0 for a
// value that is not a positive finite number.
float provider_speed_limit(float speed);

}  // namespace corvane
