#pragma once
// Gladia speech-to-text: one finished utterance at a time through the live
// interface. A POST opens a session described by a JSON configuration; the
// answer names the websocket the audio goes over, followed by
// {"type":"stop_recording"}; the final utterances and the full transcript
// come back on it.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "providers/factories.hpp"
#include "providers/http/client.hpp"
#include "providers/provider.hpp"

namespace corvane {

inline constexpr std::string_view kGladiaDefaultModel = "solaria-1";
inline constexpr std::size_t kGladiaMaxVocabulary = 100;

// A request to {base without trailing "/"}{path} with the key header.
HttpRequest gladia_request(const ProviderEndpoint& endpoint, std::string method, std::string_view path);

// One vocabulary entry {"intensity":i,"value":text} for a term, or nothing
// for a blank term or one whose fold key is already in `seen` (the key is
// added when an entry is made). The caller skips terms without a positive
// boost.
std::optional<json::Value> gladia_vocabulary_entry(std::set<std::string>& seen, const SttTerm& term);
// Up to `n` vocabulary entries of the weighted terms (weighted_terms_collect),
// in order: terms without a weight above 0 (NaN included) are skipped, and
// so are those for which gladia_vocabulary_entry gives none.
std::vector<json::Value> gladia_terms_collect(const std::vector<std::pair<std::string, float>>& terms, std::size_t n);
// The session configuration for the options at `sample_rate`.
json::Value gladia_live_config(const TranscribeOptions& options, std::uint32_t sample_rate);
// The one built-in model.
std::vector<ModelEntry> gladia_model_list();

class GladiaClient : public SpeechToText {
 public:
  explicit GladiaClient(ProviderEndpoint endpoint) : ep_(std::move(endpoint)) {}
  std::string provider_name() const override { return "gladia"; }
  Async<Result<Transcript>> transcribe(AudioClip clip, TranscribeOptions options) const override;
  // The built-in list, without a request.
  Async<Result<std::vector<ModelEntry>>> stt_models() const override;

 private:
  ProviderEndpoint ep_;
};

}  // namespace corvane
