#pragma once
// The models the signed-in account may use: the account's own list under
// the API base, only the entries meant to be offered, kept for half an hour
// per client registration in the account's model-list cache.
#include <memory>
#include <vector>

#include "json/value.hpp"
#include "base/result.hpp"
#include "models/results/model_lists.hpp"
#include "providers/chatgpt/store.hpp"
#include "providers/provider.hpp"

namespace corvane::chatgpt {

inline constexpr std::int64_t kModelCacheLifetimeMs = 1'800'000;

// One list element: none without a string `slug`; the name falls back to
// the slug; the levels are the strings and the objects' string `effort`s.
std::optional<ChatGptModel> chatgpt_model_read(const json::Value& v);
// The elements whose `visibility` is "list", whose `supported_in_api` is
// not false, and that read as a model, in order.
std::vector<ChatGptModel> chatgpt_models_visible(const json::Value& elements);
// The visible models of the answer's "models" array (none without one).
std::vector<ChatGptModel> chatgpt_models_from_answer(const json::Value& answer);

// The visible models, from the cache while it is younger than 30 minutes
// and made for the stored client id, else fetched (one refresh and retry
// after a 401) and cached.
Async<Result<std::vector<ChatGptModel>>> chatgpt_models_fetch(ChatGptAuthConfig config,
                                                              std::shared_ptr<ChatGptAuthState> st);
// The fetched models as catalogue entries, described in the interface language.
Async<Result<std::vector<ModelEntry>>> chatgpt_list_models(ChatGptAuthConfig config,
                                                           std::shared_ptr<ChatGptAuthState> st);

// A header value kept only when every byte is visible ASCII or a tab.
std::optional<std::string> header_visible(std::optional<std::string_view> value);

}  // namespace corvane::chatgpt
