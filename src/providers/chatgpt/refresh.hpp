#pragma once
// The account's access token: used while fresh, else renewed with the
// stored refresh token, one refresh at a time under the refresh lock, with a
// second look at the stored set once the lock is held (many callers that
// meet a due token cost one token request). A refused refresh marks the
// account for reconnection.
#include <memory>
#include <string>

#include "base/result.hpp"
#include "providers/chatgpt/store.hpp"

namespace corvane::chatgpt {

inline constexpr std::int64_t kFreshMarginMs = 180'000;

// More than 179,999 ms left, or less while the earliest refresh time lies
// ahead; never once expired.
bool creds_fresh(const Creds& creds, std::int64_t now_ms);

// A usable access token: the stored one while fresh, else a refreshed one.
Async<Result<std::string>> chatgpt_access_token(ChatGptAuthConfig config, std::shared_ptr<ChatGptAuthState> st);
// Runs the refresh as a detached task of its own and waits for its result;
// a waiter that is dropped leaves the task to finish and save what it got.
Async<Result<Creds>> chatgpt_refresh_spawn(ChatGptAuthConfig config, std::shared_ptr<ChatGptAuthState> st,
                                           std::string seen_token);
// The refresh itself; `seen_token` is the access token the caller found due
// or saw refused.
Async<Result<Creds>> chatgpt_refresh(ChatGptAuthConfig config, std::shared_ptr<ChatGptAuthState> st,
                                     std::string seen_token);

}  // namespace corvane::chatgpt
