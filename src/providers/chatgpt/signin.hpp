#pragma once
// Starting and cancelling a ChatGPT sign-in: the PKCE pair and the random
// values of an attempt, the loopback listener, the authorize address, the
// pending record and the detached task that waits for the browser (at most
// 600 s), finishes the code exchange and reports through the status.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "providers/chatgpt/store.hpp"

namespace boost::asio {
class io_context;
}

namespace corvane::chatgpt {

inline constexpr std::chrono::seconds kSigninLimit{600};

// Where a sign-in runs: the I/O context of the listener and the waiting
// task, the clock of its limits, and the opener of the default browser.
struct SigninHost {
  boost::asio::io_context* io = nullptr;
  runtime::Clock* clock = nullptr;
  std::function<Status(std::string_view url)> open_url;
};

// n random bytes as unpadded base64url.
Result<std::string> random_base64(std::size_t n);
// A 64-character verifier and its S256 challenge.
Result<std::pair<std::string, std::string>> pkce_pair_new();

// Starts a sign-in (ending any pending one) and answers the status at once;
// the waiting task finishes it later.
Result<ChatGptStatus> chatgpt_login_start(std::shared_ptr<ChatGptAuthState> st, const ChatGptAuthConfig& config,
                                          ChatGptLoginMode mode, const SigninHost& host);
// Cancels the pending sign-in, if any, and answers the status.
ChatGptStatus chatgpt_login_cancel(ChatGptAuthState& st, const SecretVault& vault);

namespace texts {
extern const i18n::Text kSigninTimeout;
}

}  // namespace corvane::chatgpt
