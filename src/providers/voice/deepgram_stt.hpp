#pragma once
// Deepgram speech recognition: the query of a whole-utterance request to
// "/v1/listen" and of a Flux websocket at "/v2/listen", the vocabulary as
// keywords or key terms, the model families, the reading of the answer,
// and the failures of a Flux connection.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "base/app_error.hpp"
#include "providers/flux/flux.hpp"
#include "providers/provider.hpp"
#include "providers/ws/client.hpp"

namespace corvane {

// Ordered (name, value) pairs, URL-encoded in this order by the request.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

struct DeepgramResult {
  std::string transcript;
  std::optional<std::string> detected_language;
  friend bool operator==(const DeepgramResult&, const DeepgramResult&) = default;
};

// Model families, on the id trimmed and ASCII lower-cased.
bool deepgram_is_flux_model(std::string_view model);
bool deepgram_model_uses_keywords(std::string_view model);

// "model", "smart_format", then "detect_language" or ("numerals" for ro and
// en) "language", then the vocabulary.
QueryPairs deepgram_listen_params(const TranscribeOptions& options);
// "keywords" (piece:boost) for the older models, "keyterm" for nova-3 and
// Flux: folded duplicates skipped, at most 100 keywords, 50 key terms and
// 900 characters of key terms.
QueryPairs deepgram_vocabulary_params(const TranscribeOptions& options);
// The transcript at /results/channels/0/alternatives/0/transcript, trimmed,
// and the channel's "detected_language".
DeepgramResult deepgram_result_read(const json::Value& answer);

// "model", "encoding", "sample_rate", "language_hint" for
// flux-general-multi with a language it serves, then the vocabulary.
QueryPairs deepgram_flux_params(const TranscribeOptions& options, std::uint32_t sample_rate);
// A refused upgrade as the provider's error record, anything else as
// `network` "Can't connect to Deepgram Flux: {}".
AppError deepgram_flux_connect_error(WsConnectError failure);
// The trimmed, non-empty turn texts in turn order, joined by one space.
std::string deepgram_flux_transcript_join(const std::optional<FluxTurns>& turns);

// The text of a finished exchange: the reading error when there is one;
// a failed send with no turn is `network` "Couldn't send the audio to
// Deepgram Flux: {}"; otherwise the joined turns.
Result<std::string> deepgram_flux_outcome(FluxExchange exchange);

namespace texts {
extern const i18n::Text kDeepgramModelRefused;
extern const i18n::Text kDeepgramAutomatic;
}  // namespace texts

}  // namespace corvane
