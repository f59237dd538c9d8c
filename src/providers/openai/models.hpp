#pragma once
// What the OpenAI-compatible clients (chat, transcription, speech) share:
// the send step that turns a silent local server into a message the user
// can act on, the fetch of a server's model ids, the three model lists of
// the stages, and the rule that tells chat models from the others.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "providers/mod.hpp"
#include "providers/provider.hpp"

namespace corvane {

// Time limit of the whole model-list exchange.
inline constexpr runtime::Duration kOpenAiModelListTimeout = std::chrono::seconds(15);

// The base address without trailing "/", then "/" and `path`.
std::string openai_url(const OpenAiCompatTarget& target, std::string_view path);

// Sends the prepared request and returns the response of a 2xx answer; a
// failure is the transport's or the status's error record naming the
// provider by its label, passed through local_openai_error_text.
Async<Result<HttpResponse>> openai_send(OpenAiCompatTarget target, HttpRequest request);

// For the local server, a `network` or `timeout` error gets the message
// that names its address and says how to start one (the code stays);
// every other error is returned unchanged.
AppError local_openai_error_text(const OpenAiCompatTarget& target, AppError error);

// The `id` strings of the `data` array of GET {base}/models, sorted by byte
// order without duplicates. A body that is not JSON: `provider` "{label}
// sent an invalid model list."; JSON of another shape: an empty list.
Async<Result<std::vector<std::string>>> openai_compatible_model_ids(OpenAiCompatTarget target);

// The model lists of the three stages: the fetched ids that pass the stage's
// rule, in their sorted order, as entries named by their id, source api.
Async<Result<std::vector<ModelEntry>>> openai_list_models(OpenAiCompatTarget target);
Async<Result<std::vector<ModelEntry>>> openai_stt_models(OpenAiCompatTarget target);
Async<Result<std::vector<ModelEntry>>> openai_tts_models(OpenAiCompatTarget target);

// Whether a listed id is a chat model of the provider: no word of audio,
// image, embedding, moderation and similar models in its lower-case form,
// and for `openai` one of the chat families' prefixes.
bool is_chat_model(std::string_view provider_id, std::string_view model_id);

// Ids as model entries: name = id, no description, source api.
std::vector<ModelEntry> model_entries_from_ids(const std::vector<std::string>& ids);

namespace texts {
extern const i18n::Text kLocalLlmNotResponding;
extern const i18n::Text kInvalidModelList;
}  // namespace texts

}  // namespace corvane
