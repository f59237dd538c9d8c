#pragma once
// Sign-out: the pending sign-in stopped, the refresh token revoked at the
// service (best effort, three attempts), the tokens deleted, the
// registration kept for the next sign-in without its reconnect note and
// plan-usage flag, and the status reported.
#include <memory>

#include "base/result.hpp"
#include "providers/chatgpt/store.hpp"

namespace corvane::chatgpt {

Async<Result<ChatGptStatus>> chatgpt_logout(ChatGptAuthConfig config, std::shared_ptr<ChatGptAuthState> st);

// The revocation address a discovery document names, when it may receive a
// refresh token: https, or http on a loopback host.
bool revocation_endpoint_acceptable(std::string_view url);

}  // namespace corvane::chatgpt
