#pragma once
// Soniox speech-to-text: every transcription goes over its real-time
// websocket. One connection per finished utterance (`transcribe`), or one
// live stream per call that the caller's audio is pushed into as it comes
// and that is asked for each utterance's text (`open_stream`).
//
// The protocol: a start message (JSON) as the first text frame, then the
// audio as binary frames (16-bit little-endian mono PCM), the empty text
// frame at the end of the audio, and the control messages
// {"type":"finalize"} and {"type":"keepalive"}; Soniox answers with one
// JSON object per text frame holding tokens, `finished` or an error.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "providers/factories.hpp"
#include "providers/provider.hpp"
#include "providers/ws/client.hpp"

namespace boost::asio {
class io_context;
}

namespace corvane {

inline constexpr std::string_view kSonioxDefaultModel = "stt-rt-v6";
// The realtime address used when the base address is the provider's own.
inline constexpr std::string_view kSonioxDefaultWsUrl = "wss://stt-rt.soniox.com/transcribe-websocket";
inline constexpr std::size_t kSonioxMaxTerms = 200;
inline constexpr std::size_t kSonioxMaxTermChars = 6000;
inline constexpr std::string_view kSonioxLogModule = "providers/soniox";

// The websocket address of the realtime service for a base address.
std::string soniox_ws_url(std::string_view base);

// The vocabulary as context terms: positive boosts only, white space made
// uniform, duplicates by fold key dropped (the first wins), at most 200
// terms and 6000 characters in all (the walk stops at the first term that
// would pass it).
std::vector<std::string> soniox_context_terms(const TranscribeOptions& options);
// The start message of a connection.
json::Value soniox_stream_config(const TranscribeOptions& options, std::uint32_t sample_rate);

// One text frame from Soniox, read.
struct SonioxMessage {
  enum class Kind { tokens, finished, error };
  Kind kind = Kind::tokens;
  std::string final_text;
  std::string partial_text;  // tokens only
  std::optional<AppError> error;
};
SonioxMessage soniox_message_parse(std::string_view text);

// A websocket that didn't open, as an error record.
AppError soniox_connect_error(const WsConnectError& failure);
// The `Authorization` header for a key; `unauthorized` when the key holds
// a control character other than the tab.
Result<HttpHeader> soniox_auth_header(std::string_view key);

// The built-in model entry and the models answer of the API.
std::vector<ModelEntry> soniox_model_list();
std::vector<ModelEntry> soniox_models_response_parse(const json::Value& answer);
// GET {base}/v1/models with the key: the parsed answer.
Async<Result<json::Value>> soniox_list_models(const ProviderEndpoint& endpoint);

class SonioxClient : public SpeechToText {
 public:
  // `io`: where live streams run their task; without it `open_stream`
  // offers none (and logs why).
  SonioxClient(ProviderEndpoint endpoint, boost::asio::io_context* io) : ep_(std::move(endpoint)), io_(io) {}
  std::string provider_name() const override { return "soniox"; }
  Async<Result<Transcript>> transcribe(AudioClip clip, TranscribeOptions options) const override;
  Async<Result<std::vector<ModelEntry>>> stt_models() const override;
  std::shared_ptr<SttLiveStream> open_stream(const TranscribeOptions& options,
                                             std::uint32_t sample_rate) const override;

 private:
  ProviderEndpoint ep_;
  boost::asio::io_context* io_;
};

// A live stream whose task runs on `io` (what `open_stream` gives).
std::shared_ptr<SttLiveStream> soniox_open_stream(const ProviderEndpoint& endpoint, boost::asio::io_context& io,
                                                  const TranscribeOptions& options, std::uint32_t input_rate);

namespace texts {
extern const i18n::Text kSonioxUnknownError;
extern const i18n::Text kSonioxCantConnect;
extern const i18n::Text kSonioxInvalidAddress;
extern const i18n::Text kSonioxBadKey;
extern const i18n::Text kSonioxConnectTimeout;
}  // namespace texts

}  // namespace corvane
